/*
 * Exercises the alarm store through its interface, on database files in a temporary directory and
 * on in-memory databases. The file tests use RawDb beside the store to look at the schema or to
 * plant values the store would not write, then check how the store reads them. The in-memory tests
 * each start from an empty store and cover write conflicts, rollback, paging, purging and shelves.
 */
#include "vexa-alarm/src/alarm_store.hpp"

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "vexa-alarm/tests/alarm_fixtures.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::alarm::engine {
namespace {

using fixtures::active_alarm;
using fixtures::history_record;
using fixtures::RawDb;

// Opens stores at the path that alarm_database_path() derives from the test's directory. open()
// reports a failure itself and then returns null, so a test should assert the pointer before using
// it. Calling it again on the same path shows what the file has kept.
class AlarmStoreFile : public vexa::testing::TempDirTest {
 protected:
  std::filesystem::path db_path() const { return alarm_database_path(dir_); }
  std::unique_ptr<AlarmStore> open() {
    auto store = open_alarm_store(db_path());
    EXPECT_TRUE(store) << store.error().full();
    return store ? std::move(*store) : nullptr;
  }
};

TEST_F(AlarmStoreFile, NewFileHasTheMigratedColumnLastAndRunsInWal) {
  // The returned store is a temporary that is destroyed at the end of the statement, so the next
  // call really opens the file anew.
  ASSERT_TRUE(open());
  ASSERT_TRUE(open());  // a second open finds the column and adds nothing
  RawDb raw(db_path());
  const auto columns = raw.column("SELECT name FROM pragma_table_info('alarm_active')");
  ASSERT_EQ(columns.size(), 24u);
  EXPECT_EQ(columns.front(), "rule_id");
  EXPECT_EQ(columns.back(), "device_screen_id");
  // WAL mode is recorded in the database file, which is why a separate connection can see it.
  EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Origin 'c' keeps only indexes made by CREATE INDEX and leaves out those SQLite adds for
  // primary keys.
  EXPECT_EQ(raw.column("SELECT name FROM pragma_index_list('alarm_history') WHERE origin = 'c'"),
            std::vector<std::string>({"idx_alarm_history_rec"}));
}

TEST_F(AlarmStoreFile, OldFileGetsTheColumnAndItsRowsReadWithoutScreen) {
  // No store has run yet, and SQLite does not create missing folders.
  std::filesystem::create_directories(db_path().parent_path());
  {
    // The inner scope closes this connection before the store opens the file.
    RawDb raw(db_path());
    // This table has 23 columns, the expected 24 less device_screen_id. The insert leaves the
    // acknowledgement, snapshot and notification columns to their defaults.
    raw.exec(
        "CREATE TABLE alarm_active (rule_id TEXT PRIMARY KEY, id TEXT NOT NULL, rule_name TEXT NOT NULL, tag TEXT "
        "NOT NULL, device_unit_id TEXT, device_name TEXT NOT NULL, group_name TEXT NOT NULL, severity TEXT NOT "
        "NULL, condition TEXT NOT NULL, message TEXT NOT NULL, trigger_value REAL NOT NULL, current_value REAL NOT "
        "NULL, limit_value REAL NOT NULL, unit TEXT NOT NULL, triggered_at TEXT NOT NULL, triggered_at_ms INTEGER "
        "NOT NULL, acknowledged INTEGER NOT NULL DEFAULT 0, ack_by TEXT NOT NULL DEFAULT '', ack_at TEXT NOT NULL "
        "DEFAULT '', ack_note TEXT NOT NULL DEFAULT '', snapshot_json TEXT NOT NULL DEFAULT '[]', notify_due "
        "INTEGER NOT NULL DEFAULT 0, notified_at TEXT NOT NULL DEFAULT '');"
        "INSERT INTO alarm_active (rule_id, id, rule_name, tag, device_unit_id, device_name, group_name, severity, "
        "condition, message, trigger_value, current_value, limit_value, unit, triggered_at, triggered_at_ms) "
        "VALUES ('r1', 'a1', 'R', 'T', 'u1', '', 'G', 'high', 'low', 'm', 1, 2, 3, 'kPa', 't', 5);");
  }
  auto store = open();
  ASSERT_TRUE(store);
  auto loaded = store->load_active();
  ASSERT_TRUE(loaded) << loaded.error().full();
  ASSERT_EQ(loaded->alarms.size(), 1u);
  EXPECT_EQ(loaded->alarms[0].device_unit_id, "u1");
  // Rows that were there before the column was added hold NULL in it, which must read as absent
  // and not as an empty id.
  EXPECT_EQ(loaded->alarms[0].device_screen_id, std::nullopt);
  EXPECT_EQ(loaded->alarms[0].condition, model::AlarmCondition::kLow);
  EXPECT_EQ(RawDb(db_path()).column("SELECT name FROM pragma_table_info('alarm_active')").back(), "device_screen_id");
}

TEST_F(AlarmStoreFile, UnreadableActiveRowIsSkippedWithOneWarning) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->upsert_active(active_alarm("good", 100)));
  ASSERT_TRUE(store->upsert_active(active_alarm("real_ms", 200)));
  ASSERT_TRUE(store->upsert_active(active_alarm("blob_name", 300)));
  ASSERT_TRUE(store->upsert_active(active_alarm("bad_utf8", 400)));
  ASSERT_TRUE(store->upsert_shelve(AlarmShelve{"s_bad", "S", "p", "", "a", "b", 1}));
  ASSERT_TRUE(store->upsert_shelve(AlarmShelve{"s_good", "S", "p", "", "a", "b", 2}));
  {
    RawDb raw(db_path());
    // Under INTEGER affinity 200.5 stays REAL because it has no exact integer form; 200.0 would be
    // converted to 200 and spoil the case.
    raw.exec("UPDATE alarm_active SET triggered_at_ms = 200.5 WHERE rule_id = 'real_ms'");
    // Affinity does not convert blobs, so X'41' stays a blob although its byte is the letter A.
    raw.exec("UPDATE alarm_active SET rule_name = X'41' WHERE rule_id = 'blob_name'");
    // The cast gives the byte FF the type TEXT, so the type is right and only the UTF-8 is
    // ill-formed.
    raw.exec("UPDATE alarm_active SET unit = CAST(X'FF' AS TEXT) WHERE rule_id = 'bad_utf8'");
    raw.exec("UPDATE alarm_shelve SET expires_at_ms = 'x' WHERE rule_id = 's_bad'");
  }
  // Starts after the setup, so that only messages from the reopened store are counted.
  core::log::ScopedCapture log;
  auto reopened = open();
  auto loaded = reopened->load_active();
  ASSERT_TRUE(loaded) << loaded.error().full();
  ASSERT_EQ(loaded->alarms.size(), 1u);
  EXPECT_EQ(loaded->alarms[0].rule_id, "good");
  EXPECT_EQ(loaded->skipped_rule_ids, (std::vector<std::string>{"bad_utf8", "blob_name", "real_ms"}));
  auto shelves = reopened->load_shelves();
  ASSERT_TRUE(shelves);
  ASSERT_EQ(shelves->size(), 1u);
  EXPECT_EQ((*shelves)[0].rule_id, "s_good");
  // Three alarm rows and one shelve row were spoiled, with one warning for each.
  EXPECT_EQ(log.events().size(), 4u);
  EXPECT_TRUE(log.contains(core::log::Level::kWarn, "orvanta::alarm", "alarm_active 中规则「real_ms」"));
  EXPECT_TRUE(log.contains(core::log::Level::kWarn, "orvanta::alarm", "triggered_at_ms 存有 REAL"));
  EXPECT_TRUE(log.contains(core::log::Level::kWarn, "orvanta::alarm", "alarm_shelve 中规则「s_bad」"));
}

