/*
 * Drives four SQLite-backed stores through one fixed script: a good write, a write whose SQL step
 * is made to fail, the same write again, and one further good write. StoreProbe hides the
 * differences between the stores, so the single test loop needs just open, write and two texts,
 * one from the open store and one from its file. Both texts of a probe share one format, and a
 * plain string comparison shows whether memory and disk agree. The fault hook is not tied to a
 * store; it is set right before the write that should fail and cleared right after it.
 */
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-agent/src/session_store.hpp"
#include "vexa-alarm/src/alarm_store.hpp"
#include "vexa-alarm/src/engine.hpp"
#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-history/src/history_store.hpp"
#include "vexa-history/src/oee_store.hpp"

// Every SQLite store under a failing step or commit, injected through the
// store kit: the failed write reports its failure, and afterwards what the
// store answers is what a fresh connection to its file shows, both before
// and after the write is tried again.
namespace vexa {
namespace {

constexpr std::int64_t kT0 = 1'797'472'800'000;  // 2026-12-17 10:00 in UTC+8, inside the day shift

// One store on a file of `dir`: three writes (the second is the one made to
// fail), what the open store answers, and what a fresh open of the file
// shows.
class StoreProbe {
 public:
  virtual ~StoreProbe() = default;
  virtual void open(const std::filesystem::path& dir) = 0;
  // Steps run in the order 0, 1, 2, and step 1 is called twice, first with the fault and then
  // without. The same number has to produce the same input, so that the second call really is a
  // retry.
  virtual core::Result<void> write(int step) = 0;
  virtual std::string answer() = 0;
  // Has to read through a connection of its own, because the open store could answer from state it
  // holds in memory.
  virtual std::string file_answer(const std::filesystem::path& dir) = 0;
};

// ---- alarms: the engine's active alarms and history count ----

class AlarmProbe final : public StoreProbe {
 public:
  void open(const std::filesystem::path& dir) override { engine_ = load(dir); }
  core::Result<void> write(int step) override {
    // Raise, then recover (a transaction), then raise again.
    model::TagValueMap values;
    // Against the threshold of 80, the values 95, 0 and 95 at 0, 60 and 120 seconds raise, recover
    // and raise again. Step 1 is the recovery because that is where the test expects both an
    // insert into alarm_history and a COMMIT.
    values["T"] = model::TagValueEntry{"T", step == 1 ? 0.0 : 95.0, model::Quality::kGood, {}, {}};
    return engine_->evaluate(rules_, values, tags_, {}, kT0 + step * 60'000);
  }
  std::string answer() override { return describe(*engine_); }
  std::string file_answer(const std::filesystem::path& dir) override { return describe(*load(dir)); }

 private:
  // Rebuilds an engine from the database file. The long-lived engine and the one behind
  // file_answer both come through here, so the second one knows just what had reached the file.
  static std::optional<alarm::engine::AlarmEngine> load(const std::filesystem::path& dir) {
    auto store = alarm::engine::open_alarm_store(alarm::engine::alarm_database_path(dir));
    EXPECT_TRUE(store) << store.error().full();
    auto engine = alarm::engine::AlarmEngine::load(std::move(*store));
    EXPECT_TRUE(engine) << engine.error().full();
    return std::move(*engine);
  }
  static std::string describe(const alarm::engine::AlarmEngine& engine) {
    std::string out = fmt::format("history {}", engine.history_count());
    // The alarm id is printed beside the rule, so an alarm that is active in both places but under
    // different ids still counts as a mismatch.
    for (const auto& a : engine.active_alarms()) out += fmt::format(" | {} {}", a.rule_id, a.id);
    return out;
  }

  std::vector<model::AlarmRule> rules_ = [] {
    model::AlarmRule r;
    r.id = "r1";
    r.name = "出口压力高";
    r.tag = "T";
    r.threshold = 80;
    return std::vector<model::AlarmRule>{r};
  }();
  std::vector<model::TagDef> tags_ = [] {
    model::TagDef t;
    t.name = "T";
    return std::vector<model::TagDef>{t};
  }();
  std::optional<alarm::engine::AlarmEngine> engine_;
};

// ---- history: the stored series of one tag ----

class HistoryProbe final : public StoreProbe {
 public:
  void open(const std::filesystem::path& dir) override { store_ = load(dir); }
  core::Result<void> write(int step) override {
    model::TagValueMap values;
    // Writes 10, 20 and 30 at offsets of 0, 10 and 20 seconds. The value differs each time and the
    // gap is above the group's one second minimum, so neither the on-change mode nor the interval
    // gives a reason to skip a sample.
    values["T"] = model::TagValueEntry{"T", 10.0 * (step + 1), model::Quality::kGood, {}, {}};
    auto written = store_->record(groups_, values, kT0 + step * 10'000);
    if (!written) return core::fail(std::move(written.error()));
    return {};
  }
  std::string answer() override { return describe(*store_); }
  std::string file_answer(const std::filesystem::path& dir) override { return describe(*load(dir)); }

 private:
  static std::unique_ptr<history::HistoryStore> load(const std::filesystem::path& dir) {
    auto store = history::open_history_store(dir / "history", nullptr);
    EXPECT_TRUE(store) << store.error().full();
    return std::move(*store);
  }
  static std::string describe(history::HistoryStore& store) {
    // The window reaches a minute to either side of kT0 and so covers the offsets 0, 10000 and
    // 20000 ms; the limit of 100 is far above the three points written.
    auto series = store.query("T", "", "", kT0 - 60'000, kT0 + 60'000, 100);
    EXPECT_TRUE(series) << series.error().full();
    std::string out;
    // A point prints as offset=value, so the sample of step 1 is the one at 10000. A point without
    // a value prints as -1, a number the script never writes.
    for (const auto& p : series->points) out += fmt::format("{}={} ", p.ts_ms - kT0, p.value.value_or(-1));
    return out;
  }

  std::vector<model::HistoryGroup> groups_ = [] {
    model::HistoryGroup g;
    g.id = "g";
    g.name = "组";
    g.mode = model::HistoryMode::kOnChange;
    g.min_interval_sec = 1;
    g.tags = {"T"};
    return std::vector<model::HistoryGroup>{g};
  }();
  std::unique_ptr<history::HistoryStore> store_;
};

// ---- OEE: the open segment against the newest row of its equipment ----

class OeeProbe final : public StoreProbe {
 public:
  void open(const std::filesystem::path& dir) override {
    auto store = history::open_oee_store(history::oee_database_path(dir));
    ASSERT_TRUE(store) << store.error().full();
    store_ = std::move(*store);
  }
  core::Result<void> write(int step) override {
    model::TagValueMap values;
    // RUN goes true, false, true. The change at step 1 is what calls for a new segment row, and
    // the insert of that row is one of the statements made to fail.
    values["RUN"] = model::TagValueEntry{"RUN", step != 1, model::Quality::kGood, {}, {}};
    return store_->tick(config_, {}, {}, values, kT0 + step * 20'000);
  }
  std::string answer() override {
    std::string out;
    // One equipment is configured, so no separator is put between segments.
    for (const auto& seg : store_->open_segments()) {
      out += fmt::format("{} {} {} {}", seg.row_id, history::status_word(seg.status), seg.start_ms - kT0,
                         seg.last_written_ms - kT0);
    }
    return out;
  }
  // Reads the newest row straight from the table instead of opening a second OeeStore. Read-only
  // mode keeps the look at the file from changing it.
  std::string file_answer(const std::filesystem::path& dir) override {
    auto db = core::Db::open(history::oee_database_path(dir).string(), core::OpenMode::kReadOnly);
    EXPECT_TRUE(db);
    core::Statement newest(*db,
                           "SELECT id, status, start_ms, end_ms FROM equipment_state_segments "
                           "WHERE id = (SELECT MAX(id) FROM equipment_state_segments)");
    auto row = newest.step();
    EXPECT_TRUE(row && *row);
    // The column order has to match answer(): end_ms in the row stands against last_written_ms of
    // the open segment.
    return fmt::format("{} {} {} {}", newest.int64_at(0), newest.view_at(1), newest.int64_at(2) - kT0,
                       newest.int64_at(3) - kT0);
  }

 private:
  model::OeeProjectConfig config_ = [] {
    model::OeeProjectConfig c;
    model::EquipmentOeeConfig eq;
    eq.id = "s/u1";
    eq.screen_id = "s";
    eq.unit_id = "u1";
    eq.device_name = "1#机";
    eq.run_tag = "RUN";
    c.equipments.push_back(eq);
    return c;
  }();
  std::unique_ptr<history::OeeStore> store_;
};

// ---- agent sessions: one session's messages ----

class SessionProbe final : public StoreProbe {
 public:
  void open(const std::filesystem::path& dir) override { store_ = load(dir); }
  core::Result<void> write(int step) override {
    // The session is created in step 0 alone. Steps 1 and 2 append to the same id_, so a retry of
    // step 1 adds a message and not another session.
    if (step == 0) {
      auto created = store_->create_session("问题");
      if (!created) return core::fail(std::move(created.error()));
      id_ = created->id;
    }
    auto appended = store_->append_message(id_, "user", fmt::format("第 {} 条", step), {}, {}, {});
    if (!appended) return core::fail(std::move(appended.error()));
    return {};
  }
  std::string answer() override { return describe(*store_); }
  std::string file_answer(const std::filesystem::path& dir) override { return describe(*load(dir)); }

