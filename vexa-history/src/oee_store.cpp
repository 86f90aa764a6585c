/*
 * Stores each equipment's state segments and shift counters in SQLite and works out the OEE report
 * from them. On a tick or flush the store opens a transaction and runs its in-memory tracker,
 * which calls back into the store's private writer methods to change rows; a failure puts back
 * both the rows and the tracker. The report sums the stored rows of a date and adds the part of
 * the open segments that has not been written yet, so it needs the tracker's memory as well as the
 * database. Opening goes in a fixed order: connection, schema, then the prepared statements of the
 * tick, which need the tables to exist.
 */
#include "vexa-history/src/oee_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-history/src/history_time.hpp"

namespace vexa::history {

namespace {

// The limit is applied in SQL, before recent() drops rows with unexpected column types, so the
// list can be shorter than this even when more rows exist.
constexpr std::int64_t kRecentSegments = 80;

// IF NOT EXISTS lets this run on each opening without touching stored rows. equipment_id holds the
// equipment key, the same text in both tables. The primary key of the counters is the conflict
// target that the counter upsert relies on, so the two must change together.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS equipment_state_segments ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "equipment_id TEXT NOT NULL,"
    "screen_id TEXT NOT NULL,"
    "unit_id TEXT NOT NULL,"
    "device_name TEXT NOT NULL,"
    "status TEXT NOT NULL,"
    "start_ms INTEGER NOT NULL,"
    "end_ms INTEGER NOT NULL,"
    "duration_sec INTEGER NOT NULL,"
    "shift_date TEXT NOT NULL,"
    "shift_id TEXT NOT NULL,"
    "shift_name TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_seg_date_shift ON equipment_state_segments(shift_date, shift_id, equipment_id);"
    "CREATE INDEX IF NOT EXISTS idx_seg_end ON equipment_state_segments(end_ms DESC);"
    "CREATE TABLE IF NOT EXISTS equipment_shift_counters ("
    "shift_date TEXT NOT NULL,"
    "shift_id TEXT NOT NULL,"
    "equipment_id TEXT NOT NULL,"
    "actual_output REAL NOT NULL DEFAULT 0,"
    "reject_output REAL NOT NULL DEFAULT 0,"
    "alarm_count INTEGER NOT NULL DEFAULT 0,"
    "PRIMARY KEY (shift_date, shift_id, equipment_id));";

// The placeholders follow the argument order of run_with in insert_segment; a new column has to be
// added at the same position in both.
constexpr const char* kInsertSegment =
    "INSERT INTO equipment_state_segments (equipment_id, screen_id, unit_id, device_name, status, start_ms, end_ms, "
    "duration_sec, shift_date, shift_id, shift_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// duration_sec is stored rather than derived in the queries, so it has to move together with
// end_ms or the report's sums would lag behind the segment's end.
constexpr const char* kUpdateEnd = "UPDATE equipment_state_segments SET end_ms = ?1, duration_sec = ?2 WHERE id = ?3";
// The first booking of an equipment in a shift inserts the row, later ones add to it: 5 pieces and
// then 3 leave 8. "excluded" is the row that the insert offered, so callers pass increments and
// not totals.
constexpr const char* kUpsertCounter =
    "INSERT INTO equipment_shift_counters (shift_date, shift_id, equipment_id, actual_output, reject_output, "
    "alarm_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(shift_date, shift_id, equipment_id) DO UPDATE SET "
    "actual_output = actual_output + excluded.actual_output, reject_output = reject_output + excluded.reject_output, "
    "alarm_count = alarm_count + excluded.alarm_count";
// Compares the dates as text, which gives calendar order because "%Y-%m-%d" is zero-padded from
// year to day. The cutoff date itself is kept.
constexpr const char* kPurgeSegments = "DELETE FROM equipment_state_segments WHERE shift_date < ?1";
constexpr const char* kPurgeCounters = "DELETE FROM equipment_shift_counters WHERE shift_date < ?1";

// The report's fixed statement texts, one per filter combination.
constexpr const char* kStatusSeconds =
    "SELECT equipment_id, status, COALESCE(SUM(duration_sec), 0) FROM equipment_state_segments "
    "WHERE shift_date = ?1 GROUP BY equipment_id, status";
// Needs ?2, which for_each_row binds just when the filter has a shift; the choice between this
// text and the whole-day one must therefore depend on the same filter.
constexpr const char* kStatusSecondsOfShift =
    "SELECT equipment_id, status, COALESCE(SUM(duration_sec), 0) FROM equipment_state_segments "
    "WHERE shift_date = ?1 AND shift_id = ?2 GROUP BY equipment_id, status";
// Adds up the shifts of the day, as the table has one row per shift and equipment.
constexpr const char* kCounterSums =
    "SELECT equipment_id, COALESCE(SUM(actual_output), 0), COALESCE(SUM(reject_output), 0), "
    "COALESCE(SUM(alarm_count), 0) FROM equipment_shift_counters WHERE shift_date = ?1 GROUP BY equipment_id";
constexpr const char* kCounterSumsOfShift =
    "SELECT equipment_id, COALESCE(SUM(actual_output), 0), COALESCE(SUM(reject_output), 0), "
    "COALESCE(SUM(alarm_count), 0) FROM equipment_shift_counters WHERE shift_date = ?1 AND shift_id = ?2 "
    "GROUP BY equipment_id";
// The column order is a contract with recent(), which reads the columns by index from 0 to 11. The
// literal joins with the WHERE text that follows it, hence the space at its end.
#define VEXA_OEE_SEGMENT_COLUMNS                                                                                   \
  "SELECT id, equipment_id, screen_id, unit_id, device_name, status, start_ms, end_ms, duration_sec, shift_date, " \
  "shift_id, shift_name FROM equipment_state_segments "
constexpr const char* kRecent = VEXA_OEE_SEGMENT_COLUMNS "WHERE shift_date = ?1 ORDER BY start_ms DESC LIMIT ?2";
constexpr const char* kRecentOfScreen =
    VEXA_OEE_SEGMENT_COLUMNS "WHERE shift_date = ?1 AND screen_id = ?2 ORDER BY start_ms DESC LIMIT ?3";
constexpr const char* kRecentOfShift =
    VEXA_OEE_SEGMENT_COLUMNS "WHERE shift_date = ?1 AND shift_id = ?2 ORDER BY start_ms DESC LIMIT ?3";
// The limit is the last placeholder, so its number grows with the filters, from ?2 to ?4 here;
// recent() counts its binds up in the same order.
constexpr const char* kRecentOfShiftAndScreen = VEXA_OEE_SEGMENT_COLUMNS
    "WHERE shift_date = ?1 AND shift_id = ?2 AND screen_id = ?3 ORDER BY start_ms DESC LIMIT ?4";
#undef VEXA_OEE_SEGMENT_COLUMNS

double clamp01(double x) { return std::min(std::max(x, 0.0), 1.0); }
double non_negative(double x) { return x > 0 ? x : 0.0; }  // NaN too gives 0

// The day and shift that a query covers; `date` is compared as text with shift_date, so a shift
// that runs past midnight belongs to the day it began.
struct DateFilter {
  std::string date;
  std::optional<std::string> shift;  // none: the whole day
};

// The writer interface is inherited privately: outside code sees an OeeStore and cannot write rows
// past the transaction, while the class can still hand itself to the tracker.
class SqliteOeeStore final : public OeeStore, private SegmentWriter {
 public:
  // Leaves the statements unset; prepare() must succeed before the first tick or flush, since the
  // writer methods dereference them unchecked.
  explicit SqliteOeeStore(core::Db db) : db_(std::move(db)) {}

