#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-history/src/history_series.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/tag_value.hpp"

// The history archive: one SQLite file per local day, hist-YYYY-MM-DD.sqlite,
// in one folder, with table samples (tag, ts_ms, value, quality).
namespace vexa::history {

// One day file of the history folder.
struct DayFile {
  std::string day;  // the date text of the file name, as written there
  core::CivilDate date;
  std::filesystem::path path;
};

// The storage figures of the history folder.
struct HistoryStats {
  std::uint64_t day_files = 0;
  std::uint64_t total_bytes = 0;  // day files with their -wal and -shm files
  std::uint64_t total_rows = 0;
  std::optional<std::string> earliest_day;
  std::optional<std::string> latest_day;
  std::uint32_t retention_days = 0;  // as the caller gave it

  friend bool operator==(const HistoryStats&, const HistoryStats&) = default;
};

// Members in declared order; absent days written as null.
const json::RecordOf<HistoryStats>& json_record(std::type_identity<HistoryStats>);

// The day files of `dir` in ascending date order: names "hist-" + a valid
// "%Y-%m-%d" date + ".sqlite" (case-sensitive; companion files and other
// names are skipped). A folder that does not exist has none. Errors:
// "读取历史目录失败：<dir>" with its cause, or the file-system error of one
// entry.
core::Result<std::vector<DayFile>> list_day_files(const std::filesystem::path& dir);

// The path of the day file of `day` in `dir`.
std::filesystem::path day_file_path(const std::filesystem::path& dir, const core::CivilDate& day);

// The archive over one history folder. It remembers what it last wrote per
// (group, tag) and keeps the write connections of at most two day files
// open. Every call blocks on files and databases: run it on the blocking
// pool, never on an I/O thread, and never two at once (its owner's lock
// serialises all use; the store has no lock of its own).
class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  virtual const std::filesystem::path& dir() const = 0;

  // One recording pass at `now_ms` over the enabled groups and the current
  // values: writes the samples that the groups' rules make due into the day
  // file of now's local day, in one transaction, and at most once an hour
  // purges by the longest retention of the enabled groups. A tag archived by
  // several groups gives one row a pass. What was written is remembered only
  // once the day's commit succeeded, so the samples of a failed pass stay
  // due. The history folder and a day file that vanished are created anew;
  // a day file that is no usable database is set aside (day_aside.hpp) with
  // a warning, and a new one is started.
  // The rows written, or the failure (the day file's open error, or
  // "开启历史库写入事务失败", "准备历史库插入语句失败", "提交历史库写入事务失败"
  // with the database's error as cause, or a row's database error).
  virtual core::Result<std::uint64_t> record(std::span<const model::HistoryGroup> groups,
                                             const model::TagValueMap& values, std::int64_t now_ms) = 0;

  // The series of `tag` over [min(start, end), max(start, end)] with at most
  // `max_points` (clamped to 30..2000) buckets when the window holds more
  // samples; the last sample before the window as boundary point; `label`
  // (the tag when blank) and `unit` copied in. Reads only; memory stays
  // bounded by the point budget, not by the window. A day file that is no
  // usable database is skipped, and its day, like a day whose file was set
  // aside, is named in `lost_days`. Errors: the listing's, or the
  // database's message of a statement that fails.
  virtual core::Result<HistorySeries> query(std::string_view tag, std::string_view label, std::string_view unit,
                                            std::int64_t start_ms, std::int64_t end_ms, std::uint32_t max_points) = 0;

  // Deletes the day files (with their -wal and -shm files) dated before
  // local_day(now_ms) minus `retention_days` (clamped to 1..3650), closing
  // their connections first; the number of day files that are gone. A
  // listing error deletes nothing.
  virtual core::Result<std::uint64_t> purge(std::uint32_t retention_days, std::int64_t now_ms) = 0;

  // The storage figures; files that cannot be measured or counted add
  // nothing. Error: the listing's.
  virtual core::Result<HistoryStats> stats(std::uint32_t retention_days) = 0;
};

// Creates `folder` (and its parents) and opens the archive over it; no day
// file is opened yet. `on_day_file_opened`, when given, runs (under the
// store's lock) each time the store has opened a day file for writing, which
// then stays open. Error: "创建历史库目录失败：<folder>" with its cause.
core::Result<std::unique_ptr<HistoryStore>> open_history_store(const std::filesystem::path& folder,
                                                               std::function<void()> on_day_file_opened = nullptr);

// <data_dir>/data/history.
std::filesystem::path history_folder_path(const std::filesystem::path& data_dir);

}  // namespace vexa::history
