#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"

// The project file store: the project's JSON files under <data>/project.
// Callers that change project files hold the application's project write
// lock around their whole read-modify-write; readers may run at any time
// and see the old or the new file, never a partial one (every file is
// written whole through core::write_atomic). All operations block.
//
// The project is read through one immutable snapshot (project_snapshot.hpp)
// that the store keeps: a reader takes it and keeps it as long as it needs,
// and nothing it holds ever changes. Before handing it out the store
// compares the identity of every project file with the one it last read and
// reloads only what changed, so a file edited on disk by other means is seen
// by the next read; every write of the store installs the next snapshot
// after the files are written.
namespace vexa::project {

inline constexpr std::string_view kLogTarget = "orvanta::project";

struct ProjectSnapshot;
class SnapshotKeeper;

// The project folder of the data directory `data_dir`. The project library
// alone knows where the project lies and what its files are called; every
// other library asks it (here, ProjectStore::file(), collect_file_path()).
std::filesystem::path project_folder(const std::filesystem::path& data_dir);

// The handle of the store; `root` is the data directory. Copies share one
// snapshot. Thread-safe.
struct ProjectStore {
  explicit ProjectStore(std::filesystem::path data_dir);

  std::filesystem::path root;

  std::filesystem::path project_dir() const { return project_folder(root); }
  std::filesystem::path screens_dir() const { return project_dir() / "screens"; }
  std::filesystem::path file(std::string_view name) const { return project_dir() / name; }

  // The project as the files hold it now: checks every file's identity,
  // reloads the files that changed, installs and returns the result. Reads
  // the file system: call it off the I/O threads, once per request or cycle.
  std::shared_ptr<const ProjectSnapshot> snapshot() const;
  // What snapshot() would answer, when that is known without looking at the
  // files: the change watch is armed and reported nothing since the last
  // look, and no other check is running. Otherwise null. Never blocks, so
  // it may be called on an I/O thread.
  std::shared_ptr<const ProjectSnapshot> quiet_snapshot() const;
  // The last installed snapshot, without looking at the files (the first
  // call loads them).
  std::shared_ptr<const ProjectSnapshot> current() const;
  // Calls `listener` with the generation of every snapshot installed from
  // now on (by any copy of this store), on the installing thread, while the
  // check lock is held: it must be brief and must not take a snapshot.
  // Destroying the returned handle removes the listener.
  std::shared_ptr<void> on_install(std::function<void(std::uint64_t)> listener) const;

 private:
  std::shared_ptr<SnapshotKeeper> keeper_;
};

inline constexpr std::string_view kTagsFile = "tags.json";
inline constexpr std::string_view kAlarmsFile = "alarms.json";
inline constexpr std::string_view kHistoryFile = "history.json";
inline constexpr std::string_view kOeeFile = "oee.json";
inline constexpr std::string_view kSymbolMissesFile = "symbol-misses.json";
inline constexpr std::string_view kCollectFile = "collect.json";

// `<data_dir>/project/collect.json`, the collect configuration's file.
std::filesystem::path collect_file_path(const std::filesystem::path& data_dir);

// The whole content of a file that must be UTF-8 text. Errors: the system's
// error, or "内容不是有效的 UTF-8 文本" when a byte sequence is ill-formed.
core::Result<std::string> read_utf8_file(const std::filesystem::path& path);

// How many times the store has opened a project file for reading since the
// process started; every read of the store counts itself through
// count_file_read(). Tests and benchmarks watch it to see what a pass or a
// request reads. Thread-safe.
std::uint64_t files_read();
void count_file_read();

// True when `path` (links followed) is an existing regular file.
bool is_file(const std::filesystem::path& path);

// Creates the folder `dir` with its missing parents (an existing one is
// fine). Error (kInternal): `failed` followed by the folder's shown path,
// with the system's error as cause; the system's error alone when `failed`
// is empty.
core::Result<void> create_folder(const std::filesystem::path& dir, std::string_view failed = {});

}  // namespace vexa::project
