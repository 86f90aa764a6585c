#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-history/src/history_series.hpp"
#include "vexa-history/src/oee_segments.hpp"
#include "vexa-model/src/device_status.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/tag_value.hpp"

// The OEE statistics: the check of the OEE settings, the state segments and
// shift counters of every equipment in oee.sqlite, the per-cycle
// device-state tick (its segment logic in oee_segments.hpp) and the OEE
// report.
namespace vexa::history {

// Every problem of the settings, in a fixed order (shifts, retention,
// equipments); empty when valid. `tag_names`: the names of the tag table;
// when empty, the signal tags are not looked up.
std::vector<std::string> validate_oee_config(const model::OeeProjectConfig& config,
                                             const std::set<std::string, std::less<>>& tag_names);

// Cleans settings that a client sent, in place, keeping every order: shift
// ids and names trimmed and cut to 40 characters, shift times trimmed; the
// screen and unit ids of each equipment trimmed and its id set to their
// equipment key, its device name trimmed and cut to 80 characters, each
// signal tag trimmed and a blank one unset. Numbers, flags and the
// retention stay as they are.
void normalize_oee_config(model::OeeProjectConfig& config);

// ---- report records ----

struct OeeOverview {
  std::uint64_t equipment_count = 0;
  std::uint64_t running_now = 0;
  std::uint64_t alarm_now = 0;
  double availability = 0;
  std::optional<double> performance;
  double quality_rate = 0;
  double oee = 0;
  std::optional<double> achievement_rate;
  std::int64_t total_run_sec = 0;
  std::int64_t total_stop_sec = 0;
  std::int64_t total_alarm_sec = 0;
  double total_output = 0;
  double total_planned_output = 0;
};

struct EquipmentOeeReport {
  std::string equipment_id;
  std::string screen_id;
  std::string unit_id;
  std::string device_name;
  std::string shift_date;
  std::string shift_id;
  std::string shift_name;
  std::string current_status;
  std::int64_t run_sec = 0;
  std::int64_t stop_sec = 0;
  std::int64_t alarm_sec = 0;
  std::int64_t standby_sec = 0;
  std::int64_t changeover_sec = 0;
  std::int64_t maint_sec = 0;
  std::int64_t offline_sec = 0;
  std::int64_t total_sec = 0;
  std::uint64_t alarm_count = 0;
  std::int64_t planned_run_sec = 0;
  double planned_output = 0;
  double actual_output = 0;
  double reject_output = 0;
  double good_output = 0;
  double ideal_cycle_sec = 0;
  bool has_output_counter = false;
  double availability = 0;
  std::optional<double> performance;
  double quality_rate = 0;
  double oee = 0;
  std::optional<double> achievement_rate;
};

struct OeeTrendPoint {
  std::string date;
  double availability = 0;
  std::optional<double> performance;
  double quality_rate = 0;
  double oee = 0;
  double run_hours = 0;
  double alarm_hours = 0;
  double actual_output = 0;
  double planned_output = 0;
};

struct StateSegment {
  std::int64_t id = 0;  // the row id; not part of the report's JSON
  std::string equipment_id;
  std::string screen_id;
  std::string unit_id;
  std::string device_name;
  std::string status;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string start_time;
  std::string end_time;
  std::int64_t duration_sec = 0;
  std::string shift_date;
  std::string shift_id;
  std::string shift_name;
};

struct OeeSummary {
  std::string date;
  std::string shift_id;
  std::string shift_name;
  std::string screen_id;
  std::vector<model::ShiftDef> shifts;
  OeeOverview overview;
  std::vector<EquipmentOeeReport> equipments;
  std::vector<OeeTrendPoint> daily_trend;
  std::vector<StateSegment> recent_segments;
  bool read_only = true;
};

// The overview over per-equipment records (means of the ratios, pooled
// outputs of the records with an output counter).
OeeOverview summarize_reports(const std::vector<EquipmentOeeReport>& records);

// Half away from zero to 2 decimals (round4 is the history series' own).
double round2(double x);

// The OEE database with the open segment and the counter readings of every
// equipment. Every call blocks on the database: run it on the blocking pool,
// never on an I/O thread, and never two at once (its owner's lock serialises
// all use; the store has no lock of its own).
class OeeStore {
 public:
  virtual ~OeeStore() = default;

  // One device-state tick at `now_ms`, in one transaction: the status of
  // every enabled equipment, its segment split at shift ends and status
  // changes, written back when more than 9,999 ms old, its counter
  // increments and alarm entries booked to the shift of now, and at most
  // once an hour the purge by retention (clamped to 7..3650 days). An open
  // segment of an equipment that is no longer ticked (disabled or removed)
  // is ended at its last seen instant and dropped, with its counter
  // readings. On any failure the database and the memory are as before.
  // Errors: "开启 OEE 事务失败", "提交 OEE 事务失败" with the database's
  // error as cause, or a statement's database error.
  virtual core::Result<void> tick(const model::OeeProjectConfig& config, const DeviceStatusMap& statuses,
                                  const AlarmKeySet& alarm_keys, const model::TagValueMap& values,
                                  std::int64_t now_ms) = 0;

  // Writes every open segment's row up to its last seen instant where it
  // lags; the segments stay open. The database's error.
  virtual core::Result<void> flush_open_segments() = 0;

  // The report of one date ("%Y-%m-%d"; today when absent or bad), shift
  // (the whole day when absent, blank or "all") and screen (all when absent,
  // blank or "all"), with the live part of the open segments up to `now_ms`.
  // Reads only. The database's error of any query.
  virtual core::Result<OeeSummary> report(const model::OeeProjectConfig& config, std::optional<std::string_view> date,
                                          std::optional<std::string_view> shift, std::optional<std::string_view> screen,
                                          std::int64_t now_ms) = 0;

  // Copies of the open segments, in no particular order.
  virtual std::vector<OpenSegment> open_segments() const = 0;
};

// Creates the parent folder and opens (or creates) the database file, then
// applies the schema. Errors: "创建 OEE 数据库目录失败：<folder>",
// "打开 OEE SQLite 库失败：<path>", "初始化 OEE 数据表失败", each with its
// cause, or the busy time-out's database error.
core::Result<std::unique_ptr<OeeStore>> open_oee_store(const std::filesystem::path& path);

// The same store on an empty in-memory database, lost at exit. Error:
// "创建内存 OEE 库失败" with its cause, or the schema's.
core::Result<std::unique_ptr<OeeStore>> open_oee_store_in_memory();

// <data_dir>/data/oee.sqlite.
std::filesystem::path oee_database_path(const std::filesystem::path& data_dir);

}  // namespace vexa::history