TEST_F(AlarmStoreFile, AnUnreadableHistoryRowFailsItsPage) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->move_to_history(history_record("a1", "r1"), 100));
  ASSERT_TRUE(store->move_to_history(history_record("a2", "r1"), 200));
  RawDb(db_path()).exec("UPDATE alarm_history SET duration_min = 'x' WHERE id = 'a1'");
  // The spoiled row is at 100, outside a window that starts at 150, so this page succeeds. The
  // open window below takes the row in and fails as a whole, where load_active() would skip a bad
  // row and go on.
  EXPECT_EQ(store->query_history(150, std::nullopt, 10, 0).value().size(), 1u);
  const auto page = store->query_history(std::nullopt, std::nullopt, 10, 0);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "报警库记录无法读取：列 duration_min 存有 TEXT 值");
}

TEST_F(AlarmStoreFile, StoredWordsFlagsAndSnapshotsReadLeniently) {
  auto store = open();
  ASSERT_TRUE(store);
  // The first four members are SQL literals, quotes included, pasted into the UPDATE below; the
  // `want_` members are what the store must read from them.
  struct Case {
    std::string severity, condition, acknowledged, snapshot;
    model::AlarmSeverity want_severity;
    model::AlarmCondition want_condition;
    bool want_acknowledged;
    std::size_t want_entries;
  };
  using S = model::AlarmSeverity;
  using C = model::AlarmCondition;
  // Severity is read loosely: ' High ' and Chinese words are understood, and an empty text becomes
  // medium. Condition must match exactly, so 'LOW' and ' low' both fall back to high. An array as
  // `value` makes the whole snapshot unreadable, giving no entries.
  const std::vector<Case> cases = {
      {"' High '", "'equal'", "2", "'[]'", S::kHigh, C::kEqual, true, 0},
      {"'紧急'", "'not_equal'", "0", "'not json'", S::kCritical, C::kNotEqual, false, 0},
      {"''", "'LOW'", "1", "'[{\"tag\":\"a\",\"label\":\"b\",\"value\":[1],\"unit\":\"\",\"quality\":\"good\"}]'",
       S::kMedium, C::kHigh, true, 0},
      {"'提示'", "' low'", "0",
       "'[[\"a\",\"b\",12,\"kPa\",\"good\"],{\"tag\":\"c\",\"label\":\"d\",\"unit\":\"\",\"quality\":\"bad\"}]'",
       S::kLow, C::kHigh, false, 2},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "r" + std::to_string(i);
    // The checks below pair loaded->alarms[i] with cases[i], so the load order has to follow the
    // cases. The times fall from 100 to 97, which makes the first case the newest.
    ASSERT_TRUE(store->upsert_active(active_alarm(id, static_cast<std::int64_t>(100 - i))));
    RawDb(db_path()).exec("UPDATE alarm_active SET severity = " + cases[i].severity +
                          ", condition = " + cases[i].condition + ", acknowledged = " + cases[i].acknowledged +
                          ", snapshot_json = " + cases[i].snapshot + " WHERE rule_id = '" + id + "'");
  }
  auto loaded = store->load_active();
  ASSERT_TRUE(loaded) << loaded.error().full();
  ASSERT_EQ(loaded->alarms.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ActiveAlarm& a = loaded->alarms[i];
    SCOPED_TRACE(a.rule_id);
    EXPECT_EQ(a.severity, cases[i].want_severity);
    EXPECT_EQ(a.condition, cases[i].want_condition);
    EXPECT_EQ(a.acknowledged, cases[i].want_acknowledged);
    EXPECT_EQ(a.snapshot.size(), cases[i].want_entries);
  }
  // The fourth case mixes an array row and an object row in one list. The integer 12 reads as the
  // number 12.0, and the missing `value` key as an absent value.
  const auto& snap = loaded->alarms[3].snapshot;
  EXPECT_EQ(snap[0].value, model::PointValue(12.0));
  EXPECT_EQ(snap[1].value, std::nullopt);
  EXPECT_EQ(snap[1].quality, model::Quality::kBad);
}