  // Prepares the statements of the tick; the database's error.
  core::Result<void> prepare() {
    insert_.emplace(db_, kInsertSegment, true);
    update_.emplace(db_, kUpdateEnd, true);
    upsert_.emplace(db_, kUpsertCounter, true);
    // A failed preparation is kept inside the statement object, so each one has to be asked for
    // its error; the first found is returned.
    for (const auto* s : {&insert_, &update_, &upsert_}) {
      if ((*s)->error()) return core::fail(*(*s)->error());
    }
    return {};
  }

  core::Result<void> tick(const model::OeeProjectConfig& config, const DeviceStatusMap& statuses,
                          const AlarmKeySet& alarm_keys, const model::TagValueMap& values,
                          std::int64_t now_ms) override;
  core::Result<void> flush_open_segments() override;
  core::Result<OeeSummary> report(const model::OeeProjectConfig& config, std::optional<std::string_view> date,
                                  std::optional<std::string_view> shift, std::optional<std::string_view> screen,
                                  std::int64_t now_ms) override;
  std::vector<OpenSegment> open_segments() const override {
    std::vector<OpenSegment> out;
    out.reserve(segments_.open().size());
    for (const auto& [key, seg] : segments_.open()) out.push_back(seg);
    return out;
  }

 private:
  core::Result<std::int64_t> insert_segment(const model::EquipmentOeeConfig& eq, std::string_view key, OeeStatus status,
                                            std::int64_t start_ms, std::int64_t end_ms,
                                            const ShiftSlot& slot) override {
    // The key, not a field of the configuration, goes into equipment_id, so that the report can
    // find the rows again through equipment_key().
    auto r = insert_->run_with(key, eq.screen_id, eq.unit_id, eq.device_name, status_word(status), start_ms, end_ms,
                               duration_sec(start_ms, end_ms), slot.shift_date, slot.shift_id, slot.shift_name);
    if (!r) return core::fail(std::move(r.error()));
    // Has to be read straight after the insert on the same connection. The id ties the row to its
    // open segment, and recent() matches the two by it.
    return db_.last_insert_rowid();
  }
  core::Result<void> update_segment_end(std::int64_t row_id, std::int64_t start_ms, std::int64_t end_ms) override {
    // start_ms serves just to work out the duration; the row's own start is not changed.
    return update_->run_with(end_ms, duration_sec(start_ms, end_ms), row_id);
  }
  core::Result<void> add_counters(const ShiftSlot& slot, std::string_view key, double output, double reject,
                                  bool alarm) override {
    // The flag becomes 1 or 0 and is added to alarm_count, so the column counts alarm entries and
    // not the time spent in alarm.
    return upsert_->run_with(slot.shift_date, slot.shift_id, key, output, reject, std::int64_t{alarm ? 1 : 0});
  }
  void purge_before(const std::string& cutoff) override {
    // Both tables share one cutoff, so segments and counters of a day go together. The results are
    // dropped on purpose, as the interface promises no report of a failed purge.
    for (const char* sql : {kPurgeSegments, kPurgeCounters}) (void)core::Statement(db_, sql).bind(1, cutoff).run();
  }