 private:
  static std::unique_ptr<agent::store::SessionStore> load(const std::filesystem::path& dir) {
    auto store = agent::store::open_session_store(dir);
    EXPECT_TRUE(store) << store.error().full();
    return std::move(*store);
  }
  // Not static, unlike the other describe helpers, because it needs id_; step 0 must have
  // succeeded before it is called.
  std::string describe(agent::store::SessionStore& store) const {
    auto detail = store.get_session(id_);
    EXPECT_TRUE(detail && *detail);
    std::string out;
    for (const auto& m : (*detail)->messages) out += fmt::format("{}:{} ", m.id, m.content);
    return out;
  }

  std::unique_ptr<agent::store::SessionStore> store_;
  std::string id_;
};

struct FaultCase {
  const char* store;
  // Builds a new probe for each case, since a probe keeps its store open and remembers earlier
  // steps.
  std::function<std::unique_ptr<StoreProbe>()> make;
  const char* failing;  // the statement whose step fails, by its first words
};

class StoreFaultTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // POSIX counts offsets west of Greenwich, so CST-8 means UTC+8, the zone in which kT0 is
    // 10:00. tzset makes the C library pick the change up.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    // The hook refers to locals of the test body, so it must not stay set if an exception leaves
    // the body early.
    core::set_step_fault(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(StoreFaultTest, AFailedStepOrCommitLeavesTheStoreAndItsFileAgreeing) {
  const FaultCase cases[] = {
      {"alarm", [] { return std::make_unique<AlarmProbe>(); }, "INSERT INTO alarm_history"},
      {"alarm", [] { return std::make_unique<AlarmProbe>(); }, "COMMIT"},
      {"history", [] { return std::make_unique<HistoryProbe>(); }, "INSERT INTO samples"},
      {"history", [] { return std::make_unique<HistoryProbe>(); }, "COMMIT"},
      {"oee", [] { return std::make_unique<OeeProbe>(); }, "INSERT INTO equipment_state_segments"},
      {"oee", [] { return std::make_unique<OeeProbe>(); }, "COMMIT"},
      {"session", [] { return std::make_unique<SessionProbe>(); }, "INSERT INTO agent_messages"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} store, failing {}", c.store, c.failing));
    const std::filesystem::path dir = dir_ / fmt::format("{}-{}", c.store, c.failing);
    auto probe = c.make();
    probe->open(dir);
    ASSERT_TRUE(probe->write(0));
    const std::string before = probe->answer();
    ASSERT_EQ(before, probe->file_answer(dir));

    const std::string failing = c.failing;
    int faults = 0;
    // Counts and fails each step whose SQL starts with the given words. The count is above zero
    // after the increment, so that half of the condition is there to count, not to decide.
    core::set_step_fault([&](std::string_view sql) { return sql.starts_with(failing) && ++faults > 0; });
    EXPECT_FALSE(probe->write(1));
    core::set_step_fault(nullptr);
    // Without a hit, the write would have failed for some other reason and the case would prove
    // nothing.
    EXPECT_GT(faults, 0);
    // The failed write must leave no trace in memory, and the next line asks the same of the file.
    EXPECT_EQ(probe->answer(), before);
    EXPECT_EQ(probe->answer(), probe->file_answer(dir));

    ASSERT_TRUE(probe->write(1));  // tried again, the write goes through
    // Shows that step 1 does change the answer; otherwise the equality after the failed attempt
    // would hold trivially.
    EXPECT_NE(probe->answer(), before);
    EXPECT_EQ(probe->answer(), probe->file_answer(dir));
    // One more write checks that the store carries on correctly from the state the retry left.
    ASSERT_TRUE(probe->write(2));
    EXPECT_EQ(probe->answer(), probe->file_answer(dir));
  }
}

}  // namespace
}  // namespace vexa
