#include "vexa-server/src/notify/decide.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexa::server::notify {
namespace {

using alarm::engine::ActiveAlarm;

ActiveAlarm alarm_of(std::string id, model::AlarmSeverity severity = model::AlarmSeverity::kHigh,
                     std::string group = "工艺越限") {
  ActiveAlarm a;
  a.id = id;
  a.rule_id = "rule-" + id;
  a.rule_name = "1号炉温度高";
  a.tag = "TT101";
  a.severity = severity;
  a.group = std::move(group);
  a.current_value = 86.5;
  a.limit_value = 80;
  a.unit = "℃";
  a.device_name = "1号炉";
  a.triggered_at = "2026-12-30 08:00:00";
  return a;
}

std::vector<std::string> words(const std::vector<AlarmEvent>& events) {
  std::vector<std::string> out;
  for (const AlarmEvent& e : events) out.push_back(e.event + ":" + e.alarm.id);
  return out;
}

TEST(NotifyAlarmEvents, FollowWhatTheEngineChanged) {
  ActiveAlarm a = alarm_of("a");
  ActiveAlarm b = alarm_of("b");
  ActiveAlarm reminded = a;
  reminded.notify_due = true;
  reminded.notified_at = "2026-12-30 08:01:00";
  ActiveAlarm reminded_again = reminded;
  reminded_again.notified_at = "2026-12-30 08:31:00";
  ActiveAlarm acked = b;
  acked.acknowledged = true;
  acked.ack_by = "张工";
  ActiveAlarm refreshed = a;
  refreshed.current_value = 90;  // a new value is no event

  struct Case {
    const char* name;
    std::vector<ActiveAlarm> before, after;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"raised", {}, {a, b}, {"raised:a", "raised:b"}},
      {"recovered", {a, b}, {b}, {"recovered:a"}},
      {"reminder", {a}, {reminded}, {"reminder:a"}},
      {"same reminder once", {reminded}, {reminded}, {}},
      {"next reminder", {reminded}, {reminded_again}, {"reminder:a"}},
      {"acknowledged", {b}, {acked}, {"acknowledged:b"}},
      {"refresh", {a}, {refreshed}, {}},
      // The engine gave the rule a new alarm: the old one recovered.
      {"new id", {a}, {alarm_of("a2")}, {"raised:a2", "recovered:a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(words(alarm_events(c.before, c.after)), c.events) << c.name;
}

Route route_to(std::vector<std::string> channels) {
  Route r;
  r.id = "r";
  r.channels = std::move(channels);
  r.events = {"raised", "reminder", "recovered", "acknowledged"};
  return r;
}

TEST(NotifyRouteFilter, TakesWhatItsMembersName) {
  const LocalClock monday_noon{1, 12 * 60};
  const LocalClock sunday_night{7, 23 * 60};
  struct Case {
    const char* name;
    Route route;
    ActiveAlarm alarm;
    LocalClock at;
    bool takes;
  };
  Route severe = route_to({"c"});
  severe.min_severity = "critical";
  Route grouped = route_to({"c"});
  grouped.groups = {"设备故障"};
  Route ruled = route_to({"c"});
  ruled.rule_ids = {"rule-x"};
  Route device = route_to({"c"});
  device.devices = {"2号炉"};
  Route office = route_to({"c"});
  office.windows = {Window{{1, 2, 3, 4, 5}, "08:00", "18:00", "critical"}};
  Route night = route_to({"c"});
  night.windows = {Window{{7}, "22:00", "06:00", "critical"}};
  const std::vector<Case> cases = {
      {"all", route_to({"c"}), alarm_of("a", model::AlarmSeverity::kLow), monday_noon, true},
      {"below severity", severe, alarm_of("a", model::AlarmSeverity::kHigh), monday_noon, false},
      {"at severity", severe, alarm_of("a", model::AlarmSeverity::kCritical), monday_noon, true},
      {"other group", grouped, alarm_of("a"), monday_noon, false},
      {"listed group", grouped, alarm_of("a", model::AlarmSeverity::kHigh, "设备故障"), monday_noon, true},
      {"other rule", ruled, alarm_of("a"), monday_noon, false},
      {"other device", device, alarm_of("a"), monday_noon, false},
      {"in window", office, alarm_of("a"), monday_noon, true},
      {"outside window", office, alarm_of("a"), sunday_night, false},
      {"outside but critical", office, alarm_of("a", model::AlarmSeverity::kCritical), sunday_night, true},
      {"window end excluded", office, alarm_of("a"), LocalClock{1, 18 * 60}, false},
      {"past midnight evening", night, alarm_of("a"), sunday_night, true},
      {"past midnight morning", night, alarm_of("a"), LocalClock{1, 5 * 60}, true},
      {"past midnight other morning", night, alarm_of("a"), LocalClock{2, 5 * 60}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(route_takes(c.route, c.alarm, c.at), c.takes) << c.name;
}

TEST(NotifyMessage, SaysWhatHappenedInChinese) {
  ActiveAlarm a = alarm_of("a");
  a.acknowledged = true;
  a.ack_by = "张工";
  const NewMessage m = make_message(route_to({"mail"}), "mail", AlarmEvent{"acknowledged", a},
                                    MessageContext{"srv", "炉区", "http://srv:8620/alarms"});
  EXPECT_EQ(m.title, "【已确认】高级报警：1号炉温度高");
  EXPECT_EQ(m.text,
            "【已确认】1号炉温度高\n级别：高\n点位：TT101\n数值：86.5℃（限值 80℃）\n设备：1号炉\n时间：2026-12-30 "
            "08:00:00\n确认人：张工\n查看：http://srv:8620/alarms");
  EXPECT_NE(m.body.find(R"("event":"acknowledged")"), std::string::npos) << m.body;
  EXPECT_NE(m.body.find(R"("project":"炉区")"), std::string::npos) << m.body;
  EXPECT_NE(m.body.find(R"("ack_by":"张工")"), std::string::npos) << m.body;
}

constexpr std::int64_t kT0 = 1'800'000'000'000;  // on a minute boundary

TEST(NotifyDecider, ADelayedRaiseIsSentOnlyForAnAlarmStillActive) {
  Settings s;
  Route r = route_to({"hook"});
  r.delay_sec = 30;
  s.routes = {r};
  Decider d;
  const MessageContext ctx;
  const ActiveAlarm brief = alarm_of("brief");
  const ActiveAlarm lasting = alarm_of("lasting");
  EXPECT_TRUE(d.decide(s, {{"raised", brief}, {"raised", lasting}}, {brief, lasting}, kT0, ctx).empty());
  // The brief one recovers within the delay: neither its raise nor its
  // recovery goes out.
  EXPECT_TRUE(d.decide(s, {{"recovered", brief}}, {lasting}, kT0 + 10'000, ctx).empty());
  EXPECT_TRUE(d.decide(s, {}, {lasting}, kT0 + 29'999, ctx).empty());
  const auto sent = d.decide(s, {}, {lasting}, kT0 + 30'000, ctx);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].alarm_id, "lasting");
  EXPECT_EQ(sent[0].event, "raised");
  EXPECT_TRUE(d.decide(s, {}, {lasting}, kT0 + 60'000, ctx).empty());
  const auto recovered = d.decide(s, {{"recovered", lasting}}, {}, kT0 + 70'000, ctx);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].event, "recovered");
}

TEST(NotifyDecider, AStormBecomesTenMessagesAndOneSummaryAMinute) {
  Settings s;
  s.routes = {route_to({"hook", "robot"})};
  Decider d;
  std::vector<AlarmEvent> storm;
  std::vector<ActiveAlarm> active;
  for (int i = 0; i < 2000; ++i) {
    active.push_back(alarm_of(fmt::format("a{}", i)));
    storm.push_back({"raised", active.back()});
  }
  const auto first = d.decide(s, storm, active, kT0 + 1000, {});
  EXPECT_EQ(first.size(), 20u);  // 10 alarms, each to both channels
  EXPECT_TRUE(d.decide(s, {}, active, kT0 + 59'000, {}).empty());
  const auto next = d.decide(s, {}, active, kT0 + 61'000, {});
  ASSERT_EQ(next.size(), 2u);
  for (const NewMessage& m : next) {
    EXPECT_EQ(m.event, "summary");
    EXPECT_TRUE(m.text.starts_with("另有 1990 条报警")) << m.text;
  }
  EXPECT_TRUE(d.decide(s, {}, active, kT0 + 125'000, {}).empty());
}

}  // namespace
}  // namespace vexa::server::notify
