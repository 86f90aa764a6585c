#include "vexa-server/src/plugins/uploads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::server::plugins {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultName = "plugin.zip";
constexpr std::size_t kCopyPiece = 1 << 20;

bool visible_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

bool kept_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

core::Error write_failure(const fs::path& file, int err) {
  return core::Error(fmt::format("写入上传文件失败：{}", core::display_path(file)), core::ErrorKind::kInternal)
      .caused_by(core::Error::from_errno(err));
}

// Writes all of `bytes` to `fd`; 0 or an errno.
int write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Copies the body to `fd`; 0 or an errno.
int copy_body(int fd, const net::BodySource& body) {
  std::vector<char> piece(kCopyPiece);
  for (std::uint64_t at = 0; at < body.size();) {
    const long n = body.read_at(at, piece);
    if (n <= 0) return n < 0 ? static_cast<int>(-n) : EIO;
    if (const int err = write_all(fd, piece.data(), static_cast<std::size_t>(n)); err != 0) return err;
    at += static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace

std::string upload_file_name(std::optional<std::string_view> header) {
  if (!header || !visible_ascii(*header)) return std::string(kDefaultName);
  std::string name(header->substr(0, kUploadNameChars));
  for (char& c : name) {
    if (!kept_char(c)) c = '_';
  }
  if (!name.ends_with(".zip")) name.append(".zip");
  return name;
}

bool has_zip_signature(std::string_view head, std::uint64_t size) {
  return size >= 4 && head.size() >= 2 && head[0] == 'P' && head[1] == 'K';
}

core::Result<fs::path> store_upload(const fs::path& dir, const net::BodySource& body, std::string_view name,
                                    std::chrono::system_clock::time_point now) {
  core::assert_may_block();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return core::fail(
        core::Error(fmt::format("创建上传目录失败：{}", core::display_path(dir)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(ec)));
  }
  const fs::path file = dir / fmt::format("{}-{}", core::format_local(now, "%Y%m%d%H%M%S"), name);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail(write_failure(file, errno));
  int err = copy_body(fd, body);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    fs::remove(file, ec);
    return core::fail(write_failure(file, err));
  }
  return file;
}

}  // namespace vexa::server::plugins
