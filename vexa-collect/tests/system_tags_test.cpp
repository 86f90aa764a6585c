/*
 * Checks how tag values are made from system values, frame points, live samples, initial values
 * and formulas. Most tests put tags and screens into a FakeProject, store a frame and samples in
 * the runtime's collect state, then take a snapshot and a cycle from the project. Faster ways to
 * get the values, such as partial name sets, kept maps and shared maps, are compared with a plain
 * computation of the whole table over the same state. A snapshot belongs to the project as it was,
 * so it is taken again after each edit.
 */
#include "vexa-collect/src/system_tags.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>

#include "vexa-collect/src/frame_access.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"

namespace vexa::collect::runtime {
namespace {

// The instant of a local wall-clock time.
core::SystemTime local(int year, int month, int day, int hour, int minute, int second = 0) {
  // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime find out whether daylight saving time applies. A fixed 0 would
  // move instants in summer by an hour where it does.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The one text fills the first two members of ShiftDef, so a test that compares the shift name
// need not tell them apart.
model::ShiftDef shift(std::string name, std::string start, std::string end) {
  return model::ShiftDef{name, name, std::move(start), std::move(end)};
}

model::OeeProjectConfig shifts(std::vector<model::ShiftDef> list) {
  model::OeeProjectConfig c;
  c.shifts = std::move(list);
  return c;
}

TEST(CurrentShift, MatchesByMinuteOfDay) {
  // Ends before it starts, so it runs across midnight: minute 150 (02:30) lies in the part that
  // began the day before, minute 1200 (20:00) in the part that begins today. The end is exclusive,
  // as minute 480 no longer matches.
  const auto overnight = shifts({shift("夜班", "20:00", "08:00")});
  const auto overlapping = shifts({shift("早", "06:00", "14:00"), shift("中", "12:00", "20:00")});
  const auto equal_ends = shifts({shift("全", "08:00", "08:00")});
  // The first entry has an hour that no day has. It must be passed over without hiding the good
  // entry after it.
  const auto unreadable = shifts({shift("坏", "25:00", "08:00"), shift("白班", "08:00", "20:00")});
  // minute counts from local midnight, and previous_day says that the matched shift began on the
  // day before. Where nothing matches, the whole-day name is expected with previous_day false.
  struct Case {
    const char* name;
    std::optional<model::OeeProjectConfig> oee;
    unsigned minute;
    std::string shift;
    bool previous_day;
  };
  const std::vector<Case> cases = {
      {"no configuration", std::nullopt, 600, "全天", false},
      {"overnight after midnight", overnight, 2 * 60 + 30, "夜班", true},
      {"overnight at its start", overnight, 20 * 60, "夜班", false},
      {"overnight at its end", overnight, 8 * 60, "全天", false},
      {"first of overlapping wins", overlapping, 13 * 60, "早", false},
      {"equal start and end never match", equal_ends, 8 * 60, "全天", false},
      {"unreadable shift skipped", unreadable, 9 * 60, "白班", false},
  };
  for (const auto& c : cases) {
    // A missing configuration is handed over as a null pointer, which is a case of its own and
    // differs from a list without a match.
    const CurrentShift got = current_shift(c.oee ? &*c.oee : nullptr, c.minute);
    EXPECT_EQ(got.name, c.shift) << c.name;
    EXPECT_EQ(got.previous_day, c.previous_day) << c.name;
  }
}

// Gives each test a runtime whose clocks stand still, so times in the results can be compared as
// literals and two computations in one test fall into the same second.
class SystemTags : public ::testing::Test {
 protected:
  // The default of 02:30:15 lies after midnight on purpose: an overnight shift then belongs to the
  // date before, which the shift date test relies on.
  explicit SystemTags(core::SystemTime now = local(2026, 3, 5, 2, 30, 15))
      : project_(std::make_shared<testing::FakeProject>()),
        rt_(dir_.path(), project_, RuntimeClock{[now] { return now; }, [] { return SteadyTime{}; }}) {}

  // Declared before rt_ because members are built in this order and rt_ takes the directory's path
  // and the project.
  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_;
  Runtime rt_;
};

TEST_F(SystemTags, ClockTextsShiftDateAndChannelHealth) {
  // Sets the shifts through the runtime's last good configuration, from which the shift tags are
  // then computed.
  rt_.last_good.keep_oee(shifts({shift("夜班", "20:00", "08:00")}));
  model::ChannelConfig gw;
  gw.id = "plc-01";
  gw.name = "一号线";
  gw.kind = model::ChannelKind::kZentra;
  model::ChannelConfig off;
  off.id = "sim2";
  off.name = "备用";
  off.enabled = false;
  {
    // The first channel keeps its default enabled state and gets statistics below, while the
    // second is disabled and has none.
    rt_.config.update([&](model::CollectConfig& cfg) { cfg.channels = {gw, off}; });
  }
  {
    rt_.stats.update([&](ChannelRunStatsMap& table) {
      auto& stats = table["plc-01"];
      stats.online = true;
      stats.last_rtt_ms = 12;
      stats.consecutive_failures = 0;
    });
  }
  const auto [defs, values] = system_tag_values(rt_);
  // Five clock and shift tags come first, then three for each of the two channels: 5 + 2 × 3 = 11.
  // So index 5 is the first tag of the first channel, which the checks by position below depend
  // on.
  ASSERT_EQ(defs.size(), 11u);
  EXPECT_EQ(values.at("System_Date").value, model::PointValue("2026-03-05"));
  EXPECT_EQ(values.at("System_Time").value, model::PointValue("02:30:15"));
  EXPECT_EQ(values.at("System_DateTime").value, model::PointValue("2026-03-05 02:30:15"));
  EXPECT_EQ(values.at("System_Shift").value, model::PointValue("夜班"));
  // At 02:30 on 5 March the running shift is the one that began at 20:00 on 4 March, so its date
  // is one day behind System_Date.
  EXPECT_EQ(values.at("System_ShiftDate").value, model::PointValue("2026-03-04"));
  // The hyphen of the id "plc-01" becomes an underscore in the tag name, while the description
  // keeps the channel's own name.
  EXPECT_EQ(values.at("System_Ch_plc_01_Online").value, model::PointValue(true));
  EXPECT_EQ(values.at("System_Ch_plc_01_LatencyMs").value, model::PointValue(12.0));
  EXPECT_EQ(values.at("System_Ch_sim2_Online").value, model::PointValue(false));
  EXPECT_EQ(values.at("System_Time").source, "system");
  EXPECT_EQ(values.at("System_Time").updated_at, "02:30:15");
  EXPECT_EQ(defs[5].name, "System_Ch_plc_01_Online");
  EXPECT_EQ(defs[5].desc, "通道「一号线」在线状态");
  EXPECT_EQ(defs[6].decimals, std::optional<std::uint8_t>(1));
  EXPECT_EQ(defs[7].unit, "次");
  EXPECT_EQ(defs[7].decimals, std::nullopt);
  EXPECT_EQ(defs[0].group, "系统运行");
  EXPECT_EQ(defs[0].device, "系统内置");
}

TEST_F(SystemTags, WithoutOeeTheShiftIsTheWholeDay) {
  const auto values = system_tag_values(rt_).second;
  EXPECT_EQ(values.at("System_Shift").value, model::PointValue("全天"));
  // Without a shift from the day before, the shift date is simply today's.
  EXPECT_EQ(values.at("System_ShiftDate").value, values.at("System_Date").value);
  // The default configuration has one enabled simulation channel: online before any read.
  EXPECT_EQ(values.at("System_Ch_default_sim_Online").value, model::PointValue(true));
}

TEST(TagValueFromSample, ScaleAndOffsetRules) {
  model::TagDef plain;
  // Decimals alone do not round: with a scale of 1 the raw digits are kept, as the first case
  // shows.
  plain.decimals = 2;
  model::TagDef scaled = plain;
  scaled.scale = 2.0;
  model::TagDef shifted;
  shifted.offset = -0.5;
  // def points at the definitions above and is null for a tag without one. An empty expected means
  // that the entry carries no value.
  struct Case {
    const char* name;
    const model::TagDef* def;
    std::optional<model::PointValue> raw;
    model::Quality quality;
    std::optional<model::PointValue> expected;
  };
  // Worked through: 1.23456 × 2 = 2.46912, which two decimals make 2.47; -0.0025 × 2 = -0.005,
  // which rounds away from zero to -0.01; and 2.0 - 0.5 = 1.5.
  const std::vector<Case> cases = {
      {"unit scale keeps the raw digits", &plain, model::PointValue(1.23456), model::Quality::kGood,
       model::PointValue(1.23456)},
      {"scale with decimals", &scaled, model::PointValue(1.23456), model::Quality::kGood, model::PointValue(2.47)},
      {"half away from zero", &scaled, model::PointValue(-0.0025), model::Quality::kGood, model::PointValue(-0.01)},
      {"offset without decimals", &shifted, model::PointValue(2.0), model::Quality::kGood, model::PointValue(1.5)},
      {"booleans are not converted", &scaled, model::PointValue(true), model::Quality::kGood, model::PointValue(true)},
      {"no definition", nullptr, model::PointValue(3.0), model::Quality::kGood, model::PointValue(3.0)},
      {"not good drops the value", &scaled, model::PointValue(3.0), model::Quality::kUncertain, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto entry = tag_value_from_sample(c.def, "t", c.raw, c.quality, "08:00:00", "gw");
    EXPECT_EQ(entry.value, c.expected) << c.name;
    // The quality is passed on unchanged even where the value is dropped, so a reader can still
    // tell why there is none.
    EXPECT_EQ(entry.quality, c.quality) << c.name;
  }
}

// Sets name and kind and leaves the rest at its defaults, so each test states just the members it
// is about.
model::TagDef tag(std::string name, model::TagKind kind) {
  model::TagDef t;
  t.name = std::move(name);
  t.kind = kind;
  return t;
}

TEST_F(SystemTags, DerivedValuesLayerTheSources) {
  // No sample is stored for this tag, so its initial value must come through as the current one.
  auto internal = tag("mode", model::TagKind::kInternal);
  internal.initial_value = model::PointValue(5.0);
  auto calc = tag("double_flow", model::TagKind::kCalc);
  calc.expression = "flow * 2";
  const std::vector<model::TagDef> tags = {tag("flow", model::TagKind::kIo), tag("idle", model::TagKind::kIo), internal,
                                           calc};
  {
    rt_.live.update([&](CollectState& cs) {
      // Both names get a live sample, but "double_flow" is calculated. Its formula has to win: 4 ×
      // 2 = 8, not the stored 100.
      cs.live["flow"] = LiveSample{"flow", model::PointValue(4.0), model::Quality::kGood, "02:30:00", {}};
      cs.live["double_flow"] =
          LiveSample{"double_flow", model::PointValue(100.0), model::Quality::kGood, "02:30:00", {}};
    });
  }
  const auto map = update_derived_tags(rt_, tags, nullptr);
  EXPECT_EQ(map.at("flow").source, "zentra");
  // An io tag without a sample still gets an entry, marked by its source and quality, so a reader
  // finds every tag of the table.
  EXPECT_EQ(map.at("idle").source, "unpolled");
  EXPECT_EQ(map.at("idle").quality, model::Quality::kNotInited);
  EXPECT_EQ(map.at("mode").value, model::PointValue(5.0));
  EXPECT_EQ(map.at("mode").source, "internal");
  EXPECT_EQ(map.at("double_flow").value, model::PointValue(8.0));
  EXPECT_EQ(map.at("double_flow").source, "calc");
  EXPECT_TRUE(map.contains("System_Time"));

  // Samples passed along with the call go over the stored ones: flow counts as 10 instead of 4, so
  // the formula gives 20.
  const LiveSampleMap extra = {
      {"flow", LiveSample{"flow", model::PointValue(10.0), model::Quality::kGood, "02:30:15", {}}}};
  const auto only = derived_values_for_names(rt_, tags, {"double_flow"}, &extra);
  // The input "flow" is read for the formula but not returned, since only names that were asked
  // for come back.
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only.at("double_flow").value, model::PointValue(20.0));
  EXPECT_TRUE(derived_values_for_names(rt_, tags, {}, &extra).empty());
}

}  // namespace
}  // namespace vexa::collect::runtime

namespace vexa::collect::runtime {
namespace {

// The formula names other tags directly, so renaming a tag in a test table changes what the
// formula reads.
model::TagDef calc_tag(std::string name, std::string formula) {
  auto t = tag(std::move(name), model::TagKind::kCalc);
  t.expression = std::move(formula);
  return t;
}

// Tag tables of calculated tags over io, internal, system and unknown
// inputs, with chains, cycles and names that mean two things.
struct TableCase {
  const char* name;
  // The order matters where a name occurs twice, so it is part of the case.
  std::vector<model::TagDef> tags;
};
std::vector<TableCase> table_cases() {
  // The scale of 2 makes a mix-up of raw and converted values visible in the formulas that read
  // this tag.
  auto scaled = tag("raw", model::TagKind::kIo);
  scaled.scale = 2.0;
  auto internal = tag("mode", model::TagKind::kInternal);
  internal.initial_value = model::PointValue(3.0);
  const auto io = [](std::string name) { return tag(std::move(name), model::TagKind::kIo); };
  return {
      {"sources layered",
       {scaled, io("flow"), internal, calc_tag("c1", "raw + flow + mode"), calc_tag("c2", "c1 * 2")}},
      {"a chain through calculated tags",
       {io("flow"), calc_tag("c1", "flow + 1"), calc_tag("c2", "c1 * 2"), calc_tag("c3", "c2 + c1")}},
      {"a cycle keeps the frame's entry", {calc_tag("a", "b"), calc_tag("b", "a"), io("raw")}},
      {"system inputs", {calc_tag("s", "System_Ch_default_sim_Online"), calc_tag("t", "System_Time")}},
      {"a calculated tag named like a system tag", {io("flow"), calc_tag("System_Time", "flow + 1")}},
      {"a plain tag named like a system tag", {io("System_Date"), io("flow")}},
      {"a name both io and calculated", {io("twin"), calc_tag("twin", "flow + 1"), calc_tag("c1", "twin * 3")}},
      {"unknown and unread inputs", {calc_tag("u", "nowhere + 1"), io("idle"), calc_tag("v", "idle + 1")}},
      {"no calculated tag", {io("flow"), internal}},
      {"a plain name defined twice", {internal, io("mode"), calc_tag("c3", "mode + 1")}},
  };
}

// The frame of the one-point screen `screen_id` with a second point bound to
// "a", and live samples of "flow", "twin" and "c1".
void seed_frame_and_live(CollectState& cs, const std::string& screen_id) {
  // Gives different sources to names that the tables define in different ways, so one state serves
  // all table cases. Names that a table lacks are simply stray entries there.
  ScreenSnapshot frame;
  frame.points["p1"] = FramePoint{.id = "p1",
                                  .value = model::PointValue(2.0),
                                  .tag = "raw",
                                  .source = "gw",
                                  .quality = model::Quality::kGood,
                                  .updated_at = "02:29:00"};
  // In the cycle case "a" is a calculated tag whose formula cannot be resolved, and this point is
  // the entry from a source that it keeps.
  frame.points["p2"] = FramePoint{.id = "p2",
                                  .value = model::PointValue(9.0),
                                  .tag = "a",
                                  .source = "gw",
                                  .quality = model::Quality::kGood,
                                  .updated_at = "02:29:00"};
  cs.frames[screen_id] = frame;
  cs.live["flow"] = LiveSample{"flow", model::PointValue(4.0), model::Quality::kGood, "02:30:00", {}};
  cs.live["twin"] = LiveSample{"twin", model::PointValue(7.0), model::Quality::kGood, "02:30:00", {}};
  // A sample under the name of a calculated tag: wherever the table has a formula for "c1", the
  // stored 100 must not pass for its result.
  cs.live["c1"] = LiveSample{"c1", model::PointValue(100.0), model::Quality::kGood, "02:30:00", {}};
}

// The calculated values computed from the names the formulas read alone are
// the ones the whole value map gives, whatever source an input came from.
TEST_F(SystemTags, CalcValuesMatchTheWholeMap) {
  const std::vector<TableCase> cases = table_cases();
  // The screen has to exist first, because the frame is stored under its id. The tag tables are
  // swapped later without touching the screens.
  project_->edit([](testing::FakeProject& p) { p.screens = {testing::one_point({.id = "p1", .tag = "raw"})}; });
  const std::string screen_id = project_->screens.front().id;
  rt_.live.update([&](CollectState& cs) {
    seed_frame_and_live(cs, screen_id);
    // "raw" now has both a frame point (2.0, good) and a live sample (1.5, uncertain), so the two
    // ways of computing must also agree on which source wins.
    cs.live["raw"] = LiveSample{"raw", model::PointValue(1.5), model::Quality::kUncertain, "02:30:00", {}};
  });
  const LiveSampleMap extra = {
      {"flow", LiveSample{"flow", model::PointValue(10.0), model::Quality::kGood, "02:30:15", {}}}};
  for (const auto& c : cases) {
    project_->edit([&](testing::FakeProject& p) { p.tags = c.tags; });
    // Taken after the edit and held for the whole turn, since cycle is built from it and both go
    // into every call.
    const auto snapshot = project_->snapshot();
    const CycleProject cycle(*snapshot);
    // The cast gives both list elements the same pointer type, without which the loop's list could
    // not be deduced. Null stands for no extra samples.
    for (const LiveSampleMap* more : {static_cast<const LiveSampleMap*>(nullptr), &extra}) {
      EXPECT_EQ(calc_tag_values(rt_, *snapshot, cycle, more),
                derived_values_for_names(rt_, c.tags, cycle.calc_names, more))
          << c.name << (more ? " with extra samples" : "");
    }
    // The values from the snapshot's derived tables: every entry of the whole
    // map, and each name alone where only that name is asked for.
    const model::TagValueMap whole = update_derived_tags(rt_, *snapshot, *snapshot->tags(), nullptr);
    // A null set of names asks for every entry, while a pointer to a set asks for those names
    // alone.
    const model::TagValueMap derived = derived_values_of(rt_, *snapshot, cycle, nullptr);
    EXPECT_EQ(derived.size(), whole.size()) << c.name;
    // Adds names beyond the table's own: "nowhere" is defined by no case, so both maps must lack
    // it, and "System_Time" is a system value.
    NameSet asked{"raw", "flow", "nowhere", "System_Time"};
    for (const model::TagDef& t : c.tags) asked.insert(t.name);
    for (const std::string& name : asked) {
      const NameSet only{name};
      const model::TagValueMap one = derived_values_of(rt_, *snapshot, cycle, &only);
      for (const model::TagValueMap* got : {&derived, &one}) {
        const auto want = whole.find(name);
        const auto it = got->find(name);
        // Presence is compared first: a name missing from both maps is agreement, and only names
        // found in both go on to the field checks.
        ASSERT_EQ(it == got->end(), want == whole.end()) << c.name << ": " << name;
        if (it == got->end()) continue;
        // The fields are compared one by one, so a failure names the field that differs.
        EXPECT_EQ(it->second.value, want->second.value) << c.name << ": " << name;
        EXPECT_EQ(it->second.quality, want->second.quality) << c.name << ": " << name;
        EXPECT_EQ(it->second.updated_at, want->second.updated_at) << c.name << ": " << name;
        EXPECT_EQ(it->second.source, want->second.source) << c.name << ": " << name;
        EXPECT_EQ(it->second.name, want->second.name) << c.name << ": " << name;
      }
    }
  }
}

// The calculated values that the frames of the snapshot's own screens look
// up are the ones all calculated values give them, computed for the
// calculated tags the points bind and those these read; for screens of
// their own the frames get all calculated values.
TEST_F(SystemTags, FrameCalcValuesAreTheBoundOnesOfAllCalcValues) {
  const auto io = [](std::string name) { return tag(std::move(name), model::TagKind::kIo); };
  struct Case {
    const char* name;
    std::vector<model::TagDef> tags;
    // These texts are used as typed on the screen, blanks included, and need not name a tag of the
    // table.
    std::vector<std::string> bound;  // the point tags of the screen
    bool fewer;                      // some calculated tag is reached by no point
  };
  // In the first case the bound "c3" reads "c2", which reads "c1", so three of four calculated
  // tags are needed and "lone" is left out. In the last case "c2" reads "c1" and nothing is left
  // over.
  const std::vector<Case> cases = {
      {"a chain through unbound calculated tags",
       {io("raw"), calc_tag("c1", "raw + 1"), calc_tag("c2", "c1 * 2"), calc_tag("c3", "c2 + raw"),
        calc_tag("lone", "raw * 5")},
       {"c3"},
       true},
      {"a cycle behind a bound tag",
       {io("raw"), calc_tag("a", "b + 1"), calc_tag("b", "a"), calc_tag("top", "a + raw"), calc_tag("other", "raw")},
       {"top"},
       true},
      {"a name both io and calculated",
       {io("twin"), calc_tag("twin", "raw + 1"), io("raw"), calc_tag("c1", "twin * 3"), calc_tag("c9", "raw")},
       {"c1"},
       true},
      {"system inputs", {calc_tag("s", "System_Time"), calc_tag("t", "raw"), io("raw")}, {"s"}, true},
      {"a calculated tag defined twice",
       {io("raw"), calc_tag("d", "raw + 1"), calc_tag("d", "raw + 2"), calc_tag("e", "raw")},
       {"d"},
       true},
      {"tags with spaces and io tags bound",
       {io("raw"), calc_tag("c1", "raw + 1"), calc_tag("c2", "raw + 2")},
       {" c1 ", "raw", "nowhere"},
       true},
      {"no calculated tag bound", {io("raw"), calc_tag("c1", "raw")}, {"raw"}, true},
      {"every calculated tag reached", {io("raw"), calc_tag("c1", "raw"), calc_tag("c2", "c1")}, {"c2"}, false},
  };
  for (const Case& c : cases) {
    std::vector<testing::PointSetup> points;
    // Numbers the points p0, p1 and so on, one for each bound text, which keeps the ids unique
    // even if two points bind the same tag.
    for (std::size_t i = 0; i < c.bound.size(); ++i) points.push_back({.id = fmt::format("p{}", i), .tag = c.bound[i]});
    project_->edit([&](testing::FakeProject& p) {
      p.tags = c.tags;
      p.screens = {testing::make_screen("s1", {testing::make_unit("u1", "run", points)})};
    });
    rt_.live.update([&](CollectState& cs) {
      ScreenSnapshot frame;
      // The id p9 is on no screen of this test. The frame still supplies a value for "raw", so the
      // formulas have an input even where no point of the screen binds it.
      frame.points["p9"] = FramePoint{.id = "p9",
                                      .value = model::PointValue(2.0),
                                      .tag = "raw",
                                      .source = "gw",
                                      .quality = model::Quality::kGood,
                                      .updated_at = "02:29:00"};
      cs.frames["s1"] = frame;
      cs.live["twin"] = LiveSample{"twin", model::PointValue(7.0), model::Quality::kGood, "02:30:00", {}};
    });
    // Taken after both the project and the live state are set, so all calls below see the same
    // input.
    const auto snapshot = project_->snapshot();
    const auto cycle = cycle_project(*snapshot);
    // Refers to the snapshot's own list of screens. Passing this very list is what allows the
    // reduced set of calculated tags.
    const auto& own = snapshot->screens.value();
    ASSERT_EQ(own.size(), 1u) << c.name;
    const LiveSampleMap all = calc_tag_values(rt_, *snapshot, *cycle, nullptr);
    const LiveSampleMap framed = frame_calc_values(rt_, *snapshot, *cycle, own, nullptr);
    for (const std::string& bound : c.bound) {
      // Results are stored under trimmed names, so the bound text " c1 " has to be looked up as
      // "c1".
      const std::string name(core::trim_unicode(bound));
      const auto want = all.find(name);
      const auto got = framed.find(name);
      // Bound names that are not calculated, such as "raw" or "nowhere", are missing from both
      // maps, and that counts as a match.
      ASSERT_EQ(got == framed.end(), want == all.end()) << c.name << ": " << name;
      if (got == framed.end()) continue;
      EXPECT_EQ(got->second, want->second) << c.name << ": " << name;
    }
    // Shows that work is really saved: equal values alone would also hold if every calculated tag
    // had been computed.
    EXPECT_EQ(framed.size() < all.size(), c.fewer) << c.name;
    // A copy with the same content but another address. It is not one of the snapshot's screens,
    // so the full set must come back even though each point is the same.
    const std::vector<std::shared_ptr<const model::Screen>> other = {std::make_shared<const model::Screen>(*own[0])};
    EXPECT_EQ(frame_calc_values(rt_, *snapshot, *cycle, other, nullptr), all) << c.name;
  }
}

// Two tag tables and passes over them, each the frame of one screen and the
// live samples: frame points and live samples of names in and outside the
// table, a calculated cycle that keeps a source's entry, a formula that
// reads its own name, a plain name defined twice, system values, the same
// names again and as many names but one other.
struct Pass {
  // Goes into the failure messages, because the same passes run over several tables.
  const char* name;
  std::vector<FramePoint> points;  // none: the screen has no frame
  std::vector<LiveSample> live;
  // Given by each pass instead of being read from the clock, so system values can also vanish
  // between passes.
  model::TagValueMap system;
};
struct PassTables {
  // The two tables share "raw" but little else, so switching between them makes most entries come
  // and go.
  std::vector<model::TagDef> first;
  std::vector<model::TagDef> second;
};
PassTables pass_tables() {
  auto internal = tag("mode", model::TagKind::kInternal);
  internal.initial_value = model::PointValue(3.0);
  // The name is both an internal tag with value 3 and a formula that reads itself. If a kept map
  // fed its last result back in, the value would climb pass by pass, while a fresh fill starts
  // from 3 each time.
  auto counter = tag("grow", model::TagKind::kInternal);
  counter.initial_value = model::PointValue(3.0);
  // "mode" appears twice as a plain tag, first internal and then io, so the tables also fix which
  // of two definitions supplies the entry.
  return {{counter, calc_tag("grow", "grow + 1"), tag("raw", model::TagKind::kIo), internal,
           tag("mode", model::TagKind::kIo), tag("flow", model::TagKind::kIo), calc_tag("c1", "raw + flow + mode"),
           calc_tag("a", "b"), calc_tag("b", "a"), calc_tag("t", "System_Time")},
          {tag("raw", model::TagKind::kIo), calc_tag("c2", "raw * 2")}};
}
std::vector<Pass> passes_over_one_screen() {
  // The tag's name serves as the point id too, so one pass cannot hold two points on the same tag.
  const auto point = [](std::string tag, double v, model::Quality q) {
    return FramePoint{
        .id = tag, .value = model::PointValue(v), .tag = tag, .source = "gw", .quality = q, .updated_at = "02:29:00"};
  };
  const auto sample = [](std::string name, double v) {
    return LiveSample{name, model::PointValue(v), model::Quality::kGood, "02:30:00", {}};
  };
  // The time equals the text handed to the fills below, in line with the fixture's fixed clock.
  model::TagValueMap clock;
  clock.emplace("System_Time", model::TagValueEntry{"System_Time", model::PointValue(std::string("02:30:15")),
                                                    model::Quality::kGood, "02:30:15", "system"});
  // The order is the test. Names first disappear in part, then entirely, and come back. The fifth
  // pass keeps all names and changes values, and the sixth swaps "loose" for "mode" with the count
  // unchanged, which a comparison of sizes alone would miss.
  return {
      {"all sources",
       {point("raw", 2, model::Quality::kGood), point("a", 9, model::Quality::kGood),
        point("loose", 5, model::Quality::kGood)},
       {sample("flow", 4), sample("stray", 1), sample("mode", 6)},
       clock},
      {"fewer names", {point("raw", 2, model::Quality::kUncertain)}, {sample("flow", 5)}, {}},
      {"no frame, no samples", {}, {}, {}},
      {"all sources again",
       {point("raw", 3, model::Quality::kGood), point("a", 8, model::Quality::kGood),
        point("loose", 1, model::Quality::kGood)},
       {sample("stray", 2)},
       clock},
      {"the same names, other values",
       {point("raw", 4, model::Quality::kGood), point("a", 7, model::Quality::kBad),
        point("loose", 2, model::Quality::kGood)},
       {sample("stray", 3)},
       clock},
      {"as many names, one of them another",
       {point("raw", 4, model::Quality::kGood), point("a", 7, model::Quality::kBad),
        point("mode", 2, model::Quality::kGood)},
       {sample("stray", 3)},
       clock},
  };
}
// Makes the frame of `screen_id` and the live table those of `pass`.
void put_pass(CollectState& cs, const std::string& screen_id, const Pass& pass) {
  // Erased first, so a pass without points leaves the screen with no frame at all, which is not
  // the same as an empty frame.
  cs.frames.erase(screen_id);
  if (!pass.points.empty()) {
    ScreenSnapshot frame;
    for (const FramePoint& p : pass.points) frame.points[p.id] = p;
    cs.frames[screen_id] = frame;
  }
  // Cleared for the same reason: a sample of the pass before would otherwise still supply its
  // name.
  cs.live.clear();
  for (const LiveSample& s : pass.live) cs.live[s.name] = s;
}

// A map handed from one pass to the next holds, after each fill, the same
// entries as a fresh fill, while the names the sources give come and go:
// frame points and live samples of names in and outside the table, a
// calculated cycle that keeps a source's entry, a formula that reads its
// own name, a plain name defined twice,
// system values, the same names again and as many names but one other;
// and again after a change of the project state.
TEST_F(SystemTags, KeptTableValuesMatchAFreshFillAcrossPasses) {
  const PassTables tables = pass_tables();
  project_->edit([](testing::FakeProject& p) { p.screens = {testing::one_point({.id = "p1", .tag = "raw"})}; });
  const std::string screen_id = project_->screens.front().id;
  // Declared outside both loops, because the reuse across passes and across tables is what is
  // tested.
  KeptTableValues kept;
  // Returning to the first table checks that nothing kept from the second, or from the earlier
  // time on the first, shows through.
  for (const auto* table : {&tables.first, &tables.second, &tables.first}) {
    project_->edit([&](testing::FakeProject& p) { p.tags = *table; });
    const auto snapshot = project_->snapshot();
    const auto cycle = cycle_project(*snapshot);
    for (const Pass& pass : passes_over_one_screen()) {
      rt_.live.update([&](CollectState& cs) { put_pass(cs, screen_id, pass); });
      refill_table_values(rt_, *snapshot, cycle, pass.system, "02:30:15", kept);
      // The reference is built from nothing on each pass from the same state, system values and
      // time text, so a difference can come only from what kept still held.
      const model::TagValueMap fresh = table_values_with(rt_, *snapshot, *cycle, pass.system, "02:30:15");
      EXPECT_EQ(kept.values, fresh) << pass.name << " over a table of " << table->size() << " tags";
      // Compares the pointers: the kept values must be tied to the cycle they were last filled
      // for.
      EXPECT_EQ(kept.cycle, cycle) << pass.name;
    }
  }
}

// An entry that a frame point or a live sample writes over the one its name
// held (the unread entry, or the last pass's in a kept map) is that sample's
// alone, whatever the old entry held: value kind, quality, source and time
// all change between the passes, and a value goes with a quality that is
// not good.
TEST_F(SystemTags, AnEntryWrittenOverAnotherHoldsOnlyTheNewSample) {
  // With scale 2 and one decimal the passes give 1.25 × 2 = 2.5, then no value because the quality
  // is not good, then true, which is not converted.
  auto flow = tag("flow", model::TagKind::kIo);
  flow.scale = 2;
  flow.decimals = 1;
  auto mode = tag("mode", model::TagKind::kInternal);
  // The internal tag starts with a text, so a number or another text written over it also has to
  // replace the kind of value.
  mode.initial_value = model::PointValue(std::string("auto"));
  const std::vector<model::TagDef> table = {flow, mode, tag("text", model::TagKind::kIo)};
  project_->edit([&](testing::FakeProject& p) {
    p.tags = table;
    p.screens = {testing::one_point({.id = "p1", .tag = "flow"})};
  });
  const std::string screen_id = project_->screens.front().id;
  // One entry as its source delivers it. The source decides the way in: a channel id makes it a
  // frame point, an empty one a live sample.
  struct Written {
    std::string name;
    std::optional<model::PointValue> value;
    model::Quality quality;
    std::string updated_at;
    std::string source;  // empty: a live sample
  };
  // Long enough that std::string would normally store it outside the object, so passes go from
  // short to long text and back in the same entry.
  const std::string long_time = "2026-03-05 02:30:02.125 (a time longer than a short text)";
  // The same three names occur in each pass and nothing else, so each later pass writes over
  // existing entries and adds none.
  const std::vector<std::vector<Written>> passes = {
      {{"flow", model::PointValue(1.25), model::Quality::kGood, "02:29:00", "gw"},
       {"mode", model::PointValue(std::string("manual")), model::Quality::kGood, "02:29:00", "sim"},
       {"text", model::PointValue(std::string("abc")), model::Quality::kGood, "02:29:01", ""}},
      {{"flow", model::PointValue(1.5), model::Quality::kUncertain, long_time, "ch1"},
       {"mode", model::PointValue(4.0), model::Quality::kGood, "02:30:01", "sim"},
       {"text", model::PointValue(std::string("abc")), model::Quality::kBad, "02:30:01", ""}},
      {{"flow", model::PointValue(true), model::Quality::kGood, "02:30:02", "gw"},
       {"mode", model::PointValue(std::string(long_time)), model::Quality::kGood, long_time,
        "a-channel-id-long-enough"},
       {"text", model::PointValue(2.0), model::Quality::kGood, "02:30:02", ""}},
  };
  const auto snapshot = project_->snapshot();
  const auto cycle = cycle_project(*snapshot);
  // Lives across the passes, so from the second pass on every entry is written over an older one.
  KeptTableValues kept;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    rt_.live.update([&](CollectState& cs) {
      ScreenSnapshot frame;
      // The live table is emptied while the frame is built anew, so both sources hold this pass
      // alone.
      cs.live.clear();
      for (const Written& w : passes[i]) {
        // "text" is the name that takes the live way, and the other two are points of the frame.
        if (w.source.empty()) {
          cs.live[w.name] = LiveSample{w.name, w.value, w.quality, w.updated_at, {}};
        } else {
          frame.points[w.name] = FramePoint{.id = w.name,
                                            .value = w.value,
                                            .tag = w.name,
                                            .source = w.source,
                                            .quality = w.quality,
                                            .updated_at = w.updated_at};
        }
      }
      cs.frames[screen_id] = frame;
    });
    refill_table_values(rt_, *snapshot, cycle, {}, "02:30:15", kept);
    const model::TagValueMap fresh = table_values_with(rt_, *snapshot, *cycle, {}, "02:30:15");
    for (const Written& w : passes[i]) {
      // Finds the definition by name. Every name in passes is in the table, so the result can be
      // dereferenced without a check.
      const auto def =
          std::find_if(table.begin(), table.end(), [&](const model::TagDef& t) { return t.name == w.name; });
      // The expected entry comes from the conversion of a single sample, which knows no earlier
      // entry and so cannot carry anything over. A live sample has no channel id here, and its
      // entry names the live source instead.
      const model::TagValueEntry want =
          tag_value_from_sample(&*def, w.name, w.value, w.quality, w.updated_at,
                                w.source.empty() ? source_text(model::ValueSource::kZentra) : w.source);
      for (const model::TagValueMap* map : std::array<const model::TagValueMap*, 2>{&kept.values, &fresh}) {
        const auto got = map->find(w.name);
        ASSERT_NE(got, map->end()) << "pass " << i << ": " << w.name;
        // The message says whether the refilled or the fresh map is wrong, which tells a reuse
        // error from an error of the conversion.
        EXPECT_EQ(got->second, want) << "pass " << i << ": " << w.name << (map == &fresh ? " (fresh)" : " (kept)");
      }
    }
  }
}

// A frame that was built from another version of its screen (its points
// and their tags differ from the screen's now) is read point by point: each
// tag gets its own definition's scaling, and a blank tag writes nothing.
TEST_F(SystemTags, AFrameOfAnotherVersionOfItsScreenIsReadByItsOwnTags) {
  // Three different scales over the same raw value of 1.0 give 2, 3 and 5, so an entry converted
  // with another tag's definition shows at once.
  auto a = tag("a", model::TagKind::kIo);
  a.scale = 2;
  auto b = tag("b", model::TagKind::kIo);
  b.scale = 3;
  auto c = tag("c", model::TagKind::kIo);
  c.scale = 5;
  const std::vector<model::TagDef> table = {a, b, c};
  // This is the screen as it is now, with p1 on "a" and p2 on "b". The frames below differ from it
  // in ids or tags.
  project_->edit([&](testing::FakeProject& p) {
    p.tags = table;
    p.screens = {testing::make_screen(
        "s1", {testing::make_unit("u1", "run", {{.id = "p1", .tag = "a"}, {.id = "p2", .tag = "b"}})})};
  });
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> points;  // id, tag of the frame's points
  };
  // With the tags swapped, p1 brings "b". Converted by its own definition it gives 3, while the
  // definition of the tag that p1 has on the screen now would give 2. The last case is the plain
  // match.
  const std::vector<Case> cases = {
      {"the tags of two points swapped", {{"p1", "b"}, {"p2", "a"}}},
      {"a point before the others", {{"p0", "c"}, {"p1", "a"}, {"p2", "b"}}},
      {"a bound point left blank, another gone", {{"p1", " "}}},
      {"a point on a tag the table lacks", {{"p1", "zz"}, {"p2", "b"}}},
      {"as the screen is now", {{"p1", "a"}, {"p2", "b"}}},
  };
  const auto snapshot = project_->snapshot();
  const auto cycle = cycle_project(*snapshot);
  // Computed once for all cases, which is enough because the clock stands still.
  const model::TagValueMap system = system_tag_values(rt_).second;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Assigning a new frame replaces the one of the case before, so points missing from this case
    // are really gone.
    rt_.live.update([&](CollectState& cs) {
      ScreenSnapshot frame;
      for (const auto& [id, tag_text] : k.points) {
        frame.points[id] = FramePoint{.id = id,
                                      .value = model::PointValue(1.0),
                                      .tag = tag_text,
                                      .source = "sim",
                                      .quality = model::Quality::kGood,
                                      .updated_at = "02:30:00"};
      }
      cs.frames["s1"] = frame;
    });
    // New for each case, so every fill here is a first one and the cases do not depend on their
    // order.
    KeptTableValues kept;
    refill_table_values(rt_, *snapshot, cycle, system, "02:30:15", kept);
    const model::TagValueMap fresh = table_values_with(rt_, *snapshot, *cycle, system, "02:30:15");
    // Computed over the table alone, without the screens' plans.
    const model::TagValueMap want = update_derived_tags(rt_, *snapshot, table, nullptr);
    for (const model::TagValueMap* got : std::array<const model::TagValueMap*, 2>{&kept.values, &fresh}) {
      EXPECT_FALSE(got->contains(" ")) << "a blank tag names no entry";
      for (const auto& [name, entry] : want) {
        const auto it = got->find(name);
        ASSERT_NE(it, got->end()) << name;
        EXPECT_EQ(it->second, entry) << name;
      }
      // Together with the loop above, equal sizes prove that there is no extra entry, for example
      // one under a blank name.
      EXPECT_EQ(got->size(), want.size());
    }
  }
}

