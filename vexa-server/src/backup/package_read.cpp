#include "vexa-server/src/backup/package_read.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/zip_read.hpp"

namespace vexa::server::backup {

namespace zip = core::zip;

namespace {

// What the reads of one package may inflate together: the project part and
// room for its manifest (a package of many manifests runs out of it).
constexpr std::uint64_t kReadBudget = kMaxProjectPart + 2 * kMaxManifestRead;
constexpr std::uint32_t kLinkBits = 0120000;

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

core::Error not_a_package(const core::Error& cause) { return invalid("不是有效的 zip 工程包").caused_by(cause); }

core::Error reader_error(zip::ZipError e) { return std::move(e.error.with_kind(core::ErrorKind::kInvalid)); }

// A link as the package rule sees it: a Unix mode with both bits of 0120000.
bool is_link(const zip::ZipEntry& e) {
  const std::optional<std::uint32_t> mode = e.unix_mode();
  return mode && (*mode & kLinkBits) == kLinkBits;
}

// The name, taken as a relative path with "/" and "\" as separators, stays
// inside the folder it is unpacked into: no NUL, no root, no drive or share
// prefix, no ".." above the start.
bool stays_inside(const zip::ZipEntry& e) {
  const std::string_view name = e.name;
  if (e.name_has_nul || name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with('/') || name.starts_with('\\')) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  int depth = 0;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

bool is_unsafe(const zip::ZipEntry& e) {
  const std::string_view name = e.name;
  return name.starts_with('/') || name.starts_with('\\') || name.find("..") != std::string_view::npos ||
         name.find(':') != std::string_view::npos || !stays_inside(e);
}

// At most `cap` bytes of the entry's data. Errors: the reader's.
core::Result<std::string> read_capped(zip::ZipArchive& archive, const zip::ZipEntry& e, std::uint64_t cap) {
  std::string out;
  auto r = archive.read(e.index, [&](std::string_view chunk) {
    out.append(chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), cap - out.size()))));
    return out.size() < cap;
  });
  if (!r) return core::fail(reader_error(std::move(r.error())));
  return out;
}

core::Result<PackageManifest> read_manifest(zip::ZipArchive& archive, const zip::ZipEntry& e) {
  auto text = read_capped(archive, e, kMaxManifestRead);
  if (!text) return core::fail(std::move(text.error()));
  if (!core::is_valid_utf8(*text)) return core::fail(invalid("manifest.json 不是有效的 UTF-8 文本"));
  auto manifest = parse_package_manifest(*text);
  if (!manifest) return core::fail(invalid("manifest.json 解析失败").caused_by(manifest.error()));
  return manifest;
}

// The whole content of a project entry, which must be its declared size;
// inflating stops as soon as the data runs past it.
core::Result<std::string> read_project_entry(zip::ZipArchive& archive, const zip::ZipEntry& e,
                                             const std::string& shown) {
  const auto mismatch = [&] { return core::fail(invalid(fmt::format("{} 实际大小和声明不一致，拒绝导入", shown))); };
  std::string out;
  out.reserve(static_cast<std::size_t>(e.size));
  auto r = archive.read(e.index, [&](std::string_view chunk) {
    out += chunk;
    return true;
  });
  if (!r) {
    const zip::ZipFault f = r.error().fault;
    if (f == zip::ZipFault::kOverDeclaredSize || f == zip::ZipFault::kUnderDeclaredSize) return mismatch();
    return core::fail(reader_error(std::move(r.error())));
  }
  if (out.size() != e.size) return mismatch();
  return out;
}

// What the walk over the entries gathered.
struct Walked {
  std::optional<PackageManifest> manifest;
  ProjectFileSet files;
  std::vector<std::string> ignored;
  std::uint64_t declared = 0;
};

core::Result<void> take_entry(zip::ZipArchive& archive, const zip::ZipEntry& e, Walked& w) {
  if (is_link(e)) return core::fail(invalid(fmt::format("工程包里有符号链接（{}），拒绝导入", e.name)));
  if (is_unsafe(e)) return core::fail(invalid(fmt::format("工程包里有不安全的路径（{}），拒绝导入", e.shown_name())));
  if (e.is_folder()) return {};
  std::string name = e.name;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name == kManifestEntry) {
    auto m = read_manifest(archive, e);
    if (!m) return core::fail(std::move(m.error()));
    w.manifest = std::move(*m);
    return {};
  }
  if (name.starts_with(kDataPrefix)) return {};
  const std::string rest = name.starts_with(kProjectPrefix) ? name.substr(kProjectPrefix.size()) : std::string();
  if (rest.empty() || !is_project_file(rest)) {
    w.ignored.push_back(std::move(name));
    return {};
  }
  w.declared = e.size > std::numeric_limits<std::uint64_t>::max() - w.declared
                   ? std::numeric_limits<std::uint64_t>::max()
                   : w.declared + e.size;
  if (w.declared > kMaxProjectPart) {
    return core::fail(invalid(fmt::format("工程配置部分超过 {} MB，拒绝导入", kMaxProjectPart >> 20)));
  }
  auto bytes = read_project_entry(archive, e, name);
  if (!bytes) return core::fail(std::move(bytes.error()));
  w.files.insert_or_assign(rest, std::move(*bytes));
  return {};
}

