#pragma once

#include <filesystem>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/backup/snapshots.hpp"

// The export of a data directory: a project package of kind export made in
// the folder ".export-tmp" of the data directory, with consistent copies of
// the alarm, OEE and history databases when asked. Blocking throughout
// (files and SQLite): run it on the blocking pool.
namespace vexa::server::backup {

inline constexpr const char* kExportFolder = ".export-tmp";
// Files of the export folder last modified longer ago than this are
// removed by the next export (a download that never finished).
inline constexpr std::chrono::seconds kExportStaleAge{3600};
// How long an export's own connection waits on a database the server is
// writing.
inline constexpr int kExportBusyTimeoutMs = 10'000;

struct ExportOptions {
  bool with_data = false;
  // The packed collect.json carries every gateway password masked (an
  // export asked from another machine); otherwise its bytes as they are.
  bool mask_passwords = false;
  WallClock now = system_now;  // the clock of the stale clean-up
};

// Makes the export package of `data_dir` and returns its path
// ("<data_dir>/.export-tmp/export-<pid>-<n>.vexa.zip"), which the caller
// owns. First removes the stale files of the export folder (failures
// ignored). The project files are packed as they are (a file that does not
// load counts as empty in the summary). With data: "data/alarms.sqlite",
// "data/oee.sqlite" (each when it is a regular file) and the sorted
// "data/history/*.sqlite", each copied with VACUUM INTO through a read-only
// connection of its own while the server goes on writing; the copies are
// removed once the package is written. Errors: the file system's for the
// export folder and the history listing; the project file set's;
// "打开 {} 失败" and "给 {} 做一致快照失败" (the database's path) over SQLite's
// message; write_package()'s.
core::Result<std::filesystem::path> export_data_dir(const std::filesystem::path& data_dir,
                                                    const ExportOptions& options);

}  // namespace vexa::server::backup