TEST_F(AlarmStoreFile, AFileUriIsOpenedAsAPlainFileName) {
  const auto cwd = std::filesystem::current_path();
  // A name must begin with "file:" to look like a URI, so it cannot be an absolute path; the
  // working directory is moved instead.
  std::filesystem::current_path(dir_);
  // Taken as a URI, the vfs parameter would make the open fail.
  auto store = open_alarm_store("file:alarms.sqlite?vfs=nosuchvfs");
  // Restored before the assertion, since a failed ASSERT returns at once and would leave later
  // tests in the wrong directory.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(store) << store.error().full();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "file:alarms.sqlite?vfs=nosuchvfs"));
}

TEST_F(AlarmStoreFile, FailuresToOpenNameTheirPath) {
  std::filesystem::create_directories(dir_ / "data");
  // A regular file where a folder is needed makes creating the parent directory fail, which is the
  // first of three stages tested here.
  std::ofstream(dir_ / "data" / "blocker") << "x";
  auto folder = open_alarm_store(dir_ / "data" / "blocker" / "alarms.sqlite");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message().starts_with("创建报警库目录失败：")) << folder.error().message();
  EXPECT_FALSE(folder.error().causes().empty());

  // The parent folder exists now, but the path itself is a directory, so the open is what fails.
  std::filesystem::create_directories(dir_ / "data" / "adir");
  auto file = open_alarm_store(dir_ / "data" / "adir");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "打开报警数据库失败：" + (dir_ / "data" / "adir").string());

  // SQLite reads the file header only when the first statement needs it. Junk content therefore
  // passes the open and fails while the tables are set up, which explains the different message.
  std::ofstream(dir_ / "data" / "junk.sqlite") << std::string(4096, 'j');
  auto junk = open_alarm_store(dir_ / "data" / "junk.sqlite");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message(), "初始化报警 SQLite 表结构失败");
}

