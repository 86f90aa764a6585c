#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-server/src/backup/package.hpp"

// The writer of project packages.
namespace vexa::server::backup {

// A data file of a package: its entry name ("data/alarms.sqlite") and the
// file it is copied from.
struct PackageDataFile {
  std::string entry_name;
  std::filesystem::path source;
};

// Data files above this size are written in ZIP64 mode; the manifest and
// the project entries never are.
inline constexpr std::uint64_t kLargeDataFile = 2'147'483'647;

// Writes the package at `destination`: manifest.json (`kind`, `summary` as
// given, `includes_data` exactly when `data` is not empty, one file record
// per entry), then "project/<name>" for every file of `files` in name order,
// then the data files in the given order, each read through once for its
// size and checksum before the archive is started and copied in 8 KiB
// pieces after. Every entry is deflated at level 6, stamped with the local
// wall-clock time (years clamped into 1980..2107) and the Unix mode 100644;
// no folder entries, no comment. The package is written as
// ".<name>.<pid>-<n>.part" beside the destination (owner-only from its first
// byte: it may hold collect.json's gateway password), synced and renamed
// over the destination, so that the destination is never half-written and
// nothing is left behind on failure. Returns the manifest written.
// Errors: a data file's read (the system's error, before anything is
// created); "创建备份目录失败：{}" (the system's error text); "创建 {} 失败" (the
// temporary's path) and "保存 {} 失败" (the destination), over the system's
// error; the ZIP writer's or the system's own error while writing. The data
// files must not change during the call. Blocking: call it on the blocking
// pool. `ops` carries the temporary's creation, sync, rename and removal.
core::Result<PackageManifest> write_package(const std::filesystem::path& destination, BackupKind kind,
                                            const ProjectFileSet& files, const ProjectSummary& summary,
                                            std::span<const PackageDataFile> data,
                                            core::AtomicFileOps& ops = core::AtomicFileOps::system());

// The writing process of a temporary name of write_package()
// (".<name>.<pid>-<n>.part"), or none for any other name.
std::optional<long> package_part_writer(std::string_view name);

// Removes the temporaries of write_package() directly inside `folder` whose
// writer is no longer alive: a writer killed mid-package leaves its ".part"
// file, which nothing else ever removes. Call it at start-up, before this
// process writes packages there. Errors are ignored. Blocking; the number
// of files removed.
std::size_t remove_stale_package_parts(const std::filesystem::path& folder);

}  // namespace vexa::server::backup
