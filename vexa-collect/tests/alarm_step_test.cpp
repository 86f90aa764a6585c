#include "vexa-collect/src/alarm_step.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-core/src/async_runtime.hpp"

namespace vexa::collect::runtime {
namespace {

using alarm::engine::ActiveAlarm;

// Screen s1: unit u1 with p1 bound to T1 and the untagged p2, unit u2 with
// p3 bound to T2; u1 reads its status from ST.
model::Screen fixture_screen() {
  model::Screen screen =
      testing::make_screen("s1", {testing::make_unit("u1", "run", {{.id = "p1", .tag = "T1"}, {.id = "p2"}}),
                                  testing::make_unit("u2", "run", {{.id = "p3", .tag = " T2 "}})});
  screen.units[0].status_tag = " ST ";
  return screen;
}

// The frame as a builder leaves it: the simulation's warning on the
// untagged p2 and a limit warning on the tagged p1.
ScreenSnapshot fixture_frame() {
  ScreenSnapshot frame;
  frame.tick = 1;
  for (const char* id : {"p1", "p2", "p3"}) frame.points[id].id = id;
  frame.points["p1"].alarm = "low";
  frame.points["p2"].alarm = "high";
  frame.units["u1"] = FrameUnit{.id = "u1", .status = "run"};
  frame.units["u2"] = FrameUnit{.id = "u2", .status = "run"};
  frame.alarms.push_back(FrameAlarm{.point_id = "p2", .owner_id = "u1", .level = "high", .text = "sim"});
  frame.alarms.push_back(FrameAlarm{.point_id = "p1", .owner_id = "u1", .level = "low", .text = "limit"});
  return frame;
}

ActiveAlarm active(std::string rule_id, std::string tag, model::AlarmSeverity severity) {
  ActiveAlarm a;
  a.id = "ALM-" + rule_id;
  a.rule_id = rule_id;
  a.rule_name = "规则" + rule_id;
  a.tag = std::move(tag);
  a.severity = severity;
  a.message = "报警 " + rule_id;
  a.current_value = 90;
  a.limit_value = 80;
  return a;
}

std::vector<std::string> texts(const ScreenSnapshot& frame) {
  std::vector<std::string> out;
  for (const FrameAlarm& a : frame.alarms) out.push_back(a.text);
  return out;
}

TEST(ApplyAlarmsToFrame, MarksPointsEntriesAndUnits) {
  const model::Screen screen = fixture_screen();

  // Two alarms on one tag: the first (most severe) marks the point, both
  // get entries in engine order; the builder's tagged warning is replaced.
  ScreenSnapshot frame = fixture_frame();
  apply_alarms_to_frame(
      screen, frame, {active("a", "T1", model::AlarmSeverity::kHigh), active("b", "T1", model::AlarmSeverity::kLow)});
  EXPECT_EQ(frame.points["p1"].alarm, "high");
  EXPECT_EQ(frame.points["p2"].alarm, "high");  // untagged: the builder's own mark
  EXPECT_EQ(texts(frame), (std::vector<std::string>{"sim", "报警 a", "报警 b"}));
  EXPECT_EQ(frame.alarms[1].point_id, "p1");
  EXPECT_EQ(frame.alarms[1].owner_id, "u1");
  EXPECT_EQ(frame.alarms[1].owner_name, "设备u1");
  EXPECT_EQ(frame.alarms[1].level, "high");
  EXPECT_EQ(frame.alarms[1].label, "规则a");
  EXPECT_TRUE(frame.units["u1"].has_alarm);
  EXPECT_FALSE(frame.units["u2"].has_alarm);

  // A unit-only match: the tag is bound to no point, the device names u2.
  frame = fixture_frame();
  ActiveAlarm unit_only = active("c", "UNBOUND", model::AlarmSeverity::kMedium);
  unit_only.device_screen_id = "s1";
  unit_only.device_unit_id = "u2";
  apply_alarms_to_frame(screen, frame, {unit_only});
  ASSERT_EQ(frame.alarms.size(), 2u);
  EXPECT_EQ(frame.alarms[1].point_id, "UNBOUND");
  EXPECT_EQ(frame.alarms[1].owner_id, "u2");
  EXPECT_EQ(frame.alarms[1].owner_name, "设备u2");
  EXPECT_FALSE(frame.points["p1"].alarm);
  EXPECT_TRUE(frame.units["u2"].has_alarm);
  EXPECT_TRUE(frame.units["u1"].has_alarm);  // the simulation's warning stays u1's

  // The device name wins over the bound point's owner when the unit matches.
  frame = fixture_frame();
  ActiveAlarm named = active("d", "T2", model::AlarmSeverity::kCritical);
  named.device_screen_id = "s1";
  named.device_unit_id = "u1";
  named.device_name = "一号泵";
  apply_alarms_to_frame(screen, frame, {named});
  EXPECT_EQ(frame.alarms[1].point_id, "p3");
  EXPECT_EQ(frame.alarms[1].owner_id, "u1");
  EXPECT_EQ(frame.alarms[1].owner_name, "一号泵");
  EXPECT_EQ(frame.points["p3"].alarm, "critical");

  // Alarms on the screen's tags and on its units, each once and in the
  // engine's order whatever the tags' order on the screen; one that is on
  // a bound tag and names a unit of the screen too is listed once.
  frame = fixture_frame();
  ActiveAlarm both = active("f", "T2", model::AlarmSeverity::kLow);
  both.device_screen_id = "s1";
  both.device_unit_id = "u2";
  ActiveAlarm other_screen = active("g", "T1", model::AlarmSeverity::kLow);
  other_screen.device_screen_id = "s9";
  other_screen.device_unit_id = "u1";
  apply_alarms_to_frame(screen, frame,
                        {unit_only, active("h", "T9", model::AlarmSeverity::kHigh), both,
                         active("i", "T1", model::AlarmSeverity::kMedium), other_screen, named});
  EXPECT_EQ(texts(frame), (std::vector<std::string>{"sim", "报警 c", "报警 f", "报警 i", "报警 g", "报警 d"}));
  EXPECT_EQ(frame.points["p1"].alarm, "medium");
  EXPECT_EQ(frame.points["p3"].alarm, "low");

  // Another screen's alarm on an unbound tag adds nothing.
  frame = fixture_frame();
  ActiveAlarm elsewhere = active("e", "UNBOUND", model::AlarmSeverity::kHigh);
  elsewhere.device_screen_id = "s9";
  elsewhere.device_unit_id = "u2";
  apply_alarms_to_frame(screen, frame, {elsewhere});
  EXPECT_EQ(texts(frame), (std::vector<std::string>{"sim"}));
  EXPECT_FALSE(frame.units["u2"].has_alarm);
}

// A runtime over a fake project holding the fixture screen, the status tag
// ST and T1 in the live cache, and the rule r1 "T1 above 80".
class AlarmPass : public ::testing::Test {
 protected:
  AlarmPass() : project_(std::make_shared<testing::FakeProject>()) {
    rt_ = std::make_shared<Runtime>(dir_.path(), project_);
    model::AlarmRule rule;
    rule.id = "r1";
    rule.name = "T1 高";
    rule.tag = "T1";
    rule.threshold = 80;
    rule.severity = model::AlarmSeverity::kHigh;
    rules_ = {rule};
    model::TagDef st, t1;
    st.name = "ST";
    t1.name = "T1";
    tags_ = {st, t1};
    project_->edit([&](testing::FakeProject& p) {
      p.screens = {fixture_screen()};
      p.tags = tags_;
      p.alarm_rules = rules_;
    });
  }

