#pragma once

// Records and stores shared by the alarm library's tests.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "vexa-alarm/src/alarm_store.hpp"

namespace vexa::alarm::engine::fixtures {

inline ActiveAlarm active_alarm(std::string rule_id, std::int64_t triggered_at_ms) {
  ActiveAlarm a;
  a.id = "alm-" + rule_id;
  a.rule_id = std::move(rule_id);
  a.rule_name = "规则";
  a.tag = "T";
  a.device_unit_id = "u1";
  a.device_name = "1#泵";
  a.group = "工艺越限";
  a.severity = model::AlarmSeverity::kHigh;
  a.condition = model::AlarmCondition::kHigh;
  a.message = "1#泵 规则（触发 81，限值 80）";
  a.trigger_value = 81;
  a.current_value = 81;
  a.limit_value = 80;
  a.unit = "kPa";
  a.triggered_at = "2026-01-01 08:00:00";
  a.triggered_at_ms = triggered_at_ms;
  return a;
}

inline AlarmHistoryRecord history_record(std::string id, std::string rule_id) {
  AlarmHistoryRecord h;
  h.id = std::move(id);
  h.rule_id = std::move(rule_id);
  h.rule_name = "规则";
  h.tag = "T";
  h.group = "工艺越限";
  h.message = "m";
  h.trigger_value = 81;
  h.limit_value = 80;
  h.triggered_at = "2026-01-01 08:00:00";
  h.recovered_at = "2026-01-01 08:01:00";
  h.duration_sec = 60;
  h.duration_min = 1;
  h.duration_hour = 0.017;
  h.recover_reason = "normal";
  return h;
}

// A store that passes every call to a real one, failing the calls it is told
// to fail (once each), and counting the writes that reach the real store.
class FaultyStore final : public AlarmStore {
 public:
  explicit FaultyStore(std::unique_ptr<AlarmStore> inner) : inner_(std::move(inner)) {}

  int fail_upserts = 0;             // the next n upsert_active / update_active calls fail
  int fail_moves = 0;               // the next n move_to_history calls fail
  int fail_shelve_writes = 0;       // the next n upsert_shelve / delete_shelve calls fail
  int fail_commits = 0;             // the next n commit_batch calls fail, rolling their batch back
  bool failures_end_batch = false;  // a failed write also ends the open batch, as SQLite does on a full disk
  int writes = 0;                   // writes that reached the real store

  core::Result<LoadedActive> load_active() override { return inner_->load_active(); }
  core::Result<std::vector<AlarmShelve>> load_shelves() override { return inner_->load_shelves(); }
  core::Result<std::uint64_t> count_history() override { return inner_->count_history(); }
  core::Result<void> upsert_active(const ActiveAlarm& a) override {
    return pass(fail_upserts, [&] { return inner_->upsert_active(a); });
  }
  core::Result<void> update_active(const ActiveAlarm& a) override {
    return pass(fail_upserts, [&] { return inner_->update_active(a); });
  }
  core::Result<void> replace_active(const ActiveAlarm& a) override {
    return pass(fail_upserts, [&] { return inner_->replace_active(a); });
  }
  core::Result<void> move_to_history(const AlarmHistoryRecord& r, std::int64_t ms) override {
    return pass(fail_moves, [&] { return inner_->move_to_history(r, ms); });
  }
  core::Result<std::vector<AlarmHistoryRecord>> query_history(std::optional<std::int64_t> start,
                                                              std::optional<std::int64_t> end, std::int64_t limit,
                                                              std::int64_t offset) override {
    return inner_->query_history(start, end, limit, offset);
  }
  core::Result<std::uint64_t> purge_history_before(std::int64_t cutoff) override {
    return inner_->purge_history_before(cutoff);
  }
  core::Result<void> upsert_shelve(const AlarmShelve& s) override {
    return pass(fail_shelve_writes, [&] { return inner_->upsert_shelve(s); });
  }
  core::Result<void> delete_shelve(std::string_view rule_id) override {
    return pass(fail_shelve_writes, [&] { return inner_->delete_shelve(rule_id); });
  }
  core::Result<void> begin_batch() override { return inner_->begin_batch(); }
  core::Result<void> commit_batch() override {
    if (fail_commits > 0) {
      --fail_commits;
      inner_->rollback_batch();
      return core::fail("disk I/O error", core::ErrorKind::kInternal);
    }
    return inner_->commit_batch();
  }
  void rollback_batch() override { inner_->rollback_batch(); }
  bool batch_open() const override { return inner_->batch_open(); }

 private:
  template <typename F>
  core::Result<void> pass(int& failures, F call) {
    if (failures > 0) {
      --failures;
      if (failures_end_batch) inner_->rollback_batch();
      return core::fail("disk I/O error", core::ErrorKind::kInternal);
    }
    ++writes;
    return call();
  }

  std::unique_ptr<AlarmStore> inner_;
};

// Plain SQL on a database file beside the store, to prepare and inspect rows
// the store would never write.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    const std::string message = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
  }
  // The first column of every row of `sql`, as text ("NULL" for null).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(s, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace vexa::alarm::engine::fixtures
