#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/backup/package.hpp"

// The readers of project packages: the whole check of a package held in
// memory or in an open file (an upload, a pushed body), and the manifest
// alone of a package file (a stored snapshot). They keep no state and take no lock; they
// inflate data synchronously, so callers run them on the blocking pool.
namespace vexa::server::backup {

// The readers' bounds.
inline constexpr std::uint64_t kMaxPackageEntries = 20'000;
inline constexpr std::uint64_t kMaxProjectPart = 256ull << 20;  // declared sizes of the project files together
inline constexpr std::uint64_t kMaxManifestRead = 4ull << 20;   // bytes of manifest.json read

// A package file open for reading (a spooled upload, which has no name):
// its descriptor stays the caller's and open for the call.
struct PackageFile {
  int descriptor = -1;
};

// A package to check: its bytes in memory or a file read in place.
using PackageInput = std::variant<std::string, PackageFile>;

// What a package holds for an import.
struct OpenedPackage {
  PackageManifest manifest;
  // The accepted project files by their name below "project/" (always with
  // "/"), each the entry's whole content.
  ProjectFileSet files;
  // The other file entries (names with "\" turned into "/"), in archive
  // order: neither manifest.json, nor under data/, nor an accepted project
  // file. Never read, never used.
  std::vector<std::string> ignored;
};

// Opens and checks `package` (bytes taken over and released before the call
// returns; a file read as needed, never whole). Every entry is refused, in
// archive order, for a link ("工程包里有符号链接（{}），拒绝导入"), then for an unsafe name
// ("工程包里有不安全的路径（{}），拒绝导入": a leading "/" or "\", "..", ":", a
// NUL, a component that climbs); the project entries' declared sizes must
// stay within 256 MiB ("工程配置部分超过 256 MB，拒绝导入") and each must inflate
// to exactly its declared size ("{} 实际大小和声明不一致，拒绝导入"; inflating
// stops as soon as it passes it); manifest.json (the last of several) is
// read up to 4 MiB ("manifest.json 解析失败" over the JSON reader's error).
// Then the manifest must be there ("工程包里缺少 manifest.json，不是本系统导出的工程包"),
// of this format ("工程包格式「{}」不认识") and no newer version ("工程包格式版本 {}
// 比当前程序支持的 {} 新，请先升级程序"); every project file it lists must be in the
// package ("清单里列了 project/{}，但包里没有这个文件") with its checksum ("project/{}
// 校验和不对，包可能损坏或被改过"), and every project file of the package listed
// ("包里的 project/{} 不在清单里，包可能被改过"). Also: "不是有效的 zip 工程包" over the
// ZIP reader's error, "工程包条目过多（{} 个），拒绝导入" above 20,000 entries, and
// the ZIP reader's own error for an entry it cannot open or read (an
// encrypted entry anywhere, damaged data), and for a file that cannot be
// read "读取上传的工程包失败" over the system's error. data/ entries are never
// inflated.
core::Result<OpenedPackage> open_package(PackageInput package);

// The manifest of the package file at `path`, nothing else of it read.
// Errors: "打开 {} 失败" (the path, over the system's error), "不是有效的 zip 工程包"
// and "工程包里缺少 manifest.json" (over the ZIP reader's error), the ZIP
// reader's own error while reading, "manifest.json 解析失败" (over the JSON
// reader's error).
core::Result<PackageManifest> read_package_manifest(const std::filesystem::path& path);

}  // namespace vexa::server::backup