  void live(std::string name, model::PointValue value, model::Quality quality = model::Quality::kGood) {
    rt_->live.update([&](CollectState& cs) { cs.live[name] = LiveSample{name, value, quality, "12:00:00", {}}; });
  }

  // One pass over the fixture screen with `frame` as the cycle's frame.
  ScreenSnapshot pass(ScreenSnapshot frame, std::optional<std::vector<model::AlarmRule>> rules) {
    const std::vector<std::shared_ptr<const model::Screen>> screens = {
        std::make_shared<const model::Screen>(fixture_screen())};
    std::vector<ScreenSnapshot> frames = {std::move(frame)};
    const CycleFrames cycle{&screens, &frames};
    last_ = async_.block_on(evaluate_alarms(rt_, tags_, std::move(rules), cycle));
    return frames[0];
  }
  // The same over the project snapshot's own screen, as the collection
  // cycle passes it (its marks come from what the snapshot indexed).
  ScreenSnapshot pass_over_snapshot(ScreenSnapshot frame, std::optional<std::vector<model::AlarmRule>> rules) {
    const auto snapshot = rt_->project->snapshot();
    const std::vector<std::shared_ptr<const model::Screen>> screens = *snapshot->screens;
    std::vector<ScreenSnapshot> frames = {std::move(frame)};
    const CycleFrames cycle{&screens, &frames, snapshot};
    last_ = async_.block_on(evaluate_alarms(rt_, tags_, std::move(rules), cycle));
    return frames[0];
  }