  // Runs `write` (a change of segments_ through this writer) in one
  // transaction; on any failure the database and segments_ are as before.
  template <typename F>
  core::Result<void> in_transaction(F write, const char* begin_failed, const char* commit_failed) {
    // A null message hands the database's error on unchanged; otherwise the message becomes the
    // error and the database's error its cause. Nothing has been changed yet if this step fails.
    auto tx = core::Transaction::begin(db_);
    if (!tx)
      return core::fail(begin_failed ? core::Error(begin_failed, core::ErrorKind::kInternal).caused_by(tx.error())
                                     : tx.error());
    // The copy must be taken before `write` runs, because the tracker changes its state while it
    // writes and may stop half-way.
    SegmentTracker before = segments_;
    auto done = write();
    if (done) {
      // A failed commit is turned into a failure of the whole call, so that the restore below
      // covers it too.
      if (auto committed = tx->commit(); !committed) {
        done = core::fail(commit_failed
                              ? core::Error(commit_failed, core::ErrorKind::kInternal).caused_by(committed.error())
                              : committed.error());
      }
    }
    // Without this the tracker would hold row ids and counter readings from a transaction that
    // never took effect, and later updates would aim at rows that do not exist.
    if (!done) segments_ = std::move(before);
    return done;
  }

  core::Result<std::vector<EquipmentOeeReport>> aggregate(const std::vector<const model::EquipmentOeeConfig*>& eqs,
                                                          const DateFilter& filter, std::string_view shift_id,
                                                          std::string_view shift_name, double factor,
                                                          std::int64_t now_ms) const;
  core::Result<std::vector<StateSegment>> recent(const DateFilter& filter, const std::optional<std::string>& screen,
                                                 std::int64_t now_ms) const;

