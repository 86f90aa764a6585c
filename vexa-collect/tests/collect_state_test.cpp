/*
 * Checks the state behind live screens: the latest sample and source channel of each tag, and the
 * latest frame, tick number, trends and simulation of each screen. Samples enter through
 * store_gateway_result and store_samples, screen status functions build numbered frames from them,
 * and the put functions decide by tick whether a given frame replaces the stored one. The tests
 * also pin what reset, forget_tags and forget_screen drop and what they leave. Comparisons are
 * made on whole samples and frames, so a field changed by accident shows up.
 */
#include "vexa-collect/src/collect_state.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-collect/src/screen_status.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"

namespace vexa::collect {
namespace {

using model::CollectError;
using model::PointValue;
using model::Quality;

// One fixed time serves the whole run. The tests pass kNow in and expect kStamp on the samples
// made for missing tags, so the stamps match exactly however long the run takes.
const auto kNow = std::chrono::system_clock::now();
const std::string kStamp = core::format_local(kNow, "%H:%M:%S");

// The default time differs in form from nothing but its value, so a sample that kept its own time
// can be told from one stamped with kStamp.
LiveSample sample(std::string name, double v, Quality q = Quality::kGood, std::string at = "08:00:00") {
  return LiveSample{std::move(name), PointValue(v), q, std::move(at), {}};
}

// After a read, each requested tag has a sample, whatever the outcome. A tag missing from an
// answer is marked as not existing, a communication or protocol error marks the requested tags as
// disconnected, and a configuration error marks them as not initialised.
TEST(CollectStateTest, GatewayResults) {
  struct Case {
    const char* name;
    GatewayRead read;
    std::vector<LiveSample> want;
  };
  const std::vector<std::string> requested = {"A", "B", "C"};
  // B is requested but not answered, and X is answered but not requested.
  LiveSampleMap answer = {
      {"A", sample("A", 1)}, {"C", sample("C", 3, Quality::kUncertain, "07:59:59")}, {"X", sample("X", 9)}};
  const std::vector<Case> cases = {
      {"partial answer",
       answer,
       {sample("A", 1), LiveSample{"B", std::nullopt, Quality::kNotExist, kStamp, {}},
        sample("C", 3, Quality::kUncertain, "07:59:59")}},
      {"communication failure",
       std::unexpected(CollectError::comm("超时")),
       {LiveSample{"A", std::nullopt, Quality::kDeviceDisconnect, kStamp, {}},
        LiveSample{"B", std::nullopt, Quality::kDeviceDisconnect, kStamp, {}},
        LiveSample{"C", std::nullopt, Quality::kDeviceDisconnect, kStamp, {}}}},
      {"protocol failure",
       std::unexpected(CollectError::protocol("x")),
       {LiveSample{"A", std::nullopt, Quality::kDeviceDisconnect, kStamp, {}},
        LiveSample{"B", std::nullopt, Quality::kDeviceDisconnect, kStamp, {}},
        LiveSample{"C", std::nullopt, Quality::kDeviceDisconnect, kStamp, {}}}},
      {"configuration failure",
       std::unexpected(CollectError::config("x")),
       {LiveSample{"A", std::nullopt, Quality::kNotInited, kStamp, {}},
        LiveSample{"B", std::nullopt, Quality::kNotInited, kStamp, {}},
        LiveSample{"C", std::nullopt, Quality::kNotInited, kStamp, {}}}},
  };
  for (const Case& c : cases) {
    CollectState state;
    // The old value 100 must not survive a failed read: A has to lose its value and take the error
    // quality.
    state.live["A"] = sample("A", 100);
    state.sources["A"] = "ch1";
    realtime::store_gateway_result(state, requested, c.read, kNow);
    // Exactly three entries means that the unrequested X was not stored.
    ASSERT_EQ(state.live.size(), 3u) << c.name;
    for (const LiveSample& w : c.want) EXPECT_EQ(state.live.at(w.name), w) << c.name << " " << w.name;
    EXPECT_EQ(state.sources.size(), 1u) << c.name;  // sources are not touched
  }

  CollectState untouched;
  untouched.live["A"] = sample("A", 100);
  // With nothing requested, neither a good answer nor an error may touch the cache, even though
  // this answer holds a new value for A.
  realtime::store_gateway_result(untouched, {}, answer, kNow);
  realtime::store_gateway_result(untouched, {}, std::unexpected(CollectError::comm("x")), kNow);
  EXPECT_EQ(untouched.live.size(), 1u);
  EXPECT_EQ(untouched.live.at("A"), sample("A", 100));
}

TEST(CollectStateTest, StoreSamplesRecordsTheChannel) {
  CollectState state;
  realtime::store_samples(state, {}, "ch1");
  EXPECT_TRUE(state.live.empty());
  EXPECT_TRUE(state.sources.empty());
  realtime::store_samples(state, {{"A", sample("A", 1)}, {"B", sample("B", 2)}}, "ch1");
  // The second batch moves B to ch2 with its new value and leaves A on ch1.
  realtime::store_samples(state, {{"B", sample("B", 5)}}, "ch2");
  EXPECT_EQ(state.live.at("A"), sample("A", 1));
  EXPECT_EQ(state.live.at("B"), sample("B", 5));
  EXPECT_EQ(state.sources.at("A"), "ch1");
  EXPECT_EQ(state.sources.at("B"), "ch2");
  const std::vector<std::string> names = {"B", "unknown"};
  // Forgetting removes the sample and the source together, and a name that was never stored is
  // ignored.
  state.forget_tags(names);
  EXPECT_EQ(state.live.size(), 1u);
  EXPECT_EQ(state.sources.size(), 1u);
  EXPECT_TRUE(state.live.contains("A"));
}

// A batch over a live cache that holds some of its names, side by side or
// with other names between them: each name gets its own sample and source,
// and the names the batch lacks keep theirs.
TEST(CollectStateTest, StoreSamplesWithSourcesOverwritesOnlyItsNames) {
  // The before and batch lists are chosen so that new names fall in front of, between and after
  // the ones already held.
  struct Case {
    const char* name;
    std::vector<std::string> before;  // in live, source "old"
    std::vector<std::string> batch;   // stored with value 7; "B" has no source entry
  };
  const std::vector<Case> cases = {
      {"empty cache", {}, {"A", "B", "C"}},
      {"all held side by side", {"A", "B", "C"}, {"A", "B", "C"}},
      {"held with names between", {"A", "A1", "B", "B1", "C"}, {"A", "B", "C"}},
      {"some new", {"A", "C"}, {"A", "B", "C", "D"}},
      {"held after the batch", {"B", "Z"}, {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectState state;
    for (const std::string& n : c.before) {
      state.live.insert_or_assign(n, sample(n, 1));
      state.sources.insert_or_assign(n, "old");
    }
    LiveSampleMap batch;
    std::map<std::string, std::string> sources;
    for (const std::string& n : c.batch) {
      batch.insert_or_assign(n, sample(n, 7));
      // B is left without a source so that the fallback "external" has to be used for it.
      if (n != "B") sources.insert_or_assign(n, "ch-" + n);
    }
    realtime::store_samples(state, batch, sources, "external");
    // The union of both lists gives the expected size. For "some new", A and C joined with A, B, C
    // and D make 4 entries.
    std::set<std::string> all(c.before.begin(), c.before.end());
    all.insert(c.batch.begin(), c.batch.end());
    ASSERT_EQ(state.live.size(), all.size());
    ASSERT_EQ(state.sources.size(), all.size());
    for (const std::string& n : all) {
      const bool stored = batch.contains(n);
      // A name outside the batch must keep value 1 and source "old"; a stored one has value 7 and
      // its own channel.
      EXPECT_EQ(state.live.at(n), sample(n, stored ? 7 : 1)) << n;
      EXPECT_EQ(state.sources.at(n), !stored ? "old" : n == "B" ? "external" : "ch-" + n) << n;
    }
  }
}

// Reset clears samples, sources and trends but keeps the latest frame, the simulation and the tick
// count. Channel and simulated frames share one count per screen: the first is 1, the simulated
// one 2, and the next after the reset is 3.
TEST(CollectStateTest, ResetKeepsSimulationsFramesAndNumbering) {
  const model::Screen screen = testing::one_point({"p", 12.5, "analog", std::nullopt, std::nullopt, std::nullopt, "T"});
  CollectState state;
  realtime::store_samples(state, {{"T", sample("T", 1)}}, "ch1");
  const ScreenSnapshot first = realtime::channel_screen_status(state, screen, state.live, {}, {}, FrameComm{}, kNow);
  realtime::sim_screen_status(state, screen, {}, kNow);
  EXPECT_EQ(first.tick, 1u);
  ASSERT_FALSE(state.trends.empty());

  state.reset();
  EXPECT_TRUE(state.live.empty());
  EXPECT_TRUE(state.sources.empty());
  EXPECT_TRUE(state.trends.empty());
  ASSERT_TRUE(state.latest_frame("s1").has_value());
  EXPECT_EQ(state.latest_frame("s1")->tick, 2u);
  EXPECT_TRUE(state.sims.contains("s1"));
  EXPECT_EQ(realtime::sim_screen_status(state, screen, {}, kNow).tick, 3u);
}

// Forgetting a screen drops its count as well, so s1 starts again at 1 after two frames, while s2
// goes on from 1 to 2.
TEST(CollectStateTest, ForgetScreenRestartsNumbering) {
  const model::Screen screen = testing::one_point({"p", 12.5});
  model::Screen other = screen;
  other.id = "s2";
  CollectState state;
  realtime::sim_screen_status(state, screen, {}, kNow);
  realtime::sim_screen_status(state, screen, {}, kNow);
  realtime::sim_screen_status(state, other, {}, kNow);
  state.forget_screen("s1");
  EXPECT_FALSE(state.latest_frame("s1").has_value());
  EXPECT_FALSE(state.sims.contains("s1"));
  EXPECT_FALSE(state.ticks.contains("s1"));
  EXPECT_EQ(realtime::sim_screen_status(state, screen, {}, kNow).tick, 1u);
  EXPECT_EQ(realtime::sim_screen_status(state, other, {}, kNow).tick, 2u);
  // An id that never had a frame must be accepted without an error.
  state.forget_screen("never-built");
}

// A frame with the points, trends and alarms named.
ScreenSnapshot frame_with(std::uint64_t tick, std::vector<std::pair<std::string, double>> points,
                          std::vector<std::string> trend_times, std::vector<std::string> alarm_points) {
  ScreenSnapshot f;
  f.tick = tick;
  f.timestamp = "t" + std::to_string(tick);
  for (const auto& [id, v] : points) {
    FramePoint p;
    p.id = id;
    p.value = PointValue(v);
    p.label = "a label long enough to live outside the string's own room";
    f.points.emplace(id, p);
    FrameUnit u;
    // The unit status follows the value, so changing b from 2 to 0 also turns its unit from
    // running to stopped.
    u.status = v > 0 ? "running" : "stopped";
    f.units.emplace("unit-" + id, u);
    // The trend entry is created inside this loop, so a frame without trend times has an empty
    // trends map and not empty lists.
    for (const std::string& t : trend_times) f.trends[id].push_back(FrameTrendSample{t, v});
  }
  for (const std::string& id : alarm_points) {
    FrameAlarm a;
    a.point_id = id;
    f.alarms.push_back(a);
  }
  return f;
}

// The target may hold more, fewer or different points than the source. "other keys, same count"
// matters because equal sizes alone do not mean that the keys match.
TEST(CollectStateTest, AssignFrameMakesTheStoredFrameEqual) {
  struct Case {
    const char* name;
    ScreenSnapshot to, from;
  };
  const std::vector<Case> cases = {
      {"same points, new values", frame_with(1, {{"a", 1}, {"b", 2}}, {"10:00:00"}, {}),
       frame_with(2, {{"a", 3}, {"b", 0}}, {"10:00:00", "10:00:01"}, {"a"})},
      {"a point more", frame_with(1, {{"a", 1}}, {"10:00:00"}, {"a"}),
       frame_with(2, {{"a", 1}, {"b", 2}}, {"10:00:00"}, {})},
      {"a point less", frame_with(1, {{"a", 1}, {"b", 2}}, {}, {}), frame_with(2, {{"b", 2}}, {"10:00:00"}, {})},
      {"other keys, same count", frame_with(1, {{"a", 1}, {"b", 2}}, {"x"}, {}),
       frame_with(2, {{"a", 1}, {"c", 2}}, {"x"}, {})},
      {"into an empty frame", ScreenSnapshot{}, frame_with(3, {{"a", 1}}, {"10:00:00"}, {"a"})},
      {"to an empty frame", frame_with(3, {{"a", 1}}, {"10:00:00"}, {"a"}), ScreenSnapshot{}},
  };
  // The case is taken by value because assign_frame changes its target, and the list is const.
  for (Case c : cases) {
    assign_frame(c.to, c.from);
    EXPECT_EQ(c.to, c.from) << c.name;
  }
}

TEST(CollectStateTest, AFrameOfTheStoredTickTakesItsMarksAndKeepsTheTrends) {
  CollectState state;
  const ScreenSnapshot built = frame_with(4, {{"a", 1}, {"b", 2}}, {"10:00:00", "10:00:01"}, {});
  state.put_frame("s1", built);
  ScreenSnapshot marked = built;
  marked.points.at("a").alarm = "high";
  marked.units.at("unit-b").status = "fault";
  marked.alarms.push_back(FrameAlarm{});
  // The tick is still 4, so this counts as the stored build given again, now with its alarm marks.
  state.put_frame_if_newer("s1", marked);
  EXPECT_EQ(*state.latest_frame("s1"), marked);

  ScreenSnapshot next = frame_with(5, {{"a", 7}}, {"10:00:02"}, {});
  state.put_frame_if_newer("s1", next);
  EXPECT_EQ(*state.latest_frame("s1"), next) << "a newer build replaces the trends too";
}

TEST(CollectStateTest, AlarmMarksOfTheStoredBuildAreCopiedAndAnyOtherFrameIsStoredWhole) {
  const ScreenSnapshot built = frame_with(4, {{"a", 1}, {"b", 2}}, {"10:00:00", "10:00:01"}, {"b"});
  // Changes only alarm marks and unit states, and leaves the tick, values and trends as built.
  ScreenSnapshot marked = built;
  marked.points.at("a").alarm = "high";
  marked.points.at("b").alarm.reset();
  marked.units.at("unit-a").has_alarm = true;
  marked.units.at("unit-b").status = "fault";
  marked.alarms = {FrameAlarm{}};
  struct Case {
    const char* name;
    ScreenSnapshot given;
    ScreenSnapshot expected;
  };
  ScreenSnapshot other_points = frame_with(4, {{"a", 1}, {"c", 2}}, {}, {});
  // Of the stored tick, so stored as that build again: the trends stay.
  ScreenSnapshot other_points_stored = other_points;
  other_points_stored.trends = built.trends;
  // Tick 3 is behind the stored 4, so the stored frame must stay as it was.
  ScreenSnapshot older = frame_with(3, {{"a", 9}}, {}, {});
  ScreenSnapshot newer = frame_with(5, {{"a", 7}}, {"10:00:02"}, {});
  const std::vector<Case> cases = {
      {"the stored build, marked", marked, marked},
      {"the same tick with other points", other_points, other_points_stored},
      {"an older build", older, built},
      {"a newer build", newer, newer},
  };
  for (const Case& c : cases) {
    CollectState state;
    state.put_frame("s1", built);
    // The stored tick decides: marks for the same tick are taken over, a lower tick is ignored,
    // and a higher one replaces the frame.
    state.put_alarm_marks("s1", c.given);
    EXPECT_EQ(*state.latest_frame("s1"), c.expected) << c.name;
  }
  CollectState empty;
  empty.put_alarm_marks("s1", marked);
  EXPECT_EQ(*empty.latest_frame("s1"), marked) << "a screen without a frame gets the whole frame";
}

TEST(CollectStateTest, PutFrameIfNewer) {
  struct Case {
    std::uint64_t stored, given;
    std::uint64_t kept;
  };
  // An equal tick is accepted, not refused: for 5 and 5 the given frame must win, and only 4 after
  // 5 is dropped.
  for (const Case& c : std::vector<Case>{{5, 5, 5}, {5, 6, 6}, {5, 4, 5}}) {
    CollectState state;
    ScreenSnapshot stored;
    stored.tick = c.stored;
    stored.timestamp = "stored";
    state.put_frame_if_newer("s1", stored);
    ScreenSnapshot given;
    given.tick = c.given;
    given.timestamp = "given";
    state.put_frame_if_newer("s1", given);
    EXPECT_EQ(state.latest_frame("s1")->tick, c.kept);
    // The tick cannot show which frame was kept when both are 5, so the timestamp tells them
    // apart.
    EXPECT_EQ(state.latest_frame("s1")->timestamp, c.kept == c.given ? "given" : "stored");
  }
  CollectState state;
  // A screen without a frame gives an empty optional.
  auto copy = state.latest_frame("s1");
  EXPECT_FALSE(copy.has_value());
}

}  // namespace
}  // namespace vexa::collect
