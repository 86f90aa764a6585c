/*
 * Exercises what an operator does to a running engine: acknowledging, shelving, unshelving and
 * reading the list of active alarms. The fixture starts each test with two active alarms, r1 on
 * tag T and r2 on tag T2, both raised at kT0. Tests then call the engine directly and compare its
 * memory with the rows in the store. Setting a failure counter on the wrapped store before a call
 * shows that memory and store still agree after a lost write.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "vexa-alarm/tests/engine_fixture.hpp"

namespace vexa::alarm::engine {
namespace {

using fixtures::EngineTest;
using fixtures::high_rule;
using fixtures::kMinute;
using fixtures::kT0;

class EngineOpsTest : public EngineTest {
 protected:
  // The base class must open the engine first. Both values are 81 against a limit of 80 and the
  // rules have no delay, so a single pass raises both alarms.
  void SetUp() override {
    EngineTest::SetUp();
    rules_ = {high_rule("r1"), high_rule("r2")};
    rules_[1].tag = "T2";
    set(81.0);
    values_.insert_or_assign("T2", fixtures::sample(81.0));
    ASSERT_TRUE(pass(kT0));
  }
  std::string alarm_id(std::string_view rule_id) {
    for (const ActiveAlarm& a : engine_->active_alarms()) {
      if (a.rule_id == rule_id) return a.id;
    }
    return {};
  }
};

TEST_F(EngineOpsTest, AcknowledgeByRuleOrAlarmIdKeepsTheFirstAcknowledgement) {
  auto by_rule = engine_->acknowledge("r1", " \u3000", "  已通知维修  ", kT0 + 1000);
  ASSERT_TRUE(by_rule) << by_rule.error().full();
  EXPECT_TRUE(by_rule->acknowledged);
  EXPECT_EQ(by_rule->ack_by, "值班员");
  EXPECT_EQ(by_rule->ack_note, "已通知维修");
  EXPECT_EQ(by_rule->ack_at, "2026-01-01 08:00:01");
  // The alarm id finds the same alarm as the rule id did. The second name and time are ignored and
  // the first record comes back unchanged.
  auto again = engine_->acknowledge(by_rule->id, "张三", "", kT0 + 5000);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *by_rule);

  auto by_id = engine_->acknowledge(alarm_id("r2"), "李四", "", kT0 + 2000);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->rule_id, "r2");
  EXPECT_EQ(by_id->ack_by, "李四");
  EXPECT_EQ(by_id->ack_note, "");
  for (const ActiveAlarm& a : stored_active()) EXPECT_TRUE(a.acknowledged) << a.rule_id;

  auto unknown = engine_->acknowledge("nope", "", "", kT0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "找不到活动报警：nope");
  EXPECT_EQ(unknown.error().kind(), core::ErrorKind::kNotFound);
}

TEST_F(EngineOpsTest, AFailedAcknowledgementLeavesMemoryAsTheFile) {
  faulty_->fail_upserts = 1;
  const auto failed = engine_->acknowledge("r1", "张三", "x", kT0 + 1000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::kInternal);
  // The acknowledgement must not show in memory when its row was not written, or a restart would
  // bring the alarm back as unacknowledged.
  for (const ActiveAlarm& a : engine_->active_alarms()) EXPECT_FALSE(a.acknowledged);
  auto retried = engine_->acknowledge("r1", "张三", "x", kT0 + 2000);
  ASSERT_TRUE(retried);
  // The time is that of the retry, so the failed attempt left nothing behind.
  EXPECT_EQ(retried->ack_at, "2026-01-01 08:00:02");
  for (const ActiveAlarm& a : stored_active()) EXPECT_EQ(a.acknowledged, a.rule_id == "r1") << a.rule_id;
}

TEST_F(EngineOpsTest, AcknowledgeAllCountsAndStopsAtAFailedWrite) {
  faulty_->fail_upserts = 1;
  EXPECT_FALSE(engine_->acknowledge_all("", "", kT0 + 1000));
  const auto memory = engine_->active_alarms();
  const auto file = stored_active();
  // The test does not assume which alarm was written before the failure; it asks that memory and
  // store agree rule by rule. Rows are matched by rule id because the two lists may be ordered
  // differently.
  for (std::size_t i = 0; i < memory.size(); ++i) {
    const auto stored = std::ranges::find(file, memory[i].rule_id, &ActiveAlarm::rule_id);
    EXPECT_EQ(memory[i].acknowledged, stored->acknowledged) << memory[i].rule_id;
  }
  auto all = engine_->acknowledge_all("", "", kT0 + 2000);
  ASSERT_TRUE(all);
  EXPECT_GE(*all, 1u);
  statements_ = 0;
  // With nothing left to acknowledge the count is 0 and the store is not touched.
  EXPECT_EQ(engine_->acknowledge_all("", "", kT0 + 3000).value(), 0u);
  EXPECT_EQ(statements_, 0);
  for (const ActiveAlarm& a : stored_active()) EXPECT_TRUE(a.acknowledged);
}

TEST_F(EngineOpsTest, ShelveLengthIsOneMinuteToSevenDays) {
  // These lie just outside the range of 1 to 10080 minutes. A refusal must come before any effect,
  // so both alarms stay active and no shelve appears.
  for (std::uint32_t minutes : {0u, 10081u}) {
    const auto refused = engine_->shelve(rules_[0], minutes, "", "", kT0);
    ASSERT_FALSE(refused) << minutes;
    EXPECT_EQ(refused.error().message(), "屏蔽时长需在 1 分钟至 7 天（10080 分钟）之间");
    EXPECT_EQ(refused.error().kind(), core::ErrorKind::kInvalid);
  }
  EXPECT_EQ(engine_->active_alarms().size(), 2u);
  EXPECT_TRUE(engine_->active_shelves(kT0).empty());
  for (std::uint32_t minutes : {1u, 10080u}) {
    const auto shelved = engine_->shelve(rules_[0], minutes, "", "", kT0);
    ASSERT_TRUE(shelved) << minutes;
    EXPECT_EQ(shelved->expires_at_ms, kT0 + minutes * kMinute);
  }
  // The second shelve replaced the first: 10080 minutes is 604,800,000 ms, which moves the end
  // from January 1 to January 8 at the same hour.
  EXPECT_EQ(engine_->active_shelves(kT0).at(0).expires_at, "2026-01-08 08:00:00");
}

TEST_F(EngineOpsTest, ShelvingAnActiveRuleRecoversItAsShelved) {
  const auto shelved = engine_->shelve(rules_[0], 30, " 王五 ", " 检修 ", kT0 + 90'000);
  ASSERT_TRUE(shelved);
  EXPECT_EQ(shelved->shelved_by, "王五");
  EXPECT_EQ(shelved->reason, "检修");
  EXPECT_EQ(shelved->rule_name, "出口压力高");
  const auto h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].rule_id, "r1");
  EXPECT_EQ(h[0].recover_reason, "shelved");
  // The recovery comes from the operator and not from a reading, so the history row has no
  // recovery value.
  EXPECT_EQ(h[0].recover_value, std::nullopt);
  EXPECT_EQ(h[0].recovered_at, shelved->shelved_at);
  // The alarm rose at kT0 and the shelve came 90,000 ms later: 90 s, 1.5 min or 0.025 h.
  EXPECT_EQ(h[0].duration_sec, 90);
  EXPECT_EQ(h[0].duration_min, 1.5);
  EXPECT_EQ(h[0].duration_hour, 0.025);
  ASSERT_TRUE(pass(kT0 + 100'000));  // shelved: no new alarm while the value stays high
  EXPECT_EQ(engine_->active_alarms().size(), 1u);
}

TEST_F(EngineOpsTest, ReshelvingReplacesTheEndEarlierOrLater) {
  ASSERT_TRUE(engine_->shelve(rules_[0], 60, "", "", kT0));
  ASSERT_TRUE(engine_->shelve(rules_[0], 5, "", "", kT0 + kMinute));
  const auto shelves = engine_->active_shelves(kT0 + kMinute);
  ASSERT_EQ(shelves.size(), 1u);
  // The new length counts from the second call, 1 + 5 = 6 minutes after kT0. The earlier end at 60
  // minutes is not kept, even though it was later.
  EXPECT_EQ(shelves[0].expires_at_ms, kT0 + 6 * kMinute);
  EXPECT_EQ(engine_->store().load_shelves().value(), shelves);
  EXPECT_TRUE(engine_->active_shelves(kT0 + 6 * kMinute).empty());  // over at its end, before any pass
}

TEST_F(EngineOpsTest, UnshelveDeletesTheRowBeforeForgettingTheShelve) {
  ASSERT_TRUE(engine_->shelve(rules_[0], 60, "", "", kT0));
  faulty_->fail_shelve_writes = 1;
  EXPECT_FALSE(engine_->unshelve("r1"));
  // If memory forgot the shelve while its row survived, the shelve would come back at the next
  // load.
  EXPECT_EQ(engine_->active_shelves(kT0).size(), 1u);
  EXPECT_EQ(engine_->unshelve("r1").value(), true);
  EXPECT_TRUE(engine_->store().load_shelves()->empty());
  statements_ = 0;
  EXPECT_EQ(engine_->unshelve("r1").value(), false);
  EXPECT_EQ(statements_, 1);  // the delete still runs
}

TEST_F(EngineOpsTest, AFailedShelveWriteChangesNothing) {
  faulty_->fail_shelve_writes = 1;
  EXPECT_FALSE(engine_->shelve(rules_[0], 60, "", "", kT0));
  EXPECT_TRUE(engine_->active_shelves(kT0).empty());
  // Recovering r1 without a stored shelve would be wrong, so a failed write leaves both alarms
  // active.
  EXPECT_EQ(engine_->active_alarms().size(), 2u);
}

TEST_F(EngineOpsTest, ActiveAlarmsBySeverityThenNewest) {
  // The alarms of r1 and r2 leave the list in the next pass because their rules are gone.
  rules_ = {high_rule("crit_old"), high_rule("high_old"), high_rule("high_new"), high_rule("low_new")};
  rules_[0].severity = model::AlarmSeverity::kCritical;
  rules_[3].severity = model::AlarmSeverity::kLow;
  // The delayed rules start waiting at kT0 + 500 and rise at kT0 + 1500, a second after the other
  // two. low_new is thus among the newest yet sorts last, since severity outranks time.
  rules_[2].delay_sec = 1;
  rules_[3].delay_sec = 1;
  ASSERT_TRUE(pass(kT0 + 500));
  ASSERT_TRUE(pass(kT0 + 1500));
  std::vector<std::string> order;
  for (const ActiveAlarm& a : engine_->active_alarms()) order.push_back(a.rule_id);
  EXPECT_EQ(order, (std::vector<std::string>{"crit_old", "high_new", "high_old", "low_new"}));
}

// A list that a caller still holds stays as it was made while the alarms
// move on; each new list shows the alarms as they are, also when it is
// written into the vector of one that nobody holds any more, which it is.
TEST_F(EngineOpsTest, AHeldListOfActiveAlarmsStaysAsItWasMade) {
  // Sorted by rule id, so the comparisons below do not depend on the order of the engine's list.
  const auto values_of = [](const std::vector<ActiveAlarm>& list) {
    std::vector<std::pair<std::string, double>> out;
    for (const ActiveAlarm& a : list) out.emplace_back(a.rule_id, a.current_value);
    std::sort(out.begin(), out.end());
    return out;
  };
  using Values = std::vector<std::pair<std::string, double>>;
  // Holding this pointer to the end of the test keeps the engine from writing into that vector.
  const auto held = engine_->shared_active_alarms();
  const Values before = values_of(*held);
  ASSERT_EQ(before, (Values{{"r1", 81.0}, {"r2", 81.0}}));

  set(85.0);
  ASSERT_TRUE(pass(kT0 + 1000));
  auto moved = engine_->shared_active_alarms();
  EXPECT_NE(moved.get(), held.get());
  EXPECT_EQ(values_of(*held), before);
  EXPECT_EQ(values_of(*moved), (Values{{"r1", 85.0}, {"r2", 81.0}}));

  // Nobody holds the last list: the next is written into its vector, here
  // with one alarm fewer.
  const ActiveAlarm* last = moved->data();
  const auto* last_vector = moved.get();
  // Gives up the last pointer outside the engine. The two raw addresses taken before it are used
  // just for comparison.
  moved.reset();
  set(10.0);
  ASSERT_TRUE(pass(kT0 + 2000));
  const auto fewer = engine_->shared_active_alarms();
  EXPECT_EQ(fewer.get(), last_vector);
  // One alarm fits in the room that held two, so the buffer stays in place as well as the vector
  // object.
  EXPECT_EQ(fewer->data(), last);
  EXPECT_EQ(values_of(*fewer), (Values{{"r2", 81.0}}));
  EXPECT_EQ(*fewer, engine_->active_alarms());
  EXPECT_EQ(values_of(*held), before);
}

}  // namespace
}  // namespace vexa::alarm::engine