  mutable core::Db db_;                                      // the report reads through it too
  // Members are destroyed in reverse order of declaration, so these must stay below db_.
  std::optional<core::Statement> insert_, update_, upsert_;  // finalised before the connection closes
  SegmentTracker segments_;
};

core::Result<void> SqliteOeeStore::tick(const model::OeeProjectConfig& config, const DeviceStatusMap& statuses,
                                        const AlarmKeySet& alarm_keys, const model::TagValueMap& values,
                                        std::int64_t now_ms) {
  // An empty configuration still needs a tick while segments are open, because that tick is what
  // ends and drops them.
  if (config.equipments.empty() && segments_.open().empty()) return {};
  auto write = [&] { return segments_.tick(config, statuses, alarm_keys, values, now_ms, *this); };
  return in_transaction(write, "开启 OEE 事务失败", "提交 OEE 事务失败");
}

core::Result<void> SqliteOeeStore::flush_open_segments() {
  return in_transaction([&] { return segments_.flush(*this); }, nullptr, nullptr);
}

// ---- report ----

std::int64_t live_end(const OpenSegment& seg, std::int64_t now_ms) {
  // The end of an open segment as the report shows it. With a shift end of 11,000 and a last seen
  // instant of 10,000, a now of 10,500 gives 10,500, a now of 12,000 is cut to 11,000, and a now
  // of 9,000 (the clock went back) gives 10,000.
  return std::min(seg.shift_end_ms, std::max(now_ms, seg.last_seen_ms));
}

// Joins the pair with a NUL byte so that different pairs cannot run together: without a separator
// "a" with "bc" and "ab" with "c" would give the same key.
std::string status_key(std::string_view equipment, std::string_view status) {
  std::string k;
  k.reserve(equipment.size() + 1 + status.size());
  k.append(equipment).push_back('\0');
  k.append(status);
  return k;
}

// Runs a grouped query of one date (and shift) and hands each row to
// `each`. A statement that cannot be prepared or started is the error; a
// failure later in the rows ends them without one.
template <typename F>
core::Result<void> for_each_row(core::Db& db, const char* sql, const DateFilter& filter, F each) {
  core::Statement q(db, sql);
  if (q.error()) return core::fail(*q.error());
  q.bind(1, filter.date);
  // The shift is bound just when it is set, as the whole-day texts have no ?2.
  if (filter.shift) q.bind(2, *filter.shift);
  for (bool first = true;; first = false) {
    auto row = q.step();
    if (!row && first) return core::fail(std::move(row.error()));
    if (!row || !*row) return {};
    each(q);
  }
}

// The zeros are what an equipment without a counter row is reported with.
struct CounterSums {
  double actual = 0;
  double reject = 0;
  std::uint64_t alarms = 0;
};

// Builds one record per entry of `eqs`, in that order, from three sources: the stored seconds per
// status, the unwritten tail of the open segments, and the counter sums. `factor` scales the
// planned figures, which are configured per shift, to the number of shifts covered.
core::Result<std::vector<EquipmentOeeReport>> SqliteOeeStore::aggregate(
    const std::vector<const model::EquipmentOeeConfig*>& eqs, const DateFilter& filter, std::string_view shift_id,
    std::string_view shift_name, double factor, std::int64_t now_ms) const {
  std::unordered_map<std::string, std::int64_t> seconds;
  auto read_seconds = [&](const core::Statement& q) {
    if (!q.is_text(0) || !q.is_text(1) || !q.is_integer(2)) return;
    // A negative sum counts as 0, so damaged durations cannot reduce the time of a status.
    seconds[status_key(q.view_at(0), q.view_at(1))] += std::max<std::int64_t>(q.int64_at(2), 0);
  };
  if (auto r = for_each_row(db_, filter.shift ? kStatusSecondsOfShift : kStatusSeconds, filter, read_seconds); !r) {
    return core::fail(std::move(r.error()));
  }
  for (const auto& [key, seg] : segments_.open()) {
    // An open segment belongs to one shift date and shift, so it adds to that day alone and leaves
    // the other days of the trend as stored.
    if (seg.shift_date != filter.date || (filter.shift && seg.shift_id != *filter.shift)) continue;
    const std::int64_t stored = duration_sec(seg.start_ms, seg.last_written_ms);
    const std::int64_t live = duration_sec(seg.start_ms, live_end(seg, now_ms));
    // The row already holds the time up to the last write, so just the difference is added. Whole
    // durations are subtracted to keep fractions of a second: with a start of 0, a write at 60,900
    // and a live end of 61,100 the row has 60 s, the live time is 61 s, and 1 s is added, where
    // the 200 ms gap alone would give 0.
    if (live > stored) seconds[status_key(seg.equipment_id, status_word(seg.status))] += live - stored;
  }
  std::unordered_map<std::string, CounterSums> counters;
  auto read_counters = [&](const core::Statement& q) {
    if (!q.is_text(0) || !q.is_number(1) || !q.is_number(2) || !q.is_integer(3)) return;
    // Plain assignment is enough, as the query groups by equipment and yields one row for each.
    counters[std::string(q.view_at(0))] =
        CounterSums{non_negative(q.double_at(1)), non_negative(q.double_at(2)),
                    static_cast<std::uint64_t>(std::max<std::int64_t>(q.int64_at(3), 0))};
  };
  if (auto r = for_each_row(db_, filter.shift ? kCounterSumsOfShift : kCounterSums, filter, read_counters); !r) {
    return core::fail(std::move(r.error()));
  }
  std::vector<EquipmentOeeReport> out;
  out.reserve(eqs.size());
  for (const model::EquipmentOeeConfig* eq : eqs) {
    EquipmentOeeReport r;
    // Must be built as the tracker's key is, since the seconds, the counters and the open segment
    // are all looked up by it.
    r.equipment_id = equipment_key(*eq);
    r.screen_id = eq->screen_id;
    r.unit_id = eq->unit_id;
    r.device_name = eq->device_name;
    r.shift_date = filter.date;
    r.shift_id = shift_id;
    r.shift_name = shift_name;
    // The order has to match kStatusWords, because the loop below pairs the two by index; a status
    // added to one needs its place in the other.
    std::int64_t* columns[] = {&r.run_sec,        &r.stop_sec,  &r.alarm_sec,  &r.standby_sec,
                               &r.changeover_sec, &r.maint_sec, &r.offline_sec};
    for (std::size_t i = 0; i < std::size(kStatusWords); ++i) {
      const auto found = seconds.find(status_key(r.equipment_id, kStatusWords[i]));
      *columns[i] = found == seconds.end() ? 0 : found->second;
      // The total covers just the known status words; stored rows with another word count nowhere.
      r.total_sec += *columns[i];
    }
    CounterSums sums;
    if (const auto found = counters.find(r.equipment_id); found != counters.end()) sums = found->second;
    r.alarm_count = sums.alarms;
    const double run = static_cast<double>(r.run_sec);
    const double planned_run = std::round(non_negative(eq->planned_run_min) * 60.0 * factor);
    // Casting a double beyond the range of int64 is undefined behaviour, so a huge planned time is
    // held at the maximum.
    r.planned_run_sec = planned_run >= 9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::max()
                                                             : static_cast<std::int64_t>(planned_run);
    r.planned_output = round2(non_negative(eq->planned_output) * factor);
    if (r.total_sec > 0) {
      // While a shift is under way the planned time is not yet used up, so the recorded time is
      // the base. With 28,800 s planned, 9,000 s of running in 10,000 s recorded gives 0.9; once
      // 30,000 s are recorded the plan is the base, and 27,000 s of running gives 0.9375. With no
      // recorded time, availability stays 0.
      const std::int64_t denominator =
          r.planned_run_sec >= 1 && r.planned_run_sec <= r.total_sec ? r.planned_run_sec : r.total_sec;
      r.availability = round4(clamp01(run / static_cast<double>(denominator)));
    }
    // Counted output is enough by itself, so a day keeps its performance figure after the output
    // tag has been taken out of the settings.
    r.has_output_counter = (eq->output_tag && !core::trim_unicode(*eq->output_tag).empty()) || sums.actual > 0;
    if (r.has_output_counter) {
      // Ideal time for the output over the actual run time: a 2 s cycle, 1,500 pieces and 3,600 s
      // of running give 3,000 / 3,600 = 0.8333. Without run time or a positive cycle it is 0,
      // which differs from unset: unset means there is no counter. The negated comparison also
      // catches a NaN cycle.
      r.performance =
          run <= 0 || !(eq->ideal_cycle_sec > 0) ? 0.0 : round4(clamp01(eq->ideal_cycle_sec * sums.actual / run));
    }
    // Held at 0 when more rejects than output were counted, which can happen as the two come from
    // separate counters.
    const double good = std::max(sums.actual - sums.reject, 0.0);
    // No output counts as full quality, so a missing counter does not pull the OEE to 0. Otherwise
    // 1,500 pieces with 30 rejects give 0.98.
    r.quality_rate = sums.actual <= 0 ? 1.0 : round4(std::min(good / sums.actual, 1.0));
    // Without an output counter the OEE is the availability alone. With one, the already rounded
    // ratios are multiplied: 0.9 * 0.8333 * 0.98 gives 0.735.
    r.oee = r.performance ? round4(clamp01(r.availability * *r.performance * r.quality_rate)) : r.availability;
    // Not limited to 1, so beating the plan shows: 1,500 pieces against 1,200 planned give 1.25.
    // It stays unset without a plan or a counter.
    if (r.planned_output > 0 && r.has_output_counter) r.achievement_rate = round4(sums.actual / r.planned_output);
    // The outputs are rounded last, so that the ratios above work on the exact sums.
    r.actual_output = round2(sums.actual);
    r.reject_output = round2(sums.reject);
    r.good_output = round2(good);
    r.ideal_cycle_sec = eq->ideal_cycle_sec;
    const auto open = segments_.open().find(r.equipment_id);
    // The status of now, even in a report of an earlier date; "unknown" when the tracker has no
    // open segment for the equipment.
    r.current_status = open == segments_.open().end() ? "unknown" : status_word(open->second.status);
    out.push_back(std::move(r));
  }
  return out;
}

// Reads the newest segments of a date, latest start first. Rows are chosen by date, shift and
// screen and not by the configuration, so equipment that has since been disabled or removed can
// still appear.
core::Result<std::vector<StateSegment>> SqliteOeeStore::recent(const DateFilter& filter,
                                                               const std::optional<std::string>& screen,
                                                               std::int64_t now_ms) const {
  const char* sql =
      filter.shift ? (screen ? kRecentOfShiftAndScreen : kRecentOfShift) : (screen ? kRecentOfScreen : kRecent);
  core::Statement q(db_, sql);
  if (q.error()) return core::fail(*q.error());
  int i = 1;
  q.bind(i++, filter.date);
  if (filter.shift) q.bind(i++, *filter.shift);
  if (screen) q.bind(i++, *screen);
  q.bind(i, kRecentSegments);
  // The pointers lead into the tracker's map and hold because nothing here changes it.
  boost::unordered_flat_map<std::int64_t, const OpenSegment*> by_row;
  for (const auto& [key, seg] : segments_.open()) by_row.emplace(seg.row_id, &seg);
  std::vector<StateSegment> out;
  for (bool first = true;; first = false) {
    auto row = q.step();
    // A failure on the first step is returned as an error; a later one ends the list with the rows
    // read so far.
    if (!row && first) return core::fail(std::move(row.error()));
    if (!row || !*row) break;
    const bool ints = q.is_integer(0) && q.is_integer(6) && q.is_integer(7) && q.is_integer(8);
    bool texts = true;
    for (int c : {1, 2, 3, 4, 5, 9, 10, 11}) texts = texts && q.is_text(c);
    if (!ints || !texts) continue;
    StateSegment s;
    s.id = q.int64_at(0);
    s.equipment_id = q.view_at(1);
    s.screen_id = q.view_at(2);
    s.unit_id = q.view_at(3);
    s.device_name = q.view_at(4);
    s.status = q.view_at(5);
    s.start_ms = q.int64_at(6);
    s.end_ms = q.int64_at(7);
    s.duration_sec = q.int64_at(8);
    s.shift_date = q.view_at(9);
    s.shift_id = q.view_at(10);
    s.shift_name = q.view_at(11);
    // The row of an open segment lags behind the memory, so its end and duration are taken from
    // the live end instead, in the same way as aggregate() counts them.
    if (const auto open = by_row.find(s.id); open != by_row.end()) {
      s.end_ms = live_end(*open->second, now_ms);
      s.duration_sec = duration_sec(s.start_ms, s.end_ms);
    }
    s.start_time = format_local_time(s.start_ms);
    s.end_time = format_local_time(s.end_ms);
    out.push_back(std::move(s));
  }
  return out;
}

// A filter text: none when absent, blank or exactly "all" once trimmed.
std::optional<std::string> filter_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(*text);
  if (trimmed.empty() || trimmed == "all") return std::nullopt;
  return std::string(trimmed);
}

core::Result<OeeSummary> SqliteOeeStore::report(const model::OeeProjectConfig& config,
                                                std::optional<std::string_view> date_text,
                                                std::optional<std::string_view> shift_text,
                                                std::optional<std::string_view> screen_text, std::int64_t now_ms) {
  core::CivilDate date = local_day(now_ms);
  if (date_text) {
    // A date that does not parse leaves today in place instead of failing the report.
    if (const auto parsed = core::CivilDate::parse(core::trim_unicode(*date_text))) date = *parsed;
  }
  OeeSummary summary;
  summary.date = date.to_string();
  const std::optional<std::string> shift = filter_text(shift_text);
  const std::optional<std::string> screen = filter_text(screen_text);
  double factor = 1;
  if (shift) {
    summary.shift_id = *shift;
    // The id stands in as the name for a shift that is not in the settings, such as one removed
    // since its rows were written.
    summary.shift_name = *shift;
    const auto named = std::find_if(config.shifts.begin(), config.shifts.end(),
                                    [&](const model::ShiftDef& s) { return s.id == *shift; });
    if (named != config.shifts.end()) summary.shift_name = named->name;
  } else {
    summary.shift_id = "all";
    summary.shift_name = "全天汇总";
    // The whole day is measured against the plans of all shifts: with three shifts, 480 planned
    // minutes become 1,440. The minimum of 1 keeps the plan when no shifts are configured.
    factor = static_cast<double>(std::max<std::size_t>(config.shifts.size(), 1));
  }
  summary.screen_id = screen ? *screen : "all";
  std::vector<const model::EquipmentOeeConfig*> eqs;
  for (const model::EquipmentOeeConfig& eq : config.equipments) {
    // The pointers lead into `config`, which outlives them for the length of this call.
    if (eq.enabled && (!screen || eq.screen_id == *screen)) eqs.push_back(&eq);
  }
  auto records = aggregate(eqs, DateFilter{summary.date, shift}, summary.shift_id, summary.shift_name, factor, now_ms);
  if (!records) return core::fail(std::move(records.error()));
  summary.overview = summarize_reports(*records);
  summary.equipments = std::move(*records);
  // Seven days, oldest first and ending with the chosen date: for the 10th, the 4th to the 10th.
  // Past days are measured against the present settings and number of shifts, so changing a plan
  // also changes their trend figures.
  for (int k = 6; k >= 0; --k) {
    const std::string day = date.minus_days(static_cast<std::uint64_t>(k)).to_string();
    auto day_records = aggregate(eqs, DateFilter{day, shift}, summary.shift_id, summary.shift_name, factor, now_ms);
    if (!day_records) return core::fail(std::move(day_records.error()));
    const OeeOverview o = summarize_reports(*day_records);
    // Seconds become hours here: 5,400 s of running show as 1.5.
    summary.daily_trend.push_back(OeeTrendPoint{day, o.availability, o.performance, o.quality_rate, o.oee,
                                                round2(static_cast<double>(o.total_run_sec) / 3600.0),
                                                round2(static_cast<double>(o.total_alarm_sec) / 3600.0),
                                                round2(o.total_output), round2(o.total_planned_output)});
  }
  auto segments = recent(DateFilter{summary.date, shift}, screen, now_ms);
  if (!segments) return core::fail(std::move(segments.error()));
  summary.recent_segments = std::move(*segments);
  summary.shifts = config.shifts;
  summary.read_only = true;
  return summary;
}

core::Result<std::unique_ptr<OeeStore>> init_schema(core::Db db) {
  if (auto schema = db.apply_schema(kSchema); !schema) {
    return core::fail(core::Error("初始化 OEE 数据表失败", core::ErrorKind::kInternal).caused_by(schema.error()));
  }
  // The store has to own the connection before prepare() runs, so that the statements are made on
  // the member db_ and not on an object that is moved away afterwards.
  auto store = std::make_unique<SqliteOeeStore>(std::move(db));
  if (auto prepared = store->prepare(); !prepared) {
    return core::fail(core::Error("初始化 OEE 数据表失败", core::ErrorKind::kInternal).caused_by(prepared.error()));
  }
  return std::unique_ptr<OeeStore>(std::move(store));
}

}  // namespace

