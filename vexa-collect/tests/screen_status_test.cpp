/*
 * Checks how a screen document and samples become a frame in three modes: from the ZENTRA
 * gateway's answer, from channel samples, and from the built-in simulation. A frame carries point
 * values with source and quality, unit states, alarms, trends and a summary of the communication,
 * and it is also kept in the CollectState passed in. Tests of a single frame use a fresh state;
 * those about numbering, rings and last good values call several times on one state, since that is
 * what it carries from frame to frame. Times are compared with one fixed instant.
 */
#include "vexa-collect/src/screen_status.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-model/src/screen_points.hpp"

namespace vexa::collect::realtime {
namespace {

using model::CollectError;
using model::PointValue;
using model::Quality;
using testing::make_screen;
using testing::make_unit;
using testing::PointSetup;

const auto kNow = std::chrono::system_clock::now();
// The frames are built with kNow, so the stamps they make themselves equal this text. It must stay
// below kNow, as both are initialised in order of definition.
const std::string kClock = core::format_local(kNow, "%H:%M:%S");

// The default time is the sample's own, which lets a test tell it from a stamp made with the
// frame's clock.
LiveSample good(std::string name, double v, std::string at = "08:00:00") {
  return LiveSample{std::move(name), PointValue(v), Quality::kGood, std::move(at), {}};
}

// The value is the one written in the screen document; the live value comes from the sample found
// under the tag.
PointSetup bound(std::string id, double v, std::string tag) {
  return PointSetup{std::move(id), PointValue(v), "analog", std::nullopt, std::nullopt, std::nullopt, std::move(tag)};
}

model::ScreenPoint owned(model::PointDef p, std::string status = "run") {
  return model::ScreenPoint{std::move(p), "u1", "1号泵", std::move(status)};
}

TEST(LimitAlarmTest, Levels) {
  model::PointDef p = testing::make_point({"pt", 0.0});
  p.label = "出口压力";
  p.unit = "MPa";
  p.lo = 0.5;
  p.hi = 1.2;
  struct Case {
    std::string status;
    std::optional<PointValue> value;
    std::optional<std::string> text;
  };
  // The limits themselves are still allowed: 1.2 and 0.5 raise nothing, 1.32 and 0.4 do. A unit in
  // stop or changeover is silent whatever the value, while closed still alarms. Infinity, text and
  // a missing value are not compared, even though the text reads 2.0. Numbers are printed without
  // trailing zeros, so 12.0 appears as 12.
  const std::vector<Case> cases = {
      {"run", PointValue(1.32), "1号泵出口压力偏高（当前 1.32MPa，上限 1.2）"},
      {"run", PointValue(0.4), "1号泵出口压力偏低（当前 0.4MPa，下限 0.5）"},
      {"run", PointValue(1.2), std::nullopt},
      {"run", PointValue(0.5), std::nullopt},
      {"stop", PointValue(1.32), std::nullopt},
      {"changeover", PointValue(0.1), std::nullopt},
      {"closed", PointValue(12.0), "1号泵出口压力偏高（当前 12MPa，上限 1.2）"},
      {"run", PointValue(std::numeric_limits<double>::infinity()), std::nullopt},
      {"run", PointValue("2.0"), std::nullopt},
      {"run", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = limit_alarm(owned(p, c.status), c.value);
    // Fatal on a mismatch, because the text below is dereferenced without another check.
    ASSERT_EQ(got.has_value(), c.text.has_value()) << c.status;
    if (!got) continue;
    EXPECT_EQ(got->text, *c.text);
    EXPECT_EQ(got->point_id, "pt");
    EXPECT_EQ(got->owner_id, "u1");
    EXPECT_EQ(got->owner_name, "1号泵");
    EXPECT_EQ(got->label, "出口压力");
    EXPECT_EQ(got->unit, "MPa");
  }
  EXPECT_EQ(limit_alarm(owned(p), PointValue(1.32))->level, "high");
  EXPECT_EQ(limit_alarm(owned(p), PointValue(1.32))->limit, 1.2);
  // Each limit works without the other: with hi gone, 0.25 is still below 0.5.
  p.hi.reset();
  const auto low = limit_alarm(owned(p), PointValue(0.25));
  EXPECT_EQ(low->level, "low");
  EXPECT_EQ(low->limit, 0.5);
  EXPECT_EQ(low->value, 0.25);
}

TEST(ScreenBoundTagsTest, TrimmedSortedWithoutExcluded) {
  // Trimming takes off the ideographic space U+3000 as well, so points a and f share the tag A and
  // it is listed once. The empty tag and the point without one add nothing, and C is excluded.
  const model::Screen screen = make_screen("s1", {make_unit("u1", "run",
                                                            {bound("a", 1, " A\u3000"),
                                                             bound("b", 1, "B"),
                                                             bound("c", 1, ""),
                                                             bound("d", 1, "C"),
                                                             {"e", PointValue(1.0)},
                                                             bound("f", 1, "A")})});
  EXPECT_EQ(screen_bound_tags(screen, {"C"}), (TagSet{"A", "B"}));
}

TEST(FrameTest, DeltaToThreeDecimals) {
  struct Case {
    std::optional<double> sp;
    PointValue value;
    std::optional<double> delta;
  };
  // The delta is the live value minus sp, rounded to three decimals: 50.00049 gives 0.00049 and so
  // 0.0, 50.0006 gives 0.001, and 52.34567 gives 2.346. Without a setpoint, or with a text or
  // boolean value, there is no delta.
  const std::vector<Case> cases = {{50.0, PointValue(50.00049), 0.0},
                                   {50.0, PointValue(50.0006), 0.001},
                                   {50.0, PointValue(52.34567), 2.346},
                                   {50.0, PointValue(49.9995), -0.001},
                                   {std::nullopt, PointValue(52.0), std::nullopt},
                                   {50.0, PointValue("52"), std::nullopt},
                                   {50.0, PointValue(true), std::nullopt}};
  for (const Case& c : cases) {
    // The document's value is 0, so a delta taken from it instead of the sample would come out
    // near -50 and be noticed.
    PointSetup setup = bound("p", 0, "T");
    setup.sp = c.sp;
    CollectState state;
    const ScreenSnapshot f = channel_screen_status(
        state, testing::one_point(setup), {{"T", {"T", c.value, Quality::kGood, "", {}}}}, {}, {}, FrameComm{}, kNow);
    EXPECT_EQ(f.points.at("p").delta, c.delta);
  }
}

TEST(GatewayFrameTest, FailedReadWithoutAddress) {
  const model::Screen screen = make_screen(
      "s1", {make_unit("u1", "run",
                       {bound("a", 1, "A"), bound("b", 1, "B"), bound("k", 1, "K"), {"free", PointValue(3.0)}})});
  CollectState state;
  const GatewayRead failed = std::unexpected(CollectError::config("ZENTRA 地址不能为空"));
  // The address is blank, so the summary says not configured where a failed read would otherwise
  // say offline. The calculated K is passed apart from the answer and survives the failed read.
  const ScreenSnapshot f = zentra_screen_status(state, screen, " ", failed, {{"K", good("K", 7)}}, kNow);
  // Three points are bound and two have no valid data: a and b. Point k counts as bound but is
  // good, and free has no tag and is not counted.
  EXPECT_EQ(f.comm, (FrameComm{"zentra", "ZENTRA 未配置", false, "驱动配置无效：ZENTRA 地址不能为空", 3, 2}));
  for (const char* id : {"a", "b"}) {
    const FramePoint& p = f.points.at(id);
    EXPECT_EQ(p.source, "zentra");
    EXPECT_EQ(p.quality, Quality::kNotInited);
    EXPECT_FALSE(p.value.has_value());
    // With no sample to take a time from, the points carry the frame's clock.
    EXPECT_EQ(p.updated_at, kClock);
  }
  EXPECT_EQ(f.points.at("k").source, "calc");
  EXPECT_EQ(f.points.at("free").source, "unbound");
  EXPECT_EQ(f.points.at("free").updated_at, "");
  // The good calculated point k does not keep the unit online.
  EXPECT_EQ(f.units.at("u1").status, "offline");
  EXPECT_EQ(f.trends.size(), 1u);  // only the calculated point had a good value
  EXPECT_TRUE(f.alarms.empty());
}

TEST(GatewayFrameTest, CommTexts) {
  struct Case {
    const char* name;
    std::vector<PointSetup> points;
    std::string address;
    GatewayRead read;
    FrameComm want;
  };
  // Holds A and B only, so a point bound to C has no sample; that makes the 3 bound and 1 bad of
  // the third case.
  const LiveSampleMap answer = {{"A", good("A", 1)}, {"B", good("B", 2)}};
  // The two numbers closing each summary are the bound points and those without valid data. A
  // failed read makes every bound point bad, hence 1 and 1 for offline. The user and password part
  // of an address is replaced by ***, also where the address turns up inside an error message.
  const std::vector<Case> cases = {
      {"no bound points",
       {{"free", PointValue(1.0)}},
       "http://gw:8080",
       answer,
       {"zentra", "ZENTRA 已连（未绑点）", true, "只读连接 http://gw:8080（当前画面未绑定 ZENTRA 点位）", 0, 0}},
      {"all good",
       {bound("a", 1, "A"), bound("b", 1, "B")},
       "http://gw:8080",
       answer,
       {"zentra", "ZENTRA 实时", true, "只读连接 http://gw:8080（已绑 2 点，全部正常）", 2, 0}},
      {"one missing",
       {bound("a", 1, "A"), bound("b", 1, "B"), bound("c", 1, "C")},
       "http://gw:8080",
       answer,
       {"zentra", "ZENTRA 实时（1 点坏质量）", true, "只读连接 http://gw:8080（已绑 3 点，1 点无有效数据）", 3, 1}},
      {"offline",
       {bound("a", 1, "A")},
       "http://gw:8080",
       std::unexpected(CollectError::comm("连接被拒绝")),
       {"zentra", "ZENTRA 离线", false, "通讯断开或超时：连接被拒绝", 1, 1}},
      {"credentials hidden",
       {},
       "http://admin:pw@gw:8080",
       answer,
       {"zentra", "ZENTRA 已连（未绑点）", true, "只读连接 http://***@gw:8080（当前画面未绑定 ZENTRA 点位）", 0, 0}},
      {"credentials hidden in the error",
       {},
       "http://admin:pw@gw:8080",
       std::unexpected(CollectError::comm("http://admin:pw@gw:8080 无应答")),
       {"zentra", "ZENTRA 离线", false, "通讯断开或超时：http://***@gw:8080 无应答", 0, 0}},
  };
  for (const Case& c : cases) {
    CollectState state;
    const ScreenSnapshot f = zentra_screen_status(state, testing::make_screen("s1", {make_unit("u1", "run", c.points)}),
                                                  c.address, c.read, {}, kNow);
    EXPECT_EQ(f.comm, c.want) << c.name;
  }
}

TEST(GatewayFrameTest, PointsFromTheAnswer) {
  const model::Screen screen = make_screen(
      "s1", {make_unit("u1", "run", {bound("a", 1, "A"), bound("c", 1, "C"), bound("s", 1, "System_Time")})});
  CollectState state;
  const LiveSampleMap answer = {{"A", good("A", 4.5, "07:00:00")}, {"System_Time", good("System_Time", 1)}};
  const ScreenSnapshot f = zentra_screen_status(state, screen, "http://gw", answer, {}, kNow);
  EXPECT_EQ(f.points.at("a").value, PointValue(4.5));
  // A delivered sample keeps its own time, while the missing C is stamped with the frame's clock.
  EXPECT_EQ(f.points.at("a").updated_at, "07:00:00");
  EXPECT_EQ(f.points.at("a").tag, "A");
  EXPECT_EQ(f.points.at("c").quality, Quality::kNotExist);
  EXPECT_EQ(f.points.at("c").updated_at, kClock);
  EXPECT_EQ(f.points.at("s").source, "zentra");  // no derived system tags in this mode
  // One good point is enough: c and s have no sample, yet a keeps the unit at its document status.
  EXPECT_EQ(f.units.at("u1").status, "run");
  ASSERT_EQ(f.trends.at("a").size(), 1u);
  // Trend samples carry the frame's clock, not the 07:00:00 of the sample.
  EXPECT_EQ(f.trends.at("a")[0], (FrameTrendSample{kClock, 4.5}));
  EXPECT_FALSE(f.trends.contains("c"));

  LiveSample uncertain = good("A", 9);
  uncertain.quality = Quality::kUncertain;
  // Second frame on the same state. An uncertain sample keeps its quality but loses its value, so
  // the 9 reaches neither the point nor the ring. With a no longer good and the other two missing,
  // the unit goes offline.
  const ScreenSnapshot g = zentra_screen_status(state, screen, "http://gw", LiveSampleMap{{"A", uncertain}}, {}, kNow);
  EXPECT_EQ(g.points.at("a").quality, Quality::kUncertain);
  EXPECT_FALSE(g.points.at("a").value.has_value());
  EXPECT_EQ(g.trends.at("a").size(), 1u);  // the ring keeps its last good value
  EXPECT_EQ(g.units.at("u1").status, "offline");
  EXPECT_EQ(g.tick, 2u);
}

TEST(ChannelFrameTest, Sources) {
  const model::Screen screen = make_screen("s1", {make_unit("u1", "run",
                                                            {bound("sys", 0, "System_Time"),
                                                             bound("calc", 0, "K"),
                                                             bound("sim", 12.5, "S"),
                                                             bound("ch", 0, "A"),
                                                             bound("ext", 0, "E"),
                                                             bound("none", 0, "N"),
                                                             {"free", PointValue(1.0)}})});
  CollectState state;
  // Storing under plc1 records which channel delivered A, and that name becomes the point's
  // source. E is put into the live map directly, without a channel, and so counts as external.
  realtime::store_samples(state, {{"A", good("A", 3)}}, "plc1");
  state.live["E"] = good("E", 4);
  const LiveSampleMap derived = {
      {"System_Time", LiveSample{"System_Time", PointValue("10:00:00"), Quality::kGood, "t1", {}}},
      {"K", good("K", 5)}};
  // The 99s are there to be replaced: the frame keeps the texts of the summary it is given but
  // counts its own points.
  const FrameComm summary{"multi", "部分通道离线（1/2）", true, "plc1 在线(5ms) · plc2 离线", 99, 99};
  const ScreenSnapshot f = channel_screen_status(state, screen, state.live, derived, {"S"}, summary, kNow);
  struct Want {
    const char* id;
    const char* source;
    Quality quality;
    std::string updated_at;
  };
  // Derived samples give system or calc, a tag in the set of simulated ones gives sim, and a bound
  // tag with no sample anywhere is unpolled. Simulated points are stamped with the frame's clock;
  // unpolled and unbound ones have no time at all.
  for (const Want& w : std::vector<Want>{{"sys", "system", Quality::kGood, "t1"},
                                         {"calc", "calc", Quality::kGood, "08:00:00"},
                                         {"sim", "sim", Quality::kGood, kClock},
                                         {"ch", "plc1", Quality::kGood, "08:00:00"},
                                         {"ext", "external", Quality::kGood, "08:00:00"},
                                         {"none", "unpolled", Quality::kNotInited, ""},
                                         {"free", "unbound", Quality::kNotInited, ""}}) {
    EXPECT_EQ(f.points.at(w.id).source, w.source) << w.id;
    EXPECT_EQ(f.points.at(w.id).quality, w.quality) << w.id;
    EXPECT_EQ(f.points.at(w.id).updated_at, w.updated_at) << w.id;
  }
  EXPECT_EQ(f.points.at("sim").value, state.sims.at("s1").last.at("sim"));
  EXPECT_EQ(state.sims.at("s1").tick, 1u);
  // Six points carry a tag, all but free, and only none is without valid data.
  EXPECT_EQ(f.comm, (FrameComm{"multi", "部分通道离线（1/2）", true, "plc1 在线(5ms) · plc2 离线", 6, 1}));
  // Simulated values join the screen's rings; the simulation's own rings do not.
  EXPECT_EQ(f.trends.at("sim").size(), 1u);
  EXPECT_FALSE(f.trends.contains("none"));

  CollectState no_sim;
  // With no simulated tags the frame must not start a simulation for the screen.
  channel_screen_status(no_sim, screen, {}, {}, {}, summary, kNow);
  EXPECT_TRUE(no_sim.sims.empty());
}

TEST(UnitStateTest, LimitWarningsAndOffline) {
  // Points p and q have the same limit and the same tag, so both read 12 against 10. Only the
  // status of their units differs, and that decides which one alarms.
  const PointSetup high{"p", PointValue(0.0), "analog", std::nullopt, std::nullopt, 10.0, "T"};
  PointSetup bad_a = bound("a", 0, "BA");
  PointSetup bad_b = bound("b", 0, "BB");
  const model::Screen screen = make_screen(
      "s1",
      {make_unit("stopped", "stop", {high}),
       make_unit("running", "run", {{"q", PointValue(0.0), "analog", std::nullopt, std::nullopt, 10.0, "T"}}),
       make_unit("dead", "run", {bad_a, bad_b}), make_unit("half", "run", {bound("c", 0, "BA"), bound("d", 0, "T")}),
       make_unit("plain", "maint", {{"e", PointValue(1.0)}})});
  // Has a value but bad quality, so this shows that quality and not the presence of a value makes
  // a point bad.
  LiveSample bad{"BA", PointValue(1.0), Quality::kBad, "x", {}};
  LiveSample bad2{"BB", std::nullopt, Quality::kBad, "x", {}};
  const LiveSampleMap live = {{"T", good("T", 12)}, {"BA", bad}, {"BB", bad2}};

  CollectState gw_state;
  const ScreenSnapshot gw = zentra_screen_status(gw_state, screen, "http://gw", live, {}, kNow);
  CollectState ch_state;
  const ScreenSnapshot ch = channel_screen_status(ch_state, screen, live, {}, {}, FrameComm{}, kNow);
  // The rules for alarms and unit status must give the same result in gateway and channel mode.
  for (const ScreenSnapshot* f : {&gw, &ch}) {
    EXPECT_FALSE(f->points.at("p").alarm.has_value());
    EXPECT_EQ(f->points.at("q").alarm, "high");
    ASSERT_EQ(f->alarms.size(), 1u);
    EXPECT_EQ(f->alarms[0].point_id, "q");
    EXPECT_EQ(f->alarms[0].text, "设备running点q偏高（当前 12，上限 10）");
    EXPECT_FALSE(f->units.at("stopped").has_alarm);
    EXPECT_EQ(f->units.at("stopped").status, "stop");
    EXPECT_TRUE(f->units.at("running").has_alarm);
    // Both points of dead are bad, which takes it offline. In half one of two is good and the
    // status stays; plain has no bound point and keeps maint.
    EXPECT_EQ(f->units.at("dead").status, "offline");
    EXPECT_EQ(f->units.at("half").status, "run");
    EXPECT_EQ(f->units.at("plain").status, "maint");
  }
}

TEST(SimFrameTest, EverythingSimulated) {
  model::Unit u = make_unit("u1", "run",
                            {bound("a", 12.5, " T "),
                             bound("k", 1, "K"),
                             {"c", PointValue(7.0), "count"},
                             {"s", PointValue("自动")},
                             {"n", std::nullopt}});
  u.phase = "升温";
  const model::Screen screen = make_screen("s1", {u});
  CollectState state;
  // Only K has a calculated sample, so k shows 3 in place of the document's 1 while the others are
  // left to the simulation.
  const ScreenSnapshot f = sim_screen_status(state, screen, {{"K", good("K", 3)}}, kNow);
  // The counts stay 0 in this mode, although a and k carry tags.
  EXPECT_EQ(f.comm, (FrameComm{"sim", "内置仿真", true, "内置工业仿真运行中（只读，未连接现场设备）", 0, 0}));
  EXPECT_EQ(f.tick, 1u);
  EXPECT_EQ(f.points.at("a").source, "sim");
  // The frame hands the tag on as written in the document, spaces included.
  EXPECT_EQ(f.points.at("a").tag, " T ");
  EXPECT_EQ(f.points.at("a").quality, Quality::kGood);
  EXPECT_EQ(f.points.at("a").value, state.sims.at("s1").last.at("a"));
  EXPECT_EQ(f.points.at("k").source, "calc");
  EXPECT_EQ(f.points.at("k").value, PointValue(3.0));
  EXPECT_EQ(f.points.at("s").value, PointValue("自动"));
  // A point without a start value still belongs to the simulation but has nothing to show.
  EXPECT_EQ(f.points.at("n").quality, Quality::kNotInited);
  EXPECT_EQ(f.points.at("n").source, "sim");
  // After one frame the analog ring is one sample longer than that of the counter, and the text
  // point has a ring that stays empty.
  EXPECT_EQ(f.trends.at("a").size(), 17u);
  EXPECT_EQ(f.trends.at("c").size(), 16u);
  EXPECT_TRUE(f.trends.at("s").empty());
  EXPECT_EQ(f.units.at("u1"), (FrameUnit{"u1", "run", false, "升温", ""}));
  // These trends come from the simulation's own rings; the state's rings, which the other modes
  // fill, are left alone.
  EXPECT_TRUE(state.trends.empty());
  // Building a frame also stores it as the screen's latest, so callers need not do that
  // themselves.
  EXPECT_EQ(state.latest_frame("s1"), f);
}

TEST(FrameTest, NumberingIsSharedByTheModes) {
  const model::Screen screen = testing::one_point(bound("a", 1, "A"));
  CollectState state;
  // The number lives in the state and not in a mode, so switching modes carries on with 2 and 3
  // instead of starting again at 1.
  EXPECT_EQ(sim_screen_status(state, screen, {}, kNow).tick, 1u);
  EXPECT_EQ(zentra_screen_status(state, screen, "", std::unexpected(CollectError::config("")), {}, kNow).tick, 2u);
  EXPECT_EQ(channel_screen_status(state, screen, {}, {}, {}, FrameComm{}, kNow).tick, 3u);
  EXPECT_EQ(state.latest_frame("s1")->tick, 3u);
}

TEST(FrameTest, TrendRingsHoldTheLast32) {
  const model::Screen screen = testing::one_point(bound("a", 1, "A"));
  CollectState state;
  ScreenSnapshot f;
  // Forty values from 0 to 39 go into a ring of 32, so the first eight drop out and 8 becomes the
  // oldest.
  for (int i = 0; i < 40; ++i) {
    f = channel_screen_status(state, screen, {{"A", good("A", i)}}, {}, {}, FrameComm{}, kNow);
  }
  ASSERT_EQ(f.trends.at("a").size(), 32u);
  EXPECT_EQ(f.trends.at("a").front().v, 8);
  EXPECT_EQ(f.trends.at("a").back().v, 39);
}

TEST(FrameTest, RepeatedPointIds) {
  // The first point has only an upper limit of 10 and reads 20; the second has only a lower limit
  // of 5 and reads 1. Each raises its own alarm under the same id.
  PointSetup first{"p", PointValue(20.0), "analog", std::nullopt, std::nullopt, 10.0, "T1"};
  PointSetup second{"p", PointValue(1.0), "analog", std::nullopt, 5.0, std::nullopt, "T2"};
  const model::Screen screen = make_screen("s1", {make_unit("u1", "run", {first, second})});
  CollectState state;
  const ScreenSnapshot f =
      channel_screen_status(state, screen, {{"T1", good("T1", 20)}, {"T2", good("T2", 1)}}, {}, {}, FrameComm{}, kNow);
  // Points are keyed by id, so the later one replaces the earlier. Alarms and the bound count go
  // by the points of the document, so both still show there, in document order.
  ASSERT_EQ(f.points.size(), 1u);
  EXPECT_EQ(f.points.at("p").tag, "T2");
  EXPECT_EQ(f.points.at("p").alarm, "low");
  ASSERT_EQ(f.alarms.size(), 2u);
  EXPECT_EQ(f.alarms[0].level, "high");
  EXPECT_EQ(f.alarms[1].level, "low");
  EXPECT_EQ(f.comm.bound_count, 2u);
}

}  // namespace
}  // namespace vexa::collect::realtime
