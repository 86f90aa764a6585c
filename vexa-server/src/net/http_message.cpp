#include "vexa-server/src/net/http_message.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::server::net {

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string name, std::string value) {
  erase(name);
  add(std::move(name), std::move(value));
}

std::size_t Headers::erase(std::string_view name) {
  return std::erase_if(fields_, [&](const Field& f) { return core::iequals_ascii(f.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (core::iequals_ascii(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_) {
    if (core::iequals_ascii(n, name)) out.emplace_back(v);
  }
  return out;
}

namespace {

// The length of "http://" or "https://" at the start of `target`, else 0.
std::size_t scheme_length(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && core::iequals_ascii(target.substr(0, scheme.size()), scheme)) {
      return scheme.size();
    }
  }
  return 0;
}

}  // namespace

std::optional<std::string_view> absolute_form_authority(std::string_view target) {
  const auto start = scheme_length(target);
  if (start == 0) return std::nullopt;
  const auto rest = target.substr(start);
  return rest.substr(0, rest.find_first_of("/?"));
}

Request Request::make(std::string method, std::string target) {
  Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  std::string_view rest = req.target;
  if (const auto authority = absolute_form_authority(rest)) {
    rest.remove_prefix(scheme_length(rest) + authority->size());
  }
  const auto q = rest.find('?');
  req.path = rest.substr(0, q);
  if (req.path.empty() && rest.data() != req.target.data()) req.path.assign(1, '/');
  if (q != std::string_view::npos) req.query = rest.substr(q + 1);
  return req;
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

bool Request::is_websocket_upgrade() const {
  for (auto value : headers.get_all("upgrade")) {
    if (core::ascii_lower(value).find("websocket") != std::string::npos) return true;
  }
  return false;
}

core::Result<std::shared_ptr<BodyFile>> BodyFile::create(const std::filesystem::path& dir) {
  // The name follows the temporaries of atomic saves (".<name>.<pid>.<n>.tmp"),
  // so that the start-up sweep removes one that a crash left between the
  // open and the unlink.
  const std::filesystem::path path =
      dir / fmt::format(".request-body.{}.{}.tmp", ::getpid(), core::next_save_counter());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return core::fail(
        core::Error(fmt::format("创建请求体临时文件失败：{}", core::display_path(dir)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_errno(errno)));
  }
  ::unlink(path.c_str());
  return std::shared_ptr<BodyFile>(new BodyFile(fd));
}

BodyFile::~BodyFile() { ::close(fd_); }

core::Result<void> BodyFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      return core::fail(
          core::Error("写入请求体临时文件失败", core::ErrorKind::kInternal).caused_by(core::Error::from_errno(err)));
    }
    size_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

long BodyFile::read_at(std::uint64_t offset, std::span<char> out) const {
  while (true) {
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

namespace {

Response with_content_type(int status, const char* content_type, std::string body) {
  Response res;
  res.status = status;
  res.headers.add("content-type", content_type);
  res.body = std::move(body);
  return res;
}

}  // namespace

std::string_view Response::body_bytes() const {
  if (static_body) return *static_body;
  if (shared_body) return *shared_body;
  return body;
}

Response Response::text(int status, std::string body) {
  return with_content_type(status, "text/plain; charset=utf-8", std::move(body));
}

Response Response::json_text(int status, std::string json) {
  return with_content_type(status, "application/json", std::move(json));
}

Response Response::empty(int status) {
  Response res;
  res.status = status;
  return res;
}

Response Response::method_not_allowed(std::string allow) {
  Response res = empty(405);
  res.headers.set("allow", std::move(allow));
  return res;
}

}  // namespace vexa::server::net