// The tag list's table values are shared between calls only while nothing
// they are made of changed: the collect state, the project, the system tag
// values and the second.
TEST(TableValues, AreSharedUntilTheStateTheProjectOrTheSecondChanges) {
  testing::TempDataDir dir;
  auto project = std::make_shared<testing::FakeProject>();
  project->edit([](testing::FakeProject& p) {
    p.tags = {tag("flow", model::TagKind::kIo), calc_tag("twice", "flow * 2")};
  });
  // Declared before rt, whose clock reads it by reference, so it outlives the runtime. Whole
  // seconds are enough, as the shared values are renewed by the second.
  std::atomic<std::int64_t> seconds{local(2026, 3, 5, 2, 30, 15).time_since_epoch() / std::chrono::seconds(1)};
  Runtime rt(dir.path(), project,
             RuntimeClock{[&] { return core::SystemTime(std::chrono::seconds(seconds.load())); },
                          [] { return SteadyTime{}; }});
  // Any write goes through live.update, so the change of the collect state can be noticed by the
  // next call.
  const auto store = [&](double v) {
    rt.live.update([&](CollectState& cs) {
      cs.live["flow"] = LiveSample{"flow", model::PointValue(v), model::Quality::kGood, "02:30:00", {}};
    });
  };
  const auto twice = [](const model::TagValueMap& m) { return m.at("twice").value; };
  store(1.0);
  // Not const, because it is taken again after the edit below. The lambda after it captures it by
  // reference and so uses whichever snapshot is current.
  auto snapshot = project->snapshot();
  const auto table = [&] { return current_table_values(rt, *snapshot, system_tag_values(rt).second); };
  const auto first = table();
  EXPECT_EQ(twice(*first), model::PointValue(2.0));
  // Compares addresses and not contents: the second call must hand out the very same map.
  EXPECT_EQ(table(), first) << "nothing changed: the same values";

  store(3.0);
  const auto after_store = table();
  // The formula is "flow * 2", so the stored 3 gives 6 where the earlier 1 gave 2.
  EXPECT_EQ(twice(*after_store), model::PointValue(6.0)) << "a new sample is seen by the next call";

  // Moves the clock from second 15 to 16 and touches neither samples nor project.
  ++seconds;
  const auto next_second = table();
  // after_store is still held, so its address cannot be in use for a new map, and different
  // pointers really mean different maps.
  EXPECT_NE(next_second, after_store);
  EXPECT_EQ(next_second->at("System_Time").value, model::PointValue(std::string("02:30:16")));

  project->edit([](testing::FakeProject& p) { p.tags.push_back(calc_tag("thrice", "flow * 3")); });
  // The edit alone does not reach table(), which reads through this variable.
  snapshot = project->snapshot();
  const auto edited = table();
  EXPECT_EQ(edited->at("thrice").value, model::PointValue(9.0)) << "another project state computes again";
  // The shared values also have to equal a direct computation over all names, not just contain the
  // new tag.
  EXPECT_EQ(*edited, derived_values_of(rt, *snapshot, *cycle_project(*snapshot), nullptr));
}

}  // namespace
}  // namespace vexa::collect::runtime

