/*
 * Gives OEE tests a store on a temporary database file together with a second SQLite connection to
 * the same file. A test fills the tables either through tick(), as live values would, or by
 * writing finished rows with the seed helpers, and reads them back with segments() and counters()
 * without going through the store. The free functions build the inputs: timestamps, tag values and
 * equipment settings. The fixture sets the time zone of the whole process, and the expected shift
 * dates and times depend on it.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vexa-history/src/oee_store.hpp"

namespace vexa::history::testing {

// Milliseconds of a local time under TZ=CST-8 (UTC+8, no daylight saving).
inline std::int64_t cst_ms(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  // std::tm counts years from 1900 and months from 0. timegm reads the fields as UTC whatever TZ
  // says, and the 8 hours are then taken off, so 08:00 on 1 January 1970 gives 0. This makes the
  // function usable for constants that are initialised before a fixture has set TZ.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return (static_cast<std::int64_t>(timegm(&tm)) - 8 * 3600) * 1000 + ms;
}

// Filled by position in segments(), so the order of the fields must match the column order of the
// SELECT there.
struct SegmentRow {
  std::int64_t id = 0;
  std::string equipment_id;
  std::string status;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t duration_sec = 0;
  std::string shift_date;
  std::string shift_id;
};

// Filled by position in counters(), under the same rule as SegmentRow.
struct CounterRow {
  std::string shift_date;
  std::string shift_id;
  std::string equipment_id;
  double actual = 0;
  double reject = 0;
  std::int64_t alarms = 0;
};

// One quality applies to all items of the call. If a name is given twice, the later value replaces
// the earlier one.
inline model::TagValueMap values_of(std::initializer_list<std::pair<std::string, model::PointValue>> items,
                                    model::Quality quality = model::Quality::kGood) {
  model::TagValueMap out;
  for (const auto& [name, value] : items) out[name] = model::TagValueEntry{name, value, quality, {}, {}};
  return out;
}

// The id is the screen "s", a slash and the unit, and seeded rows must use the same form to be
// matched with this equipment. Passing std::nullopt as output_tag makes an equipment without an
// output counter. Cycle time and plan keep the model's defaults.
inline model::EquipmentOeeConfig equipment(std::string unit, std::optional<std::string> run_tag = "RUN",
                                           std::optional<std::string> output_tag = "OUT") {
  model::EquipmentOeeConfig eq;
  eq.id = "s/" + unit;
  eq.screen_id = "s";
  eq.unit_id = unit;
  eq.device_name = "设备" + unit;
  eq.run_tag = std::move(run_tag);
  eq.output_tag = std::move(output_tag);
  eq.alarm_tag = "ALM";
  eq.reject_tag = "REJ";
  return eq;
}

// An OEE store on a file of a fresh temporary folder, with a second raw
// connection to look at and change the rows. Local time: CST-8.
class OeeFile : public ::testing::Test {
 protected:
  OeeFile() {
    // POSIX turns the sign round: "CST-8" means 8 hours ahead of UTC. It is set before the store
    // is opened, so local times are already right when the store first needs them.
    setenv("TZ", "CST-8", 1);
    tzset();
    std::random_device rd;
    // The random number keeps tests that run at the same time out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("vexa-oee-test-" + std::to_string(rd()));
    auto store = open_oee_store(root_ / "data" / "oee.sqlite");
    EXPECT_TRUE(store) << store.error().full();
    store_ = std::move(*store);
    // Opened after the store, which has by then created the folder and the file. SQLite would
    // create a missing file but not a missing folder.
    sqlite3_open((root_ / "data" / "oee.sqlite").string().c_str(), &raw_);
    // Both connections use one file, so a statement here may find it locked; it then waits up to 5
    // s instead of failing at once.
    sqlite3_busy_timeout(raw_, 5000);
  }
  ~OeeFile() override {
    // Both connections are closed before the folder is deleted. The error_code overload keeps a
    // failed deletion from throwing out of the destructor.
    sqlite3_close(raw_);
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void exec(const std::string& sql) {
    char* message = nullptr;
    // A fatal assertion leaves only this function; the calling test is marked as failed but runs
    // on.
    ASSERT_EQ(sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  }

  // Ordering by id returns the segments in the order they were inserted. The texts are copied into
  // strings at once, because SQLite's pointers are valid only until the next step.
  std::vector<SegmentRow> segments() {
    std::vector<SegmentRow> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw_,
                       "SELECT id, equipment_id, status, start_ms, end_ms, duration_sec, shift_date, shift_id "
                       "FROM equipment_state_segments ORDER BY id",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.push_back(SegmentRow{sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                               reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), sqlite3_column_int64(st, 3),
                               sqlite3_column_int64(st, 4), sqlite3_column_int64(st, 5),
                               reinterpret_cast<const char*>(sqlite3_column_text(st, 6)),
                               reinterpret_cast<const char*>(sqlite3_column_text(st, 7))});
    }
    sqlite3_finalize(st);
    return out;
  }

  // Ordered by shift date, shift and equipment, so the result does not depend on which counter was
  // written first.
  std::vector<CounterRow> counters() {
    std::vector<CounterRow> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw_,
                       "SELECT shift_date, shift_id, equipment_id, actual_output, reject_output, alarm_count "
                       "FROM equipment_shift_counters ORDER BY shift_date, shift_id, equipment_id",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.push_back(CounterRow{reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                               reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                               reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), sqlite3_column_double(st, 3),
                               sqlite3_column_double(st, 4), sqlite3_column_int64(st, 5)});
    }
    sqlite3_finalize(st);
    return out;
  }

  // A closed segment row written directly.
  void seed_segment(const std::string& equipment_id, const std::string& status, std::int64_t start_ms,
                    std::int64_t seconds, const std::string& date, const std::string& shift = "day") {
    // Values are pasted into the SQL text, so they must not contain a single quote. substr(2) cuts
    // the "s/" from the id to get the unit. The end follows from the length: 60 seconds put it
    // 60000 ms after the start. The shift id also serves as the shift name.
    exec(
        "INSERT INTO equipment_state_segments (equipment_id, screen_id, unit_id, device_name, status, start_ms, "
        "end_ms, duration_sec, shift_date, shift_id, shift_name) VALUES ('" +
        equipment_id + "', 's', '" + equipment_id.substr(2) + "', 'd', '" + status + "', " + std::to_string(start_ms) +
        ", " + std::to_string(start_ms + seconds * 1000) + ", " + std::to_string(seconds) + ", '" + date + "', '" +
        shift + "', '" + shift + "')");
  }

  void seed_counter(const std::string& equipment_id, double actual, double reject, const std::string& date,
                    const std::string& shift = "day") {
    // No column names are given, so the values must follow the table's own column order. The alarm
    // count is set to 0.
    exec("INSERT INTO equipment_shift_counters VALUES ('" + date + "', '" + shift + "', '" + equipment_id + "', " +
         std::to_string(actual) + ", " + std::to_string(reject) + ", 0)");
  }

  // Puts the values and the time first and lets statuses and alarms default to empty, since many
  // tests need only tag values; record order and arguments for the store are restored in the call.
  core::Result<void> tick(const model::OeeProjectConfig& config, const model::TagValueMap& values, std::int64_t now,
                          const DeviceStatusMap& statuses = {}, const AlarmKeySet& alarms = {}) {
    return store_->tick(config, statuses, alarms, values, now);
  }

  std::filesystem::path root_;
  std::unique_ptr<OeeStore> store_;
  sqlite3* raw_ = nullptr;
};

}  // namespace vexa::history::testing