// Gives each test a new, empty in-memory store. A failed ASSERT in SetUp keeps the test body from
// running, so the tests may use store_ without checking it.
class AlarmStoreMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_alarm_store_in_memory();
    ASSERT_TRUE(opened) << opened.error().full();
    store_ = std::move(*opened);
  }
  std::unique_ptr<AlarmStore> store_;
};

TEST_F(AlarmStoreMemory, ConflictKeepsTheSixFrozenColumns) {
  ActiveAlarm first = active_alarm("r1", 1000);
  first.snapshot = {AlarmSnapshotEntry{"T", "温度", model::PointValue(12.0), "℃", model::Quality::kGood}};
  ASSERT_TRUE(store_->upsert_active(first));
  ActiveAlarm second = active_alarm("r1", 2000);
  second.id = "other";
  second.message = "new message";
  second.trigger_value = 99;
  second.triggered_at = "later";
  second.snapshot.clear();
  second.rule_name = "renamed";
  second.device_screen_id = "s";
  second.current_value = 42;
  second.acknowledged = true;
  second.ack_by = "张三";
  second.notify_due = true;
  second.notified_at = "now";
  second.severity = model::AlarmSeverity::kCritical;
  ASSERT_TRUE(store_->upsert_active(second));
  auto loaded = store_->load_active();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->alarms.size(), 1u);
  // The expected record starts from the second write and takes back the six columns fixed by the
  // first trigger. So trigger_value stays 81 while current_value moves to 42, and the
  // acknowledgement, severity and names follow the second write.
  ActiveAlarm want = second;
  want.id = first.id;
  want.message = first.message;
  want.trigger_value = first.trigger_value;
  want.triggered_at = first.triggered_at;
  want.triggered_at_ms = first.triggered_at_ms;
  want.snapshot = first.snapshot;
  EXPECT_EQ(loaded->alarms[0], want);
}

TEST_F(AlarmStoreMemory, DuplicateHistoryIdRollsTheMoveBack) {
  ASSERT_TRUE(store_->move_to_history(history_record("a1", "r0"), 10));  // no active row: still inserted
  ASSERT_TRUE(store_->upsert_active(active_alarm("r1", 1000)));
  // The id "a1" is already in the history, so the insert fails and r1's active row must survive.
  // If that row went anyway, the alarm would be in neither table.
  const auto moved = store_->move_to_history(history_record("a1", "r1"), 20);
  ASSERT_FALSE(moved);
  auto loaded = store_->load_active();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->alarms.size(), 1u);
  EXPECT_EQ(store_->count_history().value(), 1u);
  // With an unused id the same move succeeds, which shows that the failed one left no open
  // transaction in the way.
  ASSERT_TRUE(store_->move_to_history(history_record("a2", "r1"), 30));
  EXPECT_TRUE(store_->load_active()->alarms.empty());
}

