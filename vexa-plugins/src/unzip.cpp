#include "vexa-plugins/src/unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/zip_read.hpp"
#include "vexa-plugins/src/folder_walk.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;
namespace zip = core::zip;

namespace {

constexpr std::string_view kResourceFolder = "__MACOSX";

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

bool has_component(const fs::path& rel, std::string_view name) {
  for (const fs::path& part : rel) {
    if (part.native() == name) return true;
  }
  return false;
}

core::Error unsafe_name(std::string_view name) {
  return invalid(fmt::format("压缩包里有不安全的路径（绝对路径或 ..）：{}", name));
}

core::Error open_error(const fs::path& package, zip::ZipError e) {
  switch (e.fault) {
    case zip::ZipFault::kUnopenable: {
      core::Error out = invalid(fmt::format("打不开压缩包：{}", core::display_path(package)));
      return out.caused_by(e.error);
    }
    case zip::ZipFault::kDuplicateName: return unsafe_name(core::to_utf8_lossy(e.name));
    case zip::ZipFault::kTooManyEntries:
      return invalid(fmt::format("压缩包里条目太多（{}），上限 {} 个文件", e.entries, kMaxPluginFiles));
    default: {
      core::Error out = invalid("压缩包损坏或不是 zip 格式");
      return out.caused_by(e.error);
    }
  }
}

unsigned file_mode(const zip::ZipEntry& e) {
  const std::optional<std::uint32_t> mode = e.unix_mode();
  return mode && (*mode & 0111) != 0 ? 0755 : 0644;
}

// Writes the data of `e` to `target`, created or replaced.
core::Result<void> write_entry(zip::ZipArchive& archive, const zip::ZipEntry& e, const fs::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return core::fail(core::Error::from_errno(errno));
  int write_errno = 0;
  // An explicit mode, so that neither the umask nor a replaced file decides it.
  if (::fchmod(fd, file_mode(e)) != 0) write_errno = errno;
  auto read = archive.read(e.index, [&](std::string_view chunk) {
    while (write_errno == 0 && !chunk.empty()) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_errno = n < 0 ? errno : EIO;
        break;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return write_errno == 0;
  });
  if (::close(fd) != 0 && write_errno == 0 && read) write_errno = errno;
  if (write_errno != 0) return core::fail(core::Error::from_errno(write_errno));
  if (!read) {
    const zip::ZipFault f = read.error().fault;
    if (f == zip::ZipFault::kOverDeclaredSize || f == zip::ZipFault::kOverBudget) {
      return core::fail(invalid(std::string(kUnzipLimitMessage)));
    }
    return core::fail(std::move(read.error().error));
  }
  return {};
}

core::Result<void> create_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  return {};
}

// The folders one unpacking has created below its destination. Each counts
// once, whether a folder entry names it or it is the parent of a file or of
// another folder, and the limits are checked before anything is created.
// Every folder kept here was created, so its path is shorter than the file
// system allows: the set stays small.
class MadeFolders {
 public:
  explicit MadeFolders(fs::path dest) : dest_(std::move(dest)) {}

  // Creates `rel` (a sanitized relative path; empty: the destination) with
  // its parents.
  core::Result<void> make(const fs::path& rel) {
    if (static_cast<std::size_t>(std::distance(rel.begin(), rel.end())) > kMaxZipFolderDepth) return over();
    fs::path prefix;
    bool fresh = false;
    for (const fs::path& part : rel) {
      prefix /= part;
      if (made_.contains(prefix.native())) continue;
      if (made_.size() >= kMaxZipFolders) return over();
      made_.insert(prefix.native());
      fresh = true;
    }
    if (!fresh) return {};
    return create_folders(dest_ / rel);
  }

 private:
  static core::Result<void> over() { return core::fail(invalid(std::string(kFolderLimitMessage))); }

  const fs::path dest_;
  std::unordered_set<std::string> made_;
};

}  // namespace

std::optional<fs::path> sanitized_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.size() >= 2 && name[1] == ':' && is_letter(name[0])) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      return std::nullopt;
    } else {
      parts.pop_back();
    }
  }
  fs::path out;
  for (std::string_view part : parts) out /= fs::path(std::string(part));
  return out;
}

core::Result<void> unzip(const fs::path& package, const fs::path& dest) {
  auto opened = zip::open_zip_file(package, {kMaxZipEntries, kMaxPluginBytes});
  if (!opened) return core::fail(open_error(package, std::move(opened.error())));
  zip::ZipArchive& archive = **opened;
  std::uint64_t files = 0;
  std::uint64_t declared = 0;
  MadeFolders folders(dest);
  std::unordered_set<std::string> written;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    auto e = archive.entry(i);
    if (!e) return core::fail(std::move(e.error().error));
    if (auto readable = zip::check_readable(*e); !readable) return core::fail(std::move(readable.error().error));
    // libzip hands out a name with its NUL dropped or blanked, which would
    // land as another file than the one the package names.
    const std::optional<fs::path> rel = e->name_has_nul ? std::nullopt : sanitized_entry_path(e->name);
    if (!rel) return core::fail(unsafe_name(e->shown_name()));
    if (e->is_symlink()) return core::fail(invalid(fmt::format("压缩包里有符号链接，不装：{}", e->name)));
    if (has_component(*rel, kResourceFolder)) continue;
    const fs::path target = dest / *rel;
    if (e->is_folder()) {
      if (auto made = folders.make(*rel); !made) return made;
      continue;
    }
    // `declared` never passes the limit, so the subtraction cannot wrap.
    if (++files > kMaxPluginFiles || e->size > kMaxPluginBytes - declared) {
      return core::fail(invalid(std::string(kUnzipLimitMessage)));
    }
    declared += e->size;
    // Names that differ only in spelling ("./a", "a", "x/../a") land on one
    // file: the later one would replace what the checks of the first read.
    if (!written.insert(rel->native()).second) return core::fail(unsafe_name(e->name));
    if (auto made = folders.make(rel->parent_path()); !made) return made;
    if (auto wrote = write_entry(archive, *e, target); !wrote) return wrote;
  }
  return {};
}

}  // namespace vexa::plugins::store