core::Result<std::unique_ptr<OeeStore>> open_oee_store(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has no parent, and there is then no folder to create. A folder that already
  // exists is not an error for create_directories.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      return core::fail(core::Error(fmt::format("创建 OEE 数据库目录失败：{}", core::display_path(parent)),
                                    core::ErrorKind::kInternal)
                            .caused_by(core::Error::from_system(ec)));
    }
  }
  auto db = core::Db::open(path.string(), core::OpenMode::kReadWriteCreate);
  if (!db) {
    return core::fail(
        core::Error(fmt::format("打开 OEE SQLite 库失败：{}", core::display_path(path)), core::ErrorKind::kInternal)
            .caused_by(db.error()));
  }
  return init_schema(std::move(*db));
}

core::Result<std::unique_ptr<OeeStore>> open_oee_store_in_memory() {
  // In SQLite this name gives each connection its own new database, so two stores opened this way
  // share nothing.
  auto db = core::Db::open(":memory:", core::OpenMode::kReadWriteCreate);
  if (!db) return core::fail(core::Error("创建内存 OEE 库失败", core::ErrorKind::kInternal).caused_by(db.error()));
  return init_schema(std::move(*db));
}

// Just builds the path; the folder is created when open_oee_store is called with it.
std::filesystem::path oee_database_path(const std::filesystem::path& data_dir) {
  return data_dir / "data" / "oee.sqlite";
}

}  // namespace vexa::history
