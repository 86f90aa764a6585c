/*
 * Drives the engine pass by pass with a clock given by the test and checks which alarms it raises,
 * refreshes, reminds of, recovers and purges. A test changes the fixture's rules, values and
 * statuses, calls pass() and then compares the engine's answers with the rows in the store. The
 * statement counter shows that a quiet pass costs no SQL, and injected faults show what survives a
 * failed write or a lost transaction. Times must move forward within a test, since delays,
 * reminders, shelves and purges are measured between passes.
 */
#include "vexa-alarm/src/engine.hpp"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-alarm/src/alarm_text.hpp"
#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-alarm/tests/engine_fixture.hpp"

namespace vexa::alarm::engine {
namespace {

using fixtures::EngineTest;
using fixtures::FaultyStore;
using fixtures::high_rule;
using fixtures::kDay;
using fixtures::kMinute;
using fixtures::kT0;
using fixtures::RawDb;
using fixtures::sample;

// One pass of a scenario: the value and quality of tag T, the status of
// device s1/u1 ("" for none), and the state after the pass: "idle",
// "active <current value>", or "<reason> <recover value or ->" for the
// recovery made in this pass.
struct Step {
  // Milliseconds after kT0, not an absolute time.
  std::int64_t at_ms;
  // std::nullopt means the entry has no value at all, while a default PointValue is a null value.
  // Both freeze an active alarm.
  std::optional<model::PointValue> value;
  model::Quality quality = model::Quality::kGood;
  std::string status;
  std::string want;
};

struct Scenario {
  std::string name;
  // Changes the standard rule, which is high, limit 80 and no delay. Null leaves it as it is.
  std::function<void(model::AlarmRule&)> shape;
  std::vector<Step> steps;
};

TEST_F(EngineTest, ScenariosOverPasses) {
  using Q = model::Quality;
  // A high alarm rises strictly above its limit and recovers at the limit minus the deadband: 80.0
  // stays idle, 78.0000001 stays active though it prints as 78, and 78.0 recovers. A delay needs
  // the condition to hold without a break: after the false pass at 5000 the wait starts anew at
  // 6000, so 15999 is one millisecond short of 10 s and 16000 raises. A bad value breaks the wait
  // in the same way, but it leaves an alarm that is already active untouched.
  const std::vector<Scenario> scenarios = {
      {"high with deadband",
       [](model::AlarmRule& r) { r.deadband = 2; },
       {{0, 80.0, Q::kGood, "", "idle"},
        {1000, 80.1, Q::kGood, "", "active 80.1"},
        {2000, 78.0000001, Q::kGood, "", "active 78"},
        {3000, 78.0, Q::kGood, "", "normal 78"}}},
      {"low stays below threshold plus deadband",
       [](model::AlarmRule& r) {
         // The mirror image of a high rule: it rises strictly below 10 and recovers at 10 + 1 =
         // 11, so 10.9 is still active.
         r.condition = model::AlarmCondition::kLow;
         r.threshold = 10;
         r.deadband = 1;
       },
       {{0, 10.0, Q::kGood, "", "idle"},
        {1000, 9.9, Q::kGood, "", "active 9.9"},
        {2000, 10.9, Q::kGood, "", "active 10.9"},
        {3000, 11.0, Q::kGood, "", "normal 11"}}},
      {"equal ignores the deadband",
       [](model::AlarmRule& r) {
         r.condition = model::AlarmCondition::kEqual;
         r.threshold = 5;
         // If the deadband counted, 5.01 would lie well within 10 of the limit and the alarm would
         // stay. Equality has its own small tolerance, which lets 5.0000000001 raise.
         r.deadband = 10;
       },
       {{0, 5.0000000001, Q::kGood, "", "active 5"}, {1000, 5.01, Q::kGood, "", "normal 5.01"}}},
      {"a negative deadband acts as none",
       [](model::AlarmRule& r) { r.deadband = -5; },
       {{0, 81.0, Q::kGood, "", "active 81"},
        {1000, 80.5, Q::kGood, "", "active 80.5"},
        {2000, 80.0, Q::kGood, "", "normal 80"}}},
      {"boolean against 0.5",
       [](model::AlarmRule& r) { r.threshold = 0.5; },
       {{0, true, Q::kGood, "", "active 1"}, {1000, false, Q::kGood, "", "normal 0"}}},
      {"a delay of 10 s",
       [](model::AlarmRule& r) { r.delay_sec = 10; },
       {{0, 81.0, Q::kGood, "", "idle"}, {9999, 81.0, Q::kGood, "", "idle"}, {10000, 81.0, Q::kGood, "", "active 81"}}},
      {"one false pass restarts the delay",
       [](model::AlarmRule& r) { r.delay_sec = 10; },
       {{0, 81.0, Q::kGood, "", "idle"},
        {5000, 79.0, Q::kGood, "", "idle"},
        {6000, 81.0, Q::kGood, "", "idle"},
        {15999, 81.0, Q::kGood, "", "idle"},
        {16000, 81.0, Q::kGood, "", "active 81"}}},
      {"a bad value restarts the delay",
       [](model::AlarmRule& r) { r.delay_sec = 10; },
       {{0, 81.0, Q::kGood, "", "idle"},
        {5000, 81.0, Q::kBad, "", "idle"},
        {10000, 81.0, Q::kGood, "", "idle"},
        {20000, 81.0, Q::kGood, "", "active 81"}}},
      {"bad quality, text and null freeze the alarm",
       nullptr,
       {{0, 81.0, Q::kGood, "", "active 81"},
        {1000, 50.0, Q::kBad, "", "active 81"},
        {2000, "高", Q::kGood, "", "active 81"},
        {3000, model::PointValue(), Q::kGood, "", "active 81"},
        {4000, std::nullopt, Q::kGood, "", "active 81"},
        {5000, 50.0, Q::kGood, "", "normal 50"}}},
      {"offline freezes even when listed, maint suppresses",
       nullptr,
       {{0, 81.0, Q::kGood, "run", "active 81"},
        {1000, 50.0, Q::kGood, "offline", "active 81"},
        {2000, 90.0, Q::kGood, "maint", "suppressed 90"}}},
      {"a suppressed alarm without a valid value recovers without one",
       nullptr,
       {{0, 81.0, Q::kGood, "", "active 81"}, {1000, 81.0, Q::kUncertain, "stop", "suppressed -"}}},
      {"an unlisted status does not suppress",
       [](model::AlarmRule& r) { r.suppress_statuses = {"fault"}; },
       {{0, 81.0, Q::kGood, "stop", "active 81"}, {1000, 81.0, Q::kGood, "fault", "suppressed 81"}}},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    // A fresh in-memory store for each scenario, so no pending delay, active alarm or history row
    // carries over. That is why seen can start at 0.
    open_engine();
    rules_ = {high_rule()};
    if (sc.shape) sc.shape(rules_[0]);
    std::size_t seen = 0;
    for (const Step& step : sc.steps) {
      SCOPED_TRACE(step.at_ms);
      values_.clear();
      set(step.value, step.quality);
      // The previous step's status must go, because an empty status text inserts nothing and the
      // device then counts as having none.
      statuses_.clear();
      if (const auto status = model::device_status_of(step.status)) statuses_.insert_or_assign("s1/u1", *status);
      ASSERT_TRUE(pass(kT0 + step.at_ms));
      const auto h = history();
      const auto active = engine_->active_alarms();
      std::string got = "idle";
      // A longer history means this pass recovered the alarm. It is checked before the active
      // list, and front() is the newest record because history comes newest first.
      if (h.size() > seen) {
        got = h.front().recover_reason + " " +
              (h.front().recover_value ? format_alarm_number(*h.front().recover_value) : "-");
        seen = h.size();
      } else if (!active.empty()) {
        got = "active " + format_alarm_number(active.front().current_value);
      }
      EXPECT_EQ(got, step.want);
    }
  }
}

TEST_F(EngineTest, RaisedAlarmCarriesMessageSnapshotAndTimes) {
  model::TagDef other;
  other.name = "T2";
  other.unit = "℃";
  tags_.push_back(other);
  // Names are trimmed, the empty one is dropped and the result is sorted by name, which gives
  // Missing, T, T2 below.
  rules_[0].snapshot_tags = {" T2 ", "", "T", "Missing"};
  set(81.0);
  // A snapshot records the value together with its quality, so an uncertain reading is kept and
  // not left out.
  values_.insert_or_assign("T2", sample(40.0, model::Quality::kUncertain));
  ASSERT_TRUE(pass(kT0 + 250));
  const auto active = stored_active();
  ASSERT_EQ(active.size(), 1u);
  const ActiveAlarm& a = active[0];
  // The id carries the full millisecond time of the raise, whereas triggered_at drops the 250 ms.
  EXPECT_TRUE(a.id.starts_with(fmt::format("alm-{}-", kT0 + 250))) << a.id;
  EXPECT_EQ(a.message, "1#泵 出口压力高（触发 81kPa，限值 80kPa）");
  EXPECT_EQ(a.triggered_at, "2026-01-01 08:00:00");
  EXPECT_EQ(a.unit, "kPa");
  EXPECT_EQ(a.device_screen_id, "s1");
  // A tag without a description shows its name instead. An unknown tag still gets an entry, with
  // no value and kNotInited, so the operator can see that it was asked for.
  const std::vector<AlarmSnapshotEntry> want = {
      {"Missing", "Missing", std::nullopt, "", model::Quality::kNotInited},
      {"T", "出口压力", model::PointValue(81.0), "kPa", model::Quality::kGood},
      {"T2", "T2", model::PointValue(40.0), "℃", model::Quality::kUncertain},
  };
  EXPECT_EQ(a.snapshot, want);
  // Every field must survive the trip through the store for this to hold.
  EXPECT_EQ(engine_->active_alarms(), active);
}

TEST_F(EngineTest, DeletedDisabledAndEmptyRuleListsRecoverDisabled) {
  rules_ = {high_rule("r1"), high_rule("r2"), high_rule("r3")};
  set(81.0);
  ASSERT_TRUE(pass(kT0));
  ASSERT_EQ(engine_->active_alarms().size(), 3u);
  // Three ways for a rule to go away: r1 is deleted here, r3 is disabled on the next line, and r2
  // goes with the whole list a pass later.
  rules_ = {high_rule("r2"), high_rule("r3")};
  rules_[1].enabled = false;
  ASSERT_TRUE(pass(kT0 + 1000));
  rules_.clear();
  ASSERT_TRUE(pass(kT0 + 2000));
  const auto h = history();
  ASSERT_EQ(h.size(), 3u);
  for (const auto& r : h) {
    EXPECT_EQ(r.recover_reason, "disabled") << r.rule_id;
    // The tag still reads 81, but the rule's end and not a reading closed the alarm, so no value
    // is recorded.
    EXPECT_EQ(r.recover_value, std::nullopt) << r.rule_id;
  }
  // The newest record is first: r2 lasted from kT0 to the pass at 2000 ms, hence 2 s.
  EXPECT_EQ(h[0].rule_id, "r2");
  EXPECT_EQ(h[0].duration_sec, 2);
  EXPECT_EQ(engine_->history_count(), 3u);
  EXPECT_TRUE(engine_->active_alarms().empty());
}

TEST_F(EngineTest, RuleChangedWhileActiveIsRewrittenOnceAndKeepsItsMessage) {
  set(81.0);
  ASSERT_TRUE(pass(kT0));
  const std::string message = engine_->active_alarms().at(0).message;
  rules_[0].name = "出口压力过高";
  rules_[0].severity = model::AlarmSeverity::kCritical;
  rules_[0].group = "设备";
  // 81 is still above 79, so the alarm stays active and is updated in place, not recovered and
  // raised again.
  rules_[0].threshold = 79;
  rules_[0].device_name = "2#泵";
  statements_ = 0;
  ASSERT_TRUE(pass(kT0 + 1000));
  // All five changed fields go out in a single statement. The next pass finds nothing different
  // and issues none.
  EXPECT_EQ(statements_, 1);
  statements_ = 0;
  ASSERT_TRUE(pass(kT0 + 2000));
  EXPECT_EQ(statements_, 0);
  const auto stored = stored_active();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].rule_name, "出口压力过高");
  EXPECT_EQ(stored[0].severity, model::AlarmSeverity::kCritical);
  EXPECT_EQ(stored[0].group, "设备");
  EXPECT_EQ(stored[0].limit_value, 79);
  EXPECT_EQ(stored[0].device_name, "2#泵");
  // The text of the message stays as it was at the raise, with the old rule name, device and
  // limit.
  EXPECT_EQ(stored[0].message, message);
  EXPECT_EQ(engine_->active_alarms().at(0), stored[0]);
}