namespace vexa::collect::runtime {
namespace {

// The table's values computed again after every pass fill a map handed out
// before once nobody holds it, never one still held: every map handed out
// holds what a fresh computation gave at its time for as long as it is
// held, across passes and changes of the project state.
TEST_F(SystemTags, TableValuesFilledAgainLeaveEveryHeldMapAsItWas) {
  const PassTables tables = pass_tables();
  project_->edit([](testing::FakeProject& p) { p.screens = {testing::one_point({.id = "p1", .tag = "raw"})}; });
  const std::string screen_id = project_->screens.front().id;
  // Pairs a map that was handed out with a copy of what it should hold at that moment. The copy is
  // separate, so a later write into the shared map shows as a difference.
  struct Held {
    std::string when;
    std::shared_ptr<const model::TagValueMap> values;
    model::TagValueMap fresh;
  };
  std::vector<Held> held;
  std::size_t reused = 0;
  // Holds bare addresses of maps that the test let go. They are only compared and never read
  // through, since the map may be gone or filled again.
  std::set<const model::TagValueMap*> released;
  std::size_t call = 0;
  for (const auto* table : {&tables.first, &tables.second, &tables.first}) {
    project_->edit([&](testing::FakeProject& p) { p.tags = *table; });
    const auto snapshot = project_->snapshot();
    const auto cycle = cycle_project(*snapshot);
    for (const Pass& pass : passes_over_one_screen()) {
      rt_.live.update([&](CollectState& cs) { put_pass(cs, screen_id, pass); });
      auto got = current_table_values(rt_, *snapshot, pass.system);
      const std::string when = fmt::format("{} over a table of {} tags", pass.name, table->size());
      // Runs before anything is stored, so a map that is still held and handed out a second time
      // stops the test right there.
      for (const Held& h : held) ASSERT_NE(got.get(), h.values.get()) << when << ": handed out while " << h.when;
      // erase returns 1 if this address was let go earlier and 0 otherwise. It also removes the
      // address, so one release counts at most once.
      reused += released.erase(got.get());
      model::TagValueMap fresh = table_values_with(rt_, *snapshot, *cycle, pass.system, "02:30:15");
      EXPECT_EQ(*got, fresh) << when;
      // Every other map is held to the end, the others let go at once.
      if (call++ % 2 == 0) {
        // Moves the pointer into the list, which keeps the map in use until the end of the test.
        held.push_back({when, std::move(got), std::move(fresh)});
      } else {
        // Notes the address only. The pointer itself ends with this turn of the loop, after which
        // the test no longer holds the map.
        released.insert(got.get());
      }
    }
  }
  // Checked after all 18 calls (3 tables with 6 passes each), so every held map has seen the later
  // fills go by.
  for (const Held& h : held) EXPECT_EQ(*h.values, h.fresh) << h.when << ", held to the end";
  // Without this the test would also pass if no map were ever filled again, and the checks on held
  // maps would prove nothing.
  EXPECT_GT(reused, 0u) << "no map let go was filled again";
}

// The current values of some names of the table, computed from those names
// and what their calculated tags read alone, are the entries the whole
// table's values give them and the system tags, whichever names are asked.
TEST_F(SystemTags, CurrentValuesOfSomeNamesMatchTheWholeTable) {
  const std::vector<TableCase> cases = table_cases();
  project_->edit([](testing::FakeProject& p) { p.screens = {testing::one_point({.id = "p1", .tag = "raw"})}; });
  const std::string screen_id = project_->screens.front().id;
  rt_.live.update([&](CollectState& cs) {
    seed_frame_and_live(cs, screen_id);
    // A sample under the name of a system tag. It meets the table that defines "System_Date" as an
    // io tag, and in the other tables it belongs to no defined tag.
    cs.live["System_Date"] = LiveSample{"System_Date", model::PointValue(1.0), model::Quality::kGood, "02:30:00", {}};
    // A live table much larger than the names asked for is looked up by them.
    for (int i = 0; i < 100; ++i) {
      // These names are in no table, so they must not appear in a result or change one.
      const std::string name = fmt::format("other_{}", i);
      cs.live[name] = LiveSample{name, model::PointValue(1.0 * i), model::Quality::kGood, "02:30:00", {}};
    }
  });
  const model::TagValueMap system = system_tag_values(rt_).second;
  for (const auto& c : cases) {
    project_->edit([&](testing::FakeProject& p) { p.tags = c.tags; });
    const auto snapshot = project_->snapshot();
    const auto cycle = cycle_project(*snapshot);
    // The reference for this table, computed once, because the state does not change while the
    // choices are tried.
    const auto whole = current_table_values(rt_, *snapshot, system);
    // Each name alone, every name at once and none.
    std::vector<std::vector<std::string>> choices = {{}};
    // choices.front() collects all names while one list for each name is added behind it. It is
    // looked up anew on each turn, because push_back may move the lists.
    for (const model::TagDef& t : c.tags) {
      choices.push_back({t.name});
      choices.front().push_back(t.name);
    }
    // With no names at all, the system tags are still expected in the result.
    choices.emplace_back();
    for (const std::vector<std::string>& names : choices) {
      const TableNames listed(cycle, names);
      const model::TagValueMap& got = *current_values_of(rt_, *snapshot, listed, system);
      // System tags are checked for each choice, as they belong to the result whichever names are
      // listed.
      std::vector<std::string> checked = names;
      for (const auto& [name, entry] : system) checked.push_back(name);
      for (const std::string& name : checked) {
        const std::string where = fmt::format("{}: {} of {} names", c.name, name, names.size());
        const auto want = whole->find(name);
        const auto it = got.find(name);
        // A name may be missing from the result only if the whole table lacks it too.
        ASSERT_EQ(it == got.end(), want == whole->end()) << where;
        if (it != got.end()) {
          EXPECT_EQ(it->second, want->second) << where;
        }
      }
    }
  }
}

// The values of some names, computed again into the map of the call before
// once nobody holds it, are those of the whole table after every pass: a
// name that its source no longer writes gets back its unread entry, an
// input of a formula its default.
TEST_F(SystemTags, CurrentValuesOfSomeNamesFollowEveryPass) {
  const PassTables tables = pass_tables();
  project_->edit([](testing::FakeProject& p) { p.screens = {testing::one_point({.id = "p1", .tag = "raw"})}; });
  const std::string screen_id = project_->screens.front().id;
  // Every list of names goes through all six passes, so each one also meets the pass without frame
  // and samples.
  for (const auto* table : {&tables.first, &tables.second}) {
    project_->edit([&](testing::FakeProject& p) { p.tags = *table; });
    const auto snapshot = project_->snapshot();
    const auto cycle = cycle_project(*snapshot);
    // Each name alone and every name at once.
    std::vector<std::vector<std::string>> choices = {{}};
    for (const model::TagDef& t : *table) {
      choices.push_back({t.name});
      choices.front().push_back(t.name);
    }
    for (const std::vector<std::string>& names : choices) {
      // Made once for each list and used for all its passes, since the map that is filled again
      // goes from one call to the next with it.
      const TableNames listed(cycle, names);
      // A bare pointer on purpose: a shared one would hold the map and so prevent the refill that
      // the test expects.
      const model::TagValueMap* last = nullptr;
      for (const Pass& pass : passes_over_one_screen()) {
        rt_.live.update([&](CollectState& cs) { put_pass(cs, screen_id, pass); });
        // Ends with each turn of the loop, so nobody holds the map when the next pass asks for it.
        const auto got = current_values_of(rt_, *snapshot, listed, pass.system);
        // The first pass has nothing to compare with. From the second on the address must stay the
        // same, which proves that the checks below look at a refilled map.
        EXPECT_TRUE(last == nullptr || got.get() == last) << pass.name << ": the map of the call before, filled again";
        last = got.get();
        // Built new for each pass, so it cannot share a leftover entry with the map under test.
        const model::TagValueMap whole = table_values_with(rt_, *snapshot, *cycle, pass.system, "02:30:15");
        std::vector<std::string> checked = names;
        for (const auto& [name, entry] : pass.system) checked.push_back(name);
        for (const std::string& name : checked) {
          const std::string where = fmt::format("{}: {} of {} names", pass.name, name, names.size());
          const auto want = whole.find(name);
          const auto it = got->find(name);
          // Compares presence as well: when a pass brings no system values, an entry left over
          // from the pass before would fail here.
          ASSERT_EQ(it == got->end(), want == whole.end()) << where;
          if (it != got->end()) {
            EXPECT_EQ(it->second, want->second) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexa::collect::runtime