core::Result<Walked> walk(zip::ZipArchive& archive) {
  Walked w;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    auto e = archive.entry(i);
    if (!e) return core::fail(reader_error(std::move(e.error())));
    if (auto readable = zip::check_readable(*e); !readable)
      return core::fail(reader_error(std::move(readable.error())));
    if (auto r = take_entry(archive, *e, w); !r) return core::fail(std::move(r.error()));
  }
  return w;
}

// The manifest's checks, after every entry passed its own.
core::Result<void> check_against_manifest(const PackageManifest& m, const ProjectFileSet& files) {
  if (m.format != kPackageFormat) return core::fail(invalid(fmt::format("工程包格式「{}」不认识", m.format)));
  if (m.format_version > kPackageFormatVersion) {
    return core::fail(invalid(fmt::format("工程包格式版本 {} 比当前程序支持的 {} 新，请先升级程序", m.format_version,
                                          kPackageFormatVersion)));
  }
  const std::map<std::string, ManifestFile> listed = manifest_project_entries(m.files);
  for (const auto& [name, entry] : listed) {
    const auto it = files.find(name);
    if (it == files.end()) {
      return core::fail(invalid(fmt::format("清单里列了 project/{}，但包里没有这个文件", name)));
    }
    if (sha256_hex(it->second) != entry.sha256) {
      return core::fail(invalid(fmt::format("project/{} 校验和不对，包可能损坏或被改过", name)));
    }
  }
  for (const auto& [name, bytes] : files) {
    if (!listed.contains(name))
      return core::fail(invalid(fmt::format("包里的 project/{} 不在清单里，包可能被改过", name)));
  }
  return {};
}

}  // namespace

namespace {

core::Result<OpenedPackage> check_opened(zip::ZipResult<std::unique_ptr<zip::ZipArchive>> opened) {
  if (!opened) {
    if (opened.error().fault == zip::ZipFault::kTooManyEntries) {
      return core::fail(invalid(fmt::format("工程包条目过多（{} 个），拒绝导入", opened.error().entries)));
    }
    return core::fail(not_a_package(opened.error().error));
  }
  const std::unique_ptr<zip::ZipArchive> archive = std::move(*opened);
  auto walked = walk(*archive);
  if (!walked) return core::fail(std::move(walked.error()));
  if (!walked->manifest) return core::fail(invalid("工程包里缺少 manifest.json，不是本系统导出的工程包"));
  if (auto r = check_against_manifest(*walked->manifest, walked->files); !r) return core::fail(std::move(r.error()));
  return OpenedPackage{std::move(*walked->manifest), std::move(walked->files), std::move(walked->ignored)};
}

core::Result<OpenedPackage> open_in_memory(std::string bytes) {
  // The archive reads from the buffer: it goes first, the buffer with the
  // call.
  const std::string package = std::move(bytes);
  // libzip takes an empty buffer for an empty archive; no package is empty.
  if (package.empty()) return core::fail(not_a_package(core::Error("Not a zip archive", core::ErrorKind::kInternal)));
  return check_opened(zip::open_zip(package, {kMaxPackageEntries, kReadBudget}));
}

core::Result<OpenedPackage> open_in_file(PackageFile file) {
  struct stat st {};
  if (::fstat(file.descriptor, &st) == 0 && st.st_size == 0) {
    return core::fail(not_a_package(core::Error("Not a zip archive", core::ErrorKind::kInternal)));
  }
  auto opened = zip::open_zip_descriptor(file.descriptor, {kMaxPackageEntries, kReadBudget});
  if (!opened && opened.error().fault == zip::ZipFault::kUnopenable) {
    return core::fail(core::Error("读取上传的工程包失败", core::ErrorKind::kInternal).caused_by(opened.error().error));
  }
  return check_opened(std::move(opened));
}

// One opener per form of a package: a form without one does not compile.
struct OpenPackage {
  core::Result<OpenedPackage> operator()(std::string&& bytes) const { return open_in_memory(std::move(bytes)); }
  core::Result<OpenedPackage> operator()(PackageFile&& file) const { return open_in_file(file); }
};

}  // namespace

core::Result<OpenedPackage> open_package(PackageInput package) { return std::visit(OpenPackage{}, std::move(package)); }

core::Result<PackageManifest> read_package_manifest(const std::filesystem::path& path) {
  auto opened = zip::open_zip_file(path, {std::numeric_limits<std::uint64_t>::max(), 2 * kMaxManifestRead});
  if (!opened) {
    if (opened.error().fault == zip::ZipFault::kUnopenable) {
      return core::fail(core::Error(fmt::format("打开 {} 失败", core::display_path(path)), core::ErrorKind::kInternal)
                            .caused_by(opened.error().error));
    }
    return core::fail(not_a_package(opened.error().error));
  }
  zip::ZipArchive& archive = **opened;
  const auto missing = [](const core::Error& cause) {
    return core::fail(invalid("工程包里缺少 manifest.json").caused_by(cause));
  };
  const std::optional<std::uint64_t> index = archive.find(kManifestEntry);
  if (!index) return missing(core::Error("No such file", core::ErrorKind::kInternal));
  auto entry = archive.entry(*index);
  if (!entry) return missing(entry.error().error);
  if (auto readable = zip::check_readable(*entry); !readable) return missing(readable.error().error);
  return read_manifest(archive, *entry);
}

}  // namespace vexa::server::backup