TEST_F(EngineTest, ShelveEndingNowIsDroppedAndTheRuleEvaluatedInThatPass) {
  set(81.0);
  ASSERT_TRUE(engine_->shelve(rules_[0], 1, "", "", kT0));
  // The shelve covers kT0 up to but not including kT0 + 60,000 ms. This pass is in its last
  // millisecond, so the high value raises nothing.
  ASSERT_TRUE(pass(kT0 + kMinute - 1));
  EXPECT_TRUE(engine_->active_alarms().empty());
  ASSERT_TRUE(pass(kT0 + kMinute));
  EXPECT_EQ(engine_->active_alarms().size(), 1u);
  EXPECT_TRUE(engine_->store().load_shelves()->empty());
}

TEST_F(EngineTest, RemindersFollowTheCooldownAndRestartAfterALoad) {
  // The store has to be a file, because this test reopens it further down to see what a restart
  // does.
  open_engine(dir_ / "alarms.sqlite");
  rules_[0].notify_after_min = 5;
  rules_[0].notify_cooldown_min = 0;  // acts as one minute
  set(81.0);
  ASSERT_TRUE(pass(kT0));
  // Gives the time of the last reminder, or "-" if none was due, and checks at each call that the
  // stored row equals the alarm in memory.
  const auto notified = [&] {
    const ActiveAlarm a = engine_->active_alarms().at(0);
    EXPECT_EQ(stored_active().at(0), a);
    return a.notify_due ? a.notified_at : std::string("-");
  };
  // The first reminder is due 5 × 60,000 = 300,000 ms after the raise; this pass is one
  // millisecond early.
  ASSERT_TRUE(pass(kT0 + 5 * kMinute - 1));
  EXPECT_EQ(notified(), "-");
  ASSERT_TRUE(pass(kT0 + 5 * kMinute));
  EXPECT_EQ(notified(), "2026-01-01 08:05:00");
  statements_ = 0;
  // One millisecond short of the one-minute cooldown: no new reminder and no write.
  ASSERT_TRUE(pass(kT0 + 5 * kMinute + 59'999));
  EXPECT_EQ(statements_, 0);
  ASSERT_TRUE(pass(kT0 + 6 * kMinute));
  EXPECT_EQ(notified(), "2026-01-01 08:06:00");
  open_engine(dir_ / "alarms.sqlite");
  ASSERT_TRUE(pass(kT0 + 6 * kMinute + 10'000));
  // The cooldown does not survive a load. The alarm is older than five minutes, so the first pass
  // reminds again, just 10 s after the last time.
  EXPECT_EQ(notified(), "2026-01-01 08:06:10");
}

TEST_F(EngineTest, FirstPassPurgesHistoryOlderThan180DaysThenHourly) {
  open_engine(dir_ / "alarms.sqlite");
  // Writes straight into the store, past the engine's own bookkeeping. The engine is reopened
  // after the three calls so that its count includes them.
  const auto add = [&](std::string id, std::int64_t at) {
    ASSERT_TRUE(engine_->store().move_to_history(fixtures::history_record(std::move(id), "r"), at));
  };
  add("old1", kT0 - 181 * kDay);
  // One millisecond past the limit. A record exactly 180 days old, like the next one, is still
  // kept.
  add("old2", kT0 - 180 * kDay - 1);
  add("kept", kT0 - 180 * kDay);
  open_engine(dir_ / "alarms.sqlite");
  EXPECT_EQ(engine_->history_count(), 3u);
  // Without rules the passes write no alarms, so the statements counted below belong to the purge.
  rules_.clear();
  ASSERT_TRUE(pass(kT0));
  EXPECT_EQ(engine_->history_count(), 1u);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].id, "kept");
  statements_ = 0;
  ASSERT_TRUE(pass(kT0 + 3'599'999));
  EXPECT_EQ(statements_, 0);
  // A full hour after the first purge the next one runs. "kept" is now 180 days and one hour old,
  // so this single statement removes it.
  ASSERT_TRUE(pass(kT0 + 3'600'000));
  EXPECT_EQ(statements_, 1);
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(engine_->history_count(), 0u);
}

TEST_F(EngineTest, AFailedRefreshIsWrittenInTheNextPass) {
  set(81.0);
  ASSERT_TRUE(pass(kT0));
  set(85.0);
  faulty_->fail_upserts = 1;
  EXPECT_FALSE(pass(kT0 + 1000));
  // Memory follows the live value even though the write failed; the store is behind until a later
  // pass succeeds.
  EXPECT_EQ(engine_->active_alarms().at(0).current_value, 85);
  EXPECT_EQ(stored_active().at(0).current_value, 81);
  ASSERT_TRUE(pass(kT0 + 2000));  // nothing changed since, but the file is behind
  EXPECT_EQ(stored_active().at(0).current_value, 85);
  // Compares the write count across one more pass: once the store has caught up, the row is not
  // written again.
  const int writes = faulty_->writes;
  ASSERT_TRUE(pass(kT0 + 3000));
  EXPECT_EQ(faulty_->writes, writes);
}

TEST_F(EngineTest, AFailedRaiseStaysPendingAndAFailedRecoveryStaysActive) {
  rules_[0].delay_sec = 5;
  set(81.0);
  ASSERT_TRUE(pass(kT0));
  faulty_->fail_upserts = 1;
  // The 5 s delay is over, but an alarm that could not be stored must not be shown as active. It
  // goes back to waiting with its original start.
  EXPECT_FALSE(pass(kT0 + 5000));
  EXPECT_TRUE(engine_->active_alarms().empty());
  ASSERT_TRUE(pass(kT0 + 5001));  // the delay still counts from the first pass
  ASSERT_EQ(engine_->active_alarms().size(), 1u);
  set(50.0);
  faulty_->fail_moves = 1;
  // The row could not be moved to history, so the alarm stays active and the next pass tries the
  // same recovery again.
  EXPECT_FALSE(pass(kT0 + 6000));
  EXPECT_EQ(engine_->active_alarms().size(), 1u);
  ASSERT_TRUE(pass(kT0 + 7000));
  EXPECT_TRUE(engine_->active_alarms().empty());
  EXPECT_TRUE(stored_active().empty());
}

TEST_F(EngineTest, SteadyPassOverFiveThousandRulesIssuesNoStatement) {
  rules_.clear();
  tags_.clear();
  for (int i = 0; i < 10'000; ++i) {
    model::TagDef t;
    t.name = fmt::format("Line.Tag{:05}", i);
    t.unit = "kPa";
    tags_.push_back(t);
    // Rule i reads tag 2i, and tags whose index divides by 4 are high. Rule 0 reads tag 0 at 90
    // and rises, rule 1 reads tag 2 at 10 and does not, so half of the 5,000 rules are active.
    values_.insert_or_assign(t.name, sample(i % 4 == 0 ? 90.0 : 10.0));
  }
  for (int i = 0; i < 5'000; ++i) {
    model::AlarmRule r = high_rule(fmt::format("r{:05}", i), fmt::format("Line.Tag{:05}", i * 2));
    r.device_unit_id = fmt::format("u{}", i % 50);
    // Reminders are switched on but are due after ten minutes. The two later passes come within 2
    // s, so they must not cause a write.
    r.notify_after_min = 10;
    rules_.push_back(std::move(r));
  }
  for (int u = 0; u < 50; ++u) statuses_.insert_or_assign(fmt::format("s1/u{}", u), model::DeviceStatus::kRun);
  ASSERT_TRUE(pass(kT0));
  EXPECT_EQ(engine_->active_alarms().size(), 2'500u);
  statements_ = 0;
  ASSERT_TRUE(pass(kT0 + 1000));
  ASSERT_TRUE(pass(kT0 + 2000));
  EXPECT_EQ(statements_, 0);
}

TEST_F(EngineTest, ARaiseReplacesARowThatLoadCouldNotRead) {
  open_engine(dir_ / "alarms.sqlite");
  set(81.0);
  ASSERT_TRUE(pass(kT0));
  set(50.0);
  ASSERT_TRUE(pass(kT0 + 1000));
  set(81.0);
  ASSERT_TRUE(pass(kT0 + 2000));
  // Closes the engine's store before the file is edited through another connection.
  engine_.reset();
  // SQLite keeps 1.5 as a real number even in an integer column, which makes the row unreadable as
  // an alarm time.
  RawDb(dir_ / "alarms.sqlite").exec("UPDATE alarm_active SET triggered_at_ms = 1.5, message = 'stale'");
  open_engine(dir_ / "alarms.sqlite");  // the row is skipped, the file stays in use
  EXPECT_TRUE(engine_->active_alarms().empty());
  ASSERT_TRUE(pass(kT0 + 3000));
  const auto loaded = engine_->store().load_active();
  ASSERT_TRUE(loaded);
  // The new alarm took the place of the damaged row for the same rule. Had the old row remained,
  // this load would skip it again.
  EXPECT_TRUE(loaded->skipped_rule_ids.empty());
  ASSERT_EQ(loaded->alarms.size(), 1u);
  EXPECT_EQ(loaded->alarms[0], engine_->active_alarms().at(0));
  EXPECT_EQ(loaded->alarms[0].triggered_at_ms, kT0 + 3000);
  // This is the recovery at kT0 + 1000. The unreadable row was overwritten without becoming a
  // history record.
  EXPECT_EQ(history().size(), 1u);
}

// Three rules on tags A, B and C, all on the file: r1 raises after a delay,
// r2 stays active with a moving value, r3 recovers; the pass that does all
// three loses its transaction.
class PassTransactionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    prepare("alarms.sqlite");
  }
  // A fresh file `name`, after the first pass.
  void prepare(const std::string& name) {
    path_ = dir_ / name;
    open_engine(path_);
    rules_ = {high_rule("r1", "A"), high_rule("r2", "B"), high_rule("r3", "C")};
    rules_[0].delay_sec = 5;
    values_ = {{"A", sample(90.0)}, {"B", sample(90.0)}, {"C", sample(90.0)}};
    ASSERT_TRUE(pass(kT0));  // r2 and r3 raised, r1 pending
    // Prepared for the pass at kT0 + 5000: r2 moves from 90 to 91 and r3 falls below its limit,
    // just as r1's 5 s delay ends.
    values_["B"] = sample(91.0);
    values_["C"] = sample(50.0);
  }
  // The history count and the active alarms by rule and id, as the engine
  // answers and as the file holds them.
  std::string memory() {
    // Both this text and that of file() list alarms in the fixed order r1, r2, r3, so the two
    // strings can be compared directly. Including the alarm id tells a kept alarm from one raised
    // anew.
    std::string out = fmt::format("history {}", engine_->history_count());
    for (const std::string_view id : {"r1", "r2", "r3"}) {
      for (const ActiveAlarm& a : engine_->active_alarms()) {
        if (a.rule_id == id) out += fmt::format(" {} {}", a.rule_id, a.id);
      }
    }
    return out;
  }
  std::string file() {
    // Opens a second store on the same path, so it sees what was committed and not what the
    // engine's own connection may hold.
    auto store = open_alarm_store(path_);
    EXPECT_TRUE(store);
    std::string out = fmt::format("history {}", (*store)->count_history().value());
    const auto stored = (*store)->load_active().value().alarms;
    for (const std::string_view id : {"r1", "r2", "r3"}) {
      for (const ActiveAlarm& a : stored) {
        if (a.rule_id == id) out += fmt::format(" {} {}", a.rule_id, a.id);
      }
    }
    return out;
  }
  double stored_value(std::string_view rule_id) {
    for (const ActiveAlarm& a : stored_active()) {
      if (a.rule_id == rule_id) return a.current_value;
    }
    // No reading in these tests is negative, so -1 stands out as a missing row.
    return -1;
  }

  std::filesystem::path path_;
};

TEST_F(PassTransactionTest, ALostTransactionLeavesMemoryAsTheFileShows) {
  struct Case {
    const char* name;
    std::function<void(FaultyStore&)> lose;
  };
  const Case cases[] = {
      {"the commit fails", [](FaultyStore& f) { f.fail_commits = 1; }},
      {"the last write fails and ends the transaction",
       [](FaultyStore& f) {
         f.fail_moves = 1;
         f.failures_end_batch = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index of the case names the file, 0.sqlite and then 1.sqlite, so each case starts with
    // an empty one.
    prepare(fmt::format("{}.sqlite", &c - cases));
    const std::string before = memory();
    ASSERT_EQ(before, file());
    c.lose(*faulty_);
    EXPECT_FALSE(pass(kT0 + 5000));
    // The move counter is used up by then, but this flag would stay set and is cleared before the
    // retry.
    faulty_->failures_end_batch = false;
    // Nothing of the lost pass may remain: r1 is not active, r3 still is, and the history count is
    // unchanged.
    EXPECT_EQ(memory(), before);
    EXPECT_EQ(memory(), file());
    EXPECT_EQ(stored_value("r2"), 90);

    ASSERT_TRUE(pass(kT0 + 5001));  // r1's delay still counts from the first pass
    // The retry does all three jobs: r1 rises, r2 stays and r3 moves to history.
    EXPECT_EQ(engine_->active_alarms().size(), 2u);
    EXPECT_EQ(engine_->history_count(), 1u);
    EXPECT_EQ(memory(), file());
    EXPECT_EQ(stored_value("r2"), 91);  // the refresh lost with the transaction is written again
  }
}

TEST_F(PassTransactionTest, AFailedRecoveryInsideThePassUndoesOnlyItself) {
  // The fault strikes at the SQL statement, below the store wrapper, so the real store has to undo
  // the half-done recovery itself.
  core::set_step_fault([](std::string_view sql) { return sql.starts_with("INSERT INTO alarm_history"); });
  EXPECT_FALSE(pass(kT0 + 5000));
  // The hook is global and must be removed, or history inserts would go on failing in later passes
  // and tests.
  core::set_step_fault(nullptr);
  EXPECT_EQ(engine_->active_alarms().size(), 3u);  // r1 raised, r3 still active
  EXPECT_EQ(memory(), file());
  // The pass reports a failure, yet the refresh of r2 made in the same transaction is committed.
  EXPECT_EQ(stored_value("r2"), 91);
  ASSERT_TRUE(pass(kT0 + 6000));
  EXPECT_EQ(engine_->history_count(), 1u);
  EXPECT_EQ(memory(), file());
}

TEST_F(EngineTest, TheSharedListIsKeptUntilAnAlarmChanges) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<bool(const std::vector<ActiveAlarm>&)> shows;
  };
  const Case cases[] = {
      {"a value moving within the tolerance",
       [&] {
         set(81.0 + 1e-13);
         // Doubles near 81 lie about 1.4e-14 apart, so 81.0 + 1e-13 is a different number. The
         // list has to show it exactly, however small the move.
         ASSERT_TRUE(pass(kT0 + 2000));
       },
       [](const auto& l) { return l.size() == 1 && l[0].current_value == 81.0 + 1e-13; }},
      {"a value moving",
       [&] {
         set(85.0);
         ASSERT_TRUE(pass(kT0 + 2000));
       },
       [](const auto& l) { return l.size() == 1 && l[0].current_value == 85.0; }},
      {"an acknowledgement", [&] { ASSERT_TRUE(engine_->acknowledge("r1", "张三", "", kT0 + 2000)); },
       [](const auto& l) { return l.size() == 1 && l[0].acknowledged; }},
      {"a recovery",
       [&] {
         set(50.0);
         ASSERT_TRUE(pass(kT0 + 2000));
       },
       [](const auto& l) { return l.empty(); }},
      {"a shelve", [&] { ASSERT_TRUE(engine_->shelve(rules_[0], 5, "", "", kT0 + 2000)); },
       [](const auto& l) { return l.empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_engine();
    set(81.0);
    ASSERT_TRUE(pass(kT0));
    const auto kept = engine_->shared_active_alarms();
    ASSERT_TRUE(pass(kT0 + 1000));
    // Compares pointers, not contents: a pass that changes nothing must hand out the very same
    // list.
    EXPECT_EQ(engine_->shared_active_alarms(), kept);
    c.change();
    EXPECT_TRUE(c.shows(*engine_->shared_active_alarms()));
    // The shared list and the plain copy must agree after each kind of change, so a new way of
    // changing alarms must also renew the shared list.
    EXPECT_EQ(*engine_->shared_active_alarms(), engine_->active_alarms());
    EXPECT_EQ(kept->at(0).current_value, 81.0);  // a list handed out stays as it was
  }
}

}  // namespace
}  // namespace vexa::alarm::engine