  core::AsyncRuntime async_{1, 1};
  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_;
  std::shared_ptr<Runtime> rt_;
  std::vector<model::AlarmRule> rules_;
  std::vector<model::TagDef> tags_;
  AlarmPassResult last_;
};

TEST_F(AlarmPass, StatusTagsSetTheUnitStatusAndHideItsMarks) {
  struct Case {
    const char* name;
    model::PointValue value;
    model::Quality quality;
    std::string frame_status;
    std::string status;
  };
  const Case cases[] = {
      {"0 without a map stops", model::PointValue(0.0), model::Quality::kGood, "run", "stop"},
      {"an offline unit stays offline", model::PointValue(1.0), model::Quality::kGood, "offline", "offline"},
      {"an uncertain value is ignored", model::PointValue(0.0), model::Quality::kUncertain, "run", "run"},
      {"a text that is no word is ignored", model::PointValue("idle"), model::Quality::kGood, "standby", "standby"},
  };
  live("T1", model::PointValue(10.0));
  for (const Case& c : cases) {
    live("ST", c.value, c.quality);
    ScreenSnapshot frame = fixture_frame();
    frame.units["u1"].status = c.frame_status;
    const ScreenSnapshot out = pass(std::move(frame), rules_);
    EXPECT_EQ(out.units.at("u1").status, c.status) << c.name;
    EXPECT_EQ(model::word(last_.device_statuses.at("s1/u1")), c.status) << c.name;
    EXPECT_EQ(rt_->live.latest_frame("s1")->units.at("u1").status, c.status) << c.name;
  }
  // A stopped unit loses its frame alarm marks, the simulation's included.
  live("ST", model::PointValue(0.0));
  const ScreenSnapshot stopped = pass(fixture_frame(), rules_);
  EXPECT_TRUE(stopped.alarms.empty());
  EXPECT_FALSE(stopped.points.at("p1").alarm);
  EXPECT_FALSE(stopped.points.at("p2").alarm);
  EXPECT_FALSE(stopped.units.at("u1").has_alarm);
}

TEST_F(AlarmPass, RaisesMarksAndKeepsMarkingWithoutRules) {
  live("ST", model::PointValue(1.0));
  live("T1", model::PointValue(95.0));
  EXPECT_EQ(active_alarm_count(*rt_), 0u);
  ScreenSnapshot out = pass(fixture_frame(), rules_);
  ASSERT_EQ(last_.active_alarms->size(), 1u);
  EXPECT_EQ(active_alarm_count(*rt_), 1u);
  EXPECT_EQ(last_.values.at("T1").value, model::PointValue(95.0));
  EXPECT_EQ(out.points.at("p1").alarm, "high");
  EXPECT_EQ(texts(out).size(), 2u);
  EXPECT_TRUE(out.units.at("u1").has_alarm);

  // No rules: nothing is evaluated (the value is back), the alarm stays
  // active and marked.
  live("T1", model::PointValue(10.0));
  out = pass(fixture_frame(), std::nullopt);
  EXPECT_EQ(active_alarms(*rt_).size(), 1u);
  EXPECT_EQ(active_alarm_count(*rt_), 1u);
  EXPECT_EQ(out.points.at("p1").alarm, "high");

  out = pass(fixture_frame(), rules_);
  EXPECT_TRUE(active_alarms(*rt_).empty());
  EXPECT_EQ(active_alarm_count(*rt_), 0u);
  EXPECT_FALSE(out.points.at("p1").alarm);
  EXPECT_EQ(alarm_history_total(*rt_), 1u);
}

// The count of active alarms is read without waiting for an engine call in
// progress (a pass writing its alarms), and shows what that call left once
// it has ended.
TEST_F(AlarmPass, TheActiveCountDoesNotWaitForACallInProgress) {
  pass(fixture_frame(), rules_);  // no alarm yet: T1 has no value
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto call = asio::co_spawn(async_.executor(), rt_->alarms.run([&](alarm::engine::AlarmEngine& engine) {
    entered.set_value();
    released.wait();
    return engine.history_count();
  }),
                             asio::use_future);
  entered.get_future().wait();
  auto counted = std::async(std::launch::async, [this] { return active_alarm_count(*rt_); });
  const bool waited = counted.wait_for(std::chrono::seconds(2)) != std::future_status::ready;
  release.set_value();
  EXPECT_FALSE(waited) << "the count waited for the engine call";
  EXPECT_EQ(counted.get(), active_alarms(*rt_).size());
  (void)call.get();
}

TEST_F(AlarmPass, TheSnapshotsOwnScreensAreMarkedAlike) {
  live("ST", model::PointValue(1.0));
  live("T1", model::PointValue(95.0));
  const ScreenSnapshot copied = pass(fixture_frame(), rules_);
  const ScreenSnapshot own = pass_over_snapshot(fixture_frame(), rules_);
  EXPECT_EQ(own.points.at("p1").alarm, "high");
  EXPECT_TRUE(own.units.at("u1").has_alarm);
  EXPECT_EQ(texts(own), texts(copied));
  EXPECT_EQ(own.points, copied.points);
  EXPECT_EQ(own.units, copied.units);
  EXPECT_EQ(*rt_->live.latest_frame("s1"), own) << "the stored frame is the marked one";

  // Back to normal: the rule's marks go, the frame's own stay, as with a copy.
  live("T1", model::PointValue(10.0));
  const ScreenSnapshot cleared = pass_over_snapshot(fixture_frame(), rules_);
  EXPECT_FALSE(cleared.points.at("p1").alarm);
  EXPECT_EQ(*rt_->live.latest_frame("s1"), cleared);
  const ScreenSnapshot cleared_copy = pass(fixture_frame(), rules_);
  EXPECT_EQ(texts(cleared), texts(cleared_copy));
  EXPECT_EQ(cleared.units, cleared_copy.units);
}

TEST_F(AlarmPass, DeviceStatusesOfAFramelessScreenAreTheConfiguredOnes) {
  model::Screen other =
      testing::make_screen("s2", {testing::make_unit("m1", "maint", {}), testing::make_unit("m2", "run", {}),
                                  testing::make_unit("m3", " STOP ", {}), testing::make_unit("m4", "closed", {})});
  project_->edit([&](testing::FakeProject& p) { p.screens.push_back(other); });
  pass(fixture_frame(), rules_);
  EXPECT_EQ(last_.device_statuses.at("s1/u1"), model::DeviceStatus::kRun);
  EXPECT_EQ(last_.device_statuses.at("s2/m1"), model::DeviceStatus::kMaint);
  EXPECT_EQ(last_.device_statuses.at("s2/m2"), model::DeviceStatus::kRun);
  EXPECT_EQ(last_.device_statuses.at("s2/m3"), model::DeviceStatus::kStop) << "a stored word is read case-folded";
  EXPECT_FALSE(last_.device_statuses.contains("s2/m4")) << "an electrical state is no device status";
}

TEST_F(AlarmPass, ReevaluationRunsACollectionPassUntilEveryScreenHasAFrame) {
  EXPECT_FALSE(rt_->alarms_primed.load());
  async_.block_on(reevaluate_alarms(rt_));
  EXPECT_TRUE(rt_->alarms_primed.load());
  ASSERT_TRUE(rt_->live.latest_frame("s1"));
  const std::uint64_t tick = rt_->live.latest_frame("s1")->tick;

  // Every screen has a frame: one alarm pass over it, no new frame built.
  live("T1", model::PointValue(95.0));
  async_.block_on(reevaluate_alarms(rt_));
  const auto frame = rt_->live.latest_frame("s1");
  EXPECT_EQ(frame->tick, tick);
  EXPECT_EQ(frame->points.at("p1").alarm, "high");
  EXPECT_EQ(active_alarms(*rt_).size(), 1u);
}

TEST_F(AlarmPass, InPlaceReevaluationPrimesTheAlarms) {
  live("ST", model::PointValue(1.0));
  {
    rt_->live.update([&](CollectState& cs) { cs.frames["s1"] = fixture_frame(); });
  }
  async_.block_on(reevaluate_alarms(rt_));
  EXPECT_TRUE(rt_->alarms_primed.load());
}

TEST_F(AlarmPass, UnshelvingARuleThatWasNotShelvedStillReevaluates) {
  live("T1", model::PointValue(95.0));
  auto unshelved = async_.block_on(unshelve_rule(rt_, "r1"));
  ASSERT_TRUE(unshelved);
  EXPECT_FALSE(*unshelved);
  EXPECT_EQ(active_alarms(*rt_).size(), 1u);

  auto shelved = async_.block_on(shelve_rule(rt_, rules_[0], 30, "", "检修"));
  ASSERT_TRUE(shelved) << shelved.error().message();
  EXPECT_EQ(shelved->shelved_by, "值班员");
  EXPECT_TRUE(active_alarms(*rt_).empty());
  EXPECT_EQ(active_shelves(*rt_).size(), 1u);

  auto refused = async_.block_on(shelve_rule(rt_, rules_[0], 0, "", ""));
  EXPECT_FALSE(refused);
  unshelved = async_.block_on(unshelve_rule(rt_, "r1"));
  ASSERT_TRUE(unshelved);
  EXPECT_TRUE(*unshelved);
  EXPECT_EQ(active_alarms(*rt_).size(), 1u);  // raised again by the re-evaluation
}

// A cycle's pass over the project's own table, told what the history and
// OEE steps read, hands on for every name that it or they read the entry the
// whole value map has: the rule's tag and snapshot tag (a calculated one),
// the unit's status tag, a history group's tag and an OEE signal tag.
TEST(AlarmPassOfACycle, HandsOnTheValuesOfEveryNameRead) {
  auto project = std::make_shared<testing::FakeProject>();
  model::Screen screen = testing::make_screen("s1", {testing::make_unit("u1", "run", {{.id = "p1", .tag = "A"}})});
  screen.units[0].status_tag = " ST ";
  std::vector<model::TagDef> tags;
  for (const char* name : {"A", "ST", "H", "E"}) {
    model::TagDef t;
    t.name = name;
    tags.push_back(t);
  }
  model::TagDef calc;
  calc.name = "K";
  calc.kind = model::TagKind::kCalc;
  calc.expression = "A * 2";
  tags.push_back(calc);
  // Enough other tags that the pass computes the names read alone.
  for (int i = 0; i < 40; ++i) {
    model::TagDef t;
    t.name = "F";
    t.name += std::to_string(i);
    tags.push_back(t);
  }
  model::AlarmRule rule;
  rule.id = "r1";
  rule.name = "A 高";
  rule.tag = "A";
  rule.threshold = 80;
  rule.snapshot_tags = {" K "};
  project->edit([&](testing::FakeProject& p) {
    p.screens = {screen};
    p.tags = tags;
    p.alarm_rules = {rule};
  });
  testing::TempDataDir dir;
  auto rt = std::make_shared<Runtime>(dir.path(), project);
  rt->live.update([](CollectState& cs) {
    const std::vector<std::pair<std::string, double>> values = {
        {"A", 95.0}, {"ST", 1.0}, {"H", 3.0}, {"E", 1.0}, {"F7", 5.0}};
    for (const auto& [name, value] : values) {
      cs.live[name] = LiveSample{name, model::PointValue(value), model::Quality::kGood, "12:00:00", {}};
    }
  });
  model::HistoryGroup group;
  group.id = "g1";
  group.tags = {" H "};
  model::OeeProjectConfig oee;
  oee.equipments.emplace_back();
  oee.equipments.back().run_tag = " E ";

  const auto snapshot = project->snapshot();
  const std::vector<std::shared_ptr<const model::Screen>> screens = {snapshot->screens->front()};
  std::vector<ScreenSnapshot> frames = {ScreenSnapshot{}};
  CycleFrames cycle{&screens, &frames, snapshot};
  const std::vector<model::HistoryGroup> groups = {group};
  cycle.later = CycleFrames::LaterReads{&groups, &oee};
  core::AsyncRuntime async(1, 1);
  const std::span<const model::TagDef> table = *snapshot->tags();
  const AlarmPassResult pass = async.block_on(evaluate_alarms(rt, table, std::vector<model::AlarmRule>{rule}, cycle));

  const model::TagValueMap whole = update_derived_tags(*rt, *snapshot, table, nullptr);
  for (const char* name : {"A", "K", "ST", "H", "E"}) {
    const auto it = pass.values.find(name);
    ASSERT_NE(it, pass.values.end()) << name;
    EXPECT_EQ(it->second.value, whole.at(name).value) << name;
    EXPECT_EQ(it->second.quality, whole.at(name).quality) << name;
    EXPECT_EQ(it->second.source, whole.at(name).source) << name;
  }
  EXPECT_EQ(pass.values.at("K").value, model::PointValue(190.0));
  EXPECT_FALSE(pass.values.contains("F7"));  // read by no step
  ASSERT_EQ(pass.active_alarms->size(), 1u);
  EXPECT_EQ((*pass.active_alarms)[0].rule_id, "r1");
}

}  // namespace
}  // namespace vexa::collect::runtime