TEST_F(AlarmStoreMemory, HistoryRoundTripsWithAndWithoutRecoverValue) {
  AlarmHistoryRecord with = history_record("a1", "r1");
  with.recover_value = 78.0;
  with.snapshot = {AlarmSnapshotEntry{"T", "T", model::PointValue(std::numeric_limits<double>::infinity()), "",
                                      model::Quality::kGood}};
  // Leaves recover_value unset, which has to come back as absent and not as 0.
  AlarmHistoryRecord without = history_record("a2", "r1");
  // The later time puts this record first on the page, as the comparisons by index expect.
  ASSERT_TRUE(store_->move_to_history(with, 200));
  ASSERT_TRUE(store_->move_to_history(without, 100));
  auto page = store_->query_history(std::nullopt, std::nullopt, 10, 0);
  ASSERT_TRUE(page) << page.error().full();
  ASSERT_EQ(page->size(), 2u);
  AlarmHistoryRecord want = with;
  want.snapshot[0].value.reset();  // a non-finite number is stored as null
  EXPECT_EQ((*page)[0], want);
  EXPECT_EQ((*page)[1], without);
}

TEST_F(AlarmStoreMemory, HistoryPagesAreInclusiveWindowsNewestFirst) {
  for (int i = 1; i <= 20; ++i) {
    // Record "a<i>" is stored at time i * 100, so the expected ids below can be read from the
    // window bounds.
    ASSERT_TRUE(store_->move_to_history(history_record("a" + std::to_string(i), "r"), i * 100));
  }
  const auto ids = [&](std::optional<std::int64_t> start, std::optional<std::int64_t> end, std::int64_t limit,
                       std::int64_t offset) {
    std::vector<std::string> out;
    auto page = store_->query_history(start, end, limit, offset);
    EXPECT_TRUE(page) << page.error().full();
    // A failed page counts as empty here, so the comparison of ids fails as well instead of the
    // test reading a missing value.
    for (const auto& r : page.value_or(std::vector<AlarmHistoryRecord>{})) out.push_back(r.id);
    return out;
  };
  using V = std::vector<std::string>;
  // In descending text order "a9" would lead; getting "a20" first shows that the order comes from
  // the time.
  EXPECT_EQ(ids(std::nullopt, std::nullopt, 3, 0), (V{"a20", "a19", "a18"}));
  // Both bounds belong to the window: a5 lies exactly on 500 and a8 on 800.
  EXPECT_EQ(ids(500, 800, 10, 0), (V{"a8", "a7", "a6", "a5"}));
  EXPECT_EQ(ids(1900, std::nullopt, 10, 0), (V{"a20", "a19"}));
  EXPECT_EQ(ids(std::nullopt, 200, 10, 0), (V{"a2", "a1"}));
  // The offset counts from the newest record, so five are skipped, a20 to a16.
  EXPECT_EQ(ids(std::nullopt, std::nullopt, 5, 5), (V{"a15", "a14", "a13", "a12", "a11"}));
}

TEST_F(AlarmStoreMemory, PurgeDeletesOnlyOlderRowsAndCountsThem) {
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(store_->move_to_history(history_record("a" + std::to_string(i), "r"), i * 100));
  }
  // The cutoff itself is kept: the rows at 100 and 200 go, the one at 300 stays.
  EXPECT_EQ(store_->purge_history_before(300).value(), 2u);
  EXPECT_EQ(store_->count_history().value(), 3u);
}

TEST_F(AlarmStoreMemory, ShelveConflictReplacesTheShelveAndDeleteEndsIt) {
  ASSERT_TRUE(store_->upsert_shelve(AlarmShelve{"r1", "R", "甲", "检修", "t1", "e1", 5000}));
  ASSERT_TRUE(store_->upsert_shelve(AlarmShelve{"r2", "R2", "乙", "", "t1", "e1", 3000}));
  // Expires at 1000, before the 5000 it replaces. The newest write must win even when it shortens
  // the shelve, and its empty text must overwrite the old one.
  const AlarmShelve shorter{"r1", "R1", "丙", "", "t2", "e2", 1000};
  ASSERT_TRUE(store_->upsert_shelve(shorter));
  auto shelves = store_->load_shelves();
  ASSERT_TRUE(shelves);
  ASSERT_EQ(shelves->size(), 2u);
  EXPECT_EQ((*shelves)[0], shorter);
  ASSERT_TRUE(store_->delete_shelve("r1"));
  // Deleting a shelve that does not exist succeeds, so a caller need not look first.
  ASSERT_TRUE(store_->delete_shelve("none"));
  EXPECT_EQ(store_->load_shelves()->size(), 1u);
}

}  // namespace
}  // namespace vexa::alarm::engine
