#include "vexa-server/src/update/package_unpack.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/program_run.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/zip_read.hpp"

namespace vexa::server::update {

namespace fs = std::filesystem;
namespace zip = core::zip;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

core::Error peer(std::string message) { return core::Error(std::move(message), core::ErrorKind::kPeer); }

// The reader's fault as an update reports it: the archive's structure or an
// entry's header ("invalid Zip archive: {}"), an entry it cannot read
// ("unsupported Zip archive: {}"); a fault in an entry's data as the reader
// describes it.
core::Error zip_failure(zip::ZipError e) {
  if (e.fault == zip::ZipFault::kUnsupported) {
    return core::Error(fmt::format("unsupported Zip archive: {}", e.error.full()), e.error.kind());
  }
  if (e.fault == zip::ZipFault::kDamaged && !e.in_data) {
    return core::Error(fmt::format("invalid Zip archive: {}", e.error.full()), e.error.kind());
  }
  return std::move(e.error);
}

// Writes one entry's data to `target`, created or truncated.
core::Result<void> write_entry(zip::ZipArchive& archive, std::uint64_t index, const fs::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail(core::Error::from_errno(errno));
  int write_error = 0;
  auto read = archive.read(index, [&](std::string_view chunk) {
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        write_error = errno;
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  });
  if (::close(fd) != 0 && write_error == 0 && errno != EINTR) write_error = errno;
  if (write_error != 0) return core::fail(core::Error::from_errno(write_error));
  if (!read) return core::fail(zip_failure(std::move(read.error())));
  return {};
}

core::Result<void> unpack_entry(zip::ZipArchive& archive, std::uint64_t index, const fs::path& staging) {
  auto entry = archive.entry(index);
  if (!entry) return core::fail(zip_failure(std::move(entry.error())));
  if (auto readable = zip::check_readable(*entry); !readable)
    return core::fail(zip_failure(std::move(readable.error())));
  std::optional<fs::path> relative;
  if (!entry->name_has_nul) relative = safe_entry_path(entry->name);
  if (!relative) return core::fail(peer(fmt::format("安装包里有不安全的路径：{}", entry->shown_name())));
  const fs::path target = staging / *relative;
  std::error_code ec;
  if (entry->is_folder()) {
    fs::create_directories(target, ec);
    if (ec) return core::fail(core::Error::from_system(ec));
    return {};
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  return write_entry(archive, index, target);
}

// The words of `text` between runs of Unicode white space.
bool has_word(std::string_view text, std::string_view word) {
  std::size_t pos = 0, start = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t length = core::decode_utf8(text, pos, c);
    const std::size_t next = pos + (length == 0 ? 1 : length);
    if (core::is_unicode_white_space(c)) {
      if (text.substr(start, pos - start) == word) return true;
      start = next;
    }
    pos = next;
  }
  return text.substr(start) == word;
}

}  // namespace

std::optional<fs::path> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // A drive letter ("C:x", "C:\x") is a prefix; shares ("\\server\share")
  // and device paths ("\\?\", "\\.\") start with a separator, a root.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
  if (!name.empty() && is_separator(name.front())) return std::nullopt;
  fs::path relative;
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (!part.empty()) relative /= std::string(part);
    start = end + 1;
  }
  return relative;
}

core::Result<void> unpack_package(std::string_view package, const fs::path& staging) {
  // Neither the count nor the inflated total is bounded here: the download
  // bounds the package, and each entry still stops at its declared size.
  zip::ZipOptions options;
  options.max_entries = std::numeric_limits<std::uint64_t>::max();
  options.budget = std::numeric_limits<std::uint64_t>::max();
  auto archive = zip::open_zip(package, options);
  if (!archive) return core::fail(peer("安装包不是合法的 zip").caused_by(zip_failure(std::move(archive.error()))));
  const std::uint64_t count = (*archive)->entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (auto done = unpack_entry(**archive, i, staging); !done) return done;
  }
  return {};
}

std::optional<fs::path> find_new_exe(const fs::path& folder, std::size_t depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : it) {
    if (entry.path().filename() == kProgramName) return entry.path();
    if (depth == 0) continue;
    const fs::file_status status = entry.symlink_status(ec);
    if (!ec && fs::is_directory(status)) folders.push_back(entry.path());
  }
  for (const fs::path& sub : folders) {
    if (auto found = find_new_exe(sub, depth - 1)) return found;
  }
  return std::nullopt;
}

core::Result<fs::path> test_run_new_exe(const fs::path& staging, std::string_view package, std::string_view version,
                                        std::chrono::seconds limit) {
  if (auto unpacked = unpack_package(package, staging); !unpacked) return core::fail(std::move(unpacked.error()));
  auto program = find_new_exe(staging, kProgramSearchDepth);
  if (!program) return core::fail(peer(fmt::format("安装包里没找到 {}", kProgramName)));
  // The archive's permissions are not applied, so the program is made
  // executable here (a folder of that name keeps its mode and fails to start).
  std::error_code ec;
  if (fs::is_regular_file(*program, ec)) {
    fs::permissions(*program, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  }
  core::ProgramOptions options;
  options.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  auto ran = core::run_program(*program, {"--version"}, options);
  if (!ran) {
    return core::fail(peer(fmt::format("新程序跑不起来：{}", core::display_path(*program))).caused_by(ran.error()));
  }
  if (ran->timed_out) return core::fail(peer(fmt::format("新程序试跑超时（{} 秒没结束），没升级", limit.count())));
  const std::string out = core::to_utf8_lossy(ran->out);
  if (ran->exit_code != 0 || !has_word(out, version)) {
    return core::fail(peer(fmt::format("新程序版本对不上：期望 {}，实际输出「{}」", version, core::trim_unicode(out))));
  }
  return std::move(*program);
}

}  // namespace vexa::server::update
