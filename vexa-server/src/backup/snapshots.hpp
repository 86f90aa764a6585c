#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-project/src/screen_ops.hpp"
#include "vexa-server/src/backup/package.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/src/backup/settings.hpp"

// Backup snapshots: project packages without data, one file each in the
// backup folder (backup_dir() of the settings), named
// "project-<%Y%m%d-%H%M%S local>-<kind word>[-<n>].vexa.zip". Making one
// reuses the newest scheduled snapshot when the project has not changed and
// prunes the old ones of its kind. Everything here blocks on files and holds
// no lock: the callers run it on the blocking pool and keep snapshot makers
// apart (the backup runs take the backup lock, runs.hpp).
namespace vexa::server::backup {

// A local date and time to the second, as a snapshot name holds it.
struct LocalDateTime {
  core::CivilDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;

  auto operator<=>(const LocalDateTime&) const = default;
};

// What a snapshot name says.
struct SnapshotName {
  LocalDateTime time;
  BackupKind kind = BackupKind::kAuto;
  std::uint32_t counter = 1;  // 1 when the name has none

  friend bool operator==(const SnapshotName&, const SnapshotName&) = default;
};

// The parts of a snapshot file name, or none: "project-", an eight-digit
// date and a six-digit time that form a real date and time, "-", one of the
// five kind words, optionally "-" and a counter of at least 2 that fits 32
// bits, ".vexa.zip"; everything exact and case-sensitive.
std::optional<SnapshotName> parse_snapshot_name(std::string_view name);

// "project-<stamp of `now` in local time>-<kind word>.vexa.zip".
std::string snapshot_base_name(BackupKind kind, core::SystemTime now);

// One snapshot of a backup folder.
struct SnapshotInfo {
  std::string name;  // the file name, invalid characters replaced by U+FFFD
  BackupKind kind = BackupKind::kAuto;
  std::string kind_label;
  // The name's time as local RFC 3339 with the offset; empty when that local
  // time is not exactly one instant (a daylight-saving change).
  std::string created_at;
  std::uint64_t size = 0;  // as the folder listing reports it
  LocalDateTime time;
  std::uint32_t counter = 1;
  std::optional<ProjectSummary> summary;  // filled in by the backup status only
};

// The SnapshotInfo of a listing entry whose name parses, else none. The
// size comes from the listing; an entry whose size cannot be read has 0.
std::optional<SnapshotInfo> snapshot_entry_info(const std::filesystem::directory_entry& entry);

// The snapshots of an opened listing, in listing order; entries that cannot
// be read or whose names do not parse are skipped. Never fails.
std::vector<SnapshotInfo> scan_snapshot_dir(std::filesystem::directory_iterator listing);

// The snapshots of `folder`, newest first (by time, then counter; equal ones
// in listing order). A folder that cannot be listed gives none. Files and
// folders alike.
std::vector<SnapshotInfo> list_snapshots(const std::filesystem::path& folder);

// The six counts of `files`, loaded tolerantly (a file that does not parse
// counts as empty; a set that does not load at all counts zeros).
ProjectSummary project_summary(const ProjectFileSet& files);

// The outcome of making a snapshot.
struct SnapshotResult {
  std::optional<std::string> file;  // the new file's name; none when reused
  ProjectSummary summary;
  bool unchanged = false;  // a scheduled snapshot found the project unchanged
};

// The wall clock that names snapshots; tests put a fixed one in.
using WallClock = core::SystemTime (*)();
core::SystemTime system_now();

// Makes a snapshot of kind `kind` of the project of `data_dir`: the project
// file set (collect_project_files; its failure ends the call), counted
// tolerantly (a file that does not parse counts as empty and is packed as
// it is). A scheduled (auto) snapshot whose file set equals the newest auto
// snapshot's by name and SHA-256 writes nothing and answers `unchanged`.
// Otherwise the package is written under a fresh name (-2, -3 ... within one
// second) and the older snapshots of the same kind are pruned: auto keeps
// max(keep, 1), every other kind 10; a failed deletion is logged
// ("清理旧备份 {} 失败：{}") and the pruning goes on. The manual snapshots taken
// before screen deletions are spared by the pruning of manual snapshots:
// they have a rotation of their own (create_deletion_snapshot()). Errors:
// the file set's and write_package()'s.
core::Result<SnapshotResult> create_snapshot(const std::filesystem::path& data_dir, BackupKind kind,
                                             WallClock now = system_now);

// The manual snapshot taken before a screen deletion: a manual snapshot
// whose name is first added to the record of deletion snapshots of the
// backup folder (kDeletionRecord), so that no manual run prunes it, then
// written, then the recorded ones beyond the newest 10 are pruned. A record
// that cannot be saved is logged once the snapshot is made. Errors: as
// create_snapshot(). The caller holds the project write lock, which keeps
// the writers of the record apart.
core::Result<SnapshotResult> create_deletion_snapshot(const std::filesystem::path& data_dir,
                                                      WallClock now = system_now);

// The record of deletion snapshots in the backup folder: their names, one a
// line. Not a snapshot name, so listings pass it over.
inline constexpr std::string_view kDeletionRecord = ".before-deletion";

// The steps of a screen deletion with a manual snapshot before it
// (create_deletion_snapshot()); its failure is the deletion's warning and
// leaves `backup_snapshot` null.
std::shared_ptr<const project::DeleteSteps> deletion_steps();

// Removes what snapshot writers killed mid-write left in the backup folder
// of `data_dir` (remove_stale_package_parts(), and the temporaries of the
// deletion record's saves). Start-up calls it before anything is served.
// Blocking; the number of files removed.
std::size_t remove_interrupted_snapshots(const std::filesystem::path& data_dir);

// Stored snapshots larger than this are refused before they are read: the
// same bound as the body of an uploaded package.
inline constexpr std::uint64_t kMaxStoredSnapshot = 536'870'912;

// A stored snapshot opened for the restore precheck. It owns `file`'s
// descriptor, which stays open while it lives.
struct StoredSnapshot {
  std::filesystem::path path;
  PackageFile file;
  std::string label;  // "备份 <name>"

