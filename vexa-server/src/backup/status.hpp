#pragma once

#include <cstdint>
#include <filesystem>
#include <type_traits>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/time_format.hpp"

// What the backup page shows and the log clean-up beside it. Blocking (the
// folders are listed and every snapshot's manifest read): the blocking pool.
namespace vexa::server::backup {

// Which local-only actions the caller may use, as the REST adapter judged
// them.
struct CallerReach {
  bool local = false;         // open and change the backup folder
  bool import_local = false;  // import and restore
};

// The status of the backups of `data_dir` as one JSON object, keys in byte
// order: backup_dir, default_dir, import_local, local, settings, snapshots
// (newest first, each with its manifest's summary or null), storage (the
// sizes of the databases, logs and snapshots, and the free and total bytes
// of the data directory's volume, null when the volume cannot be asked).
// Creates nothing. Never fails.
core::json::Value backup_status(const std::filesystem::path& data_dir, CallerReach reach);

// How many log files a clean-up deleted and the bytes they took.
struct LogCleanup {
  std::uint64_t deleted = 0;
  std::uint64_t freed_bytes = 0;
};

const core::json::RecordOf<LogCleanup>& json_record(std::type_identity<LogCleanup>);

// Deletes the daily log files "vexa-*.log" of the folder logs of `data_dir`
// but today's ("vexa-<%Y-%m-%d of `now`, local>.log"); sub-folders and other
// names are left alone, failures skipped. Never fails.
LogCleanup clear_old_logs(const std::filesystem::path& data_dir, core::SystemTime now);

}  // namespace vexa::server::backup