  StoredSnapshot() = default;
  StoredSnapshot(StoredSnapshot&& other) noexcept;
  StoredSnapshot& operator=(StoredSnapshot&&) = delete;
  ~StoredSnapshot();
};

// Opens snapshot `name` of the backup folder of `data_dir`, without waiting
// (a FIFO in its place is refused, not waited on). Errors:
// "备份文件名不对：{}" (a name with "/" or "\", a leading ".", or not a snapshot
// name; kInvalid), "找不到备份 {}" over the system's error or "不是普通文件"
// (kNotFound), "备份 {} 超过 512 MB，拒绝读取" (kInvalid).
core::Result<StoredSnapshot> open_stored_snapshot(const std::filesystem::path& data_dir, std::string_view name);

// The precheck of stored snapshot `name`: open_stored_snapshot(), then
// `precheck` (the package precheck, called with the data directory and the
// opened snapshot) whose answer is returned unchanged.
template <typename Precheck>
auto precheck_snapshot_by_name(const std::filesystem::path& data_dir, std::string_view name, Precheck&& precheck)
    -> decltype(precheck(data_dir, std::declval<StoredSnapshot&>())) {
  auto opened = open_stored_snapshot(data_dir, name);
  if (!opened) return core::fail(std::move(opened.error()));
  return precheck(data_dir, *opened);
}

// The total size of the regular files below `path`, links not followed (a
// link counts 0). Never fails: what cannot be read counts 0.
std::uint64_t tree_size(const std::filesystem::path& path);

// The total listed size of the entries directly inside `folder` whose names
// begin with `prefix` (byte comparison), folders and links left out. Never
// fails.
std::uint64_t prefix_files_size(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace vexa::server::backup
