/*
 * Checks the pure rules around archive groups: building the default group, cleaning up user input,
 * validating it, choosing an id and working out how long data is kept. No test touches a file or
 * the real clock; new_group_id gets its time from a lambda. Most group tests start from
 * valid_group and alter only the fields under test, so a failure points at that field.
 */
#include "vexa-history/src/history_groups.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace vexa::history {
namespace {

model::TagDef tag(std::string name, model::TagDataType type) {
  model::TagDef t;
  t.name = std::move(name);
  t.data_type = type;
  return t;
}

TEST(DefaultGroup, ArchivesEveryTagThatIsNotText) {
  using model::TagDataType;
  // Only the text tag B drops out. The repeated A stays twice, since duplicates are not removed at
  // this stage.
  const auto groups = default_group(std::vector{tag("A", TagDataType::kFloat), tag("B", TagDataType::kString),
                                                tag("C", TagDataType::kBool), tag("A", TagDataType::kInt)});
  ASSERT_EQ(groups.size(), 1u);
  const model::HistoryGroup& g = groups[0];
  EXPECT_EQ(g.id, "grp_core_process");
  EXPECT_EQ(g.name, "核心工艺变量归档");
  EXPECT_EQ(g.deadband, 0.05);
  EXPECT_EQ(g.mode, model::HistoryMode::kOnChange);
  EXPECT_EQ(g.retention_days, 90u);
  EXPECT_EQ(g.tags, (std::vector<std::string>{"A", "C", "A"}));
  // With no tag left to archive there is no group at all, rather than a group with an empty list.
  EXPECT_TRUE(default_group(std::vector{tag("B", TagDataType::kString)}).empty());
  EXPECT_TRUE(default_group({}).empty());
}

// Fields not set here keep the defaults of the model type. ValidateGroup relies on those defaults
// being within bounds, because its cases expect no message beyond the ones they provoke.
model::HistoryGroup valid_group() {
  model::HistoryGroup g;
  g.id = "g1";
  g.name = "Line 1";
  return g;
}

// The count is in pieces, not bytes: 80 pieces of a three-byte character make 240 bytes, which is
// how the name limit is shown to count characters.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(NormalizeGroup, TrimsTheTextsAndCleansTheTagList) {
  model::HistoryGroup g = valid_group();
  // U+3000 is the ideographic space; it is trimmed like an ASCII blank.
  g.id = " \u3000g1 ";
  g.name = "\u3000" + repeat("温", 100) + " ";
  // After trimming, blanks and repeats go and the rest is sorted, which leaves a and b.
  g.tags = {" b", "a", "", "b ", "a", "\u3000"};
  // An out-of-range number passes through unchanged; rejecting it is left to validate_group.
  g.interval_sec = 0;
  normalize_group(g);
  EXPECT_EQ(g.id, "g1");
  EXPECT_EQ(g.name, repeat("温", 80));
  EXPECT_EQ(g.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(g.interval_sec, 0u);
}

// One change to a valid group and the full list of messages it must cause, in order. A plain
// function pointer is enough because the lambdas capture nothing.
struct FieldCase {
  const char* what;
  void (*change)(model::HistoryGroup&);
  std::vector<std::string> problems;
};

TEST(ValidateGroup, EachBoundPassesAndTheValueBeyondItFailsAlone) {
  const std::string interval = "定时记录间隔需在 1 秒至 86400 秒之间";
  const std::string heartbeat = "心跳最大间隔需在 5 秒至 86400 秒之间";
  const std::string retention = "历史保留天数需在 1 天至 3650 天之间";
  const std::string deadband = "变化死区必须为大于等于 0 的有效数字";
  const FieldCase cases[] = {
      {"interval 1", [](model::HistoryGroup& g) { g.interval_sec = 1; }, {}},
      {"interval 86400", [](model::HistoryGroup& g) { g.interval_sec = 86400; }, {}},
      {"interval 0", [](model::HistoryGroup& g) { g.interval_sec = 0; }, {interval}},
      {"interval 86401", [](model::HistoryGroup& g) { g.interval_sec = 86401; }, {interval}},
      {"heartbeat 5", [](model::HistoryGroup& g) { g.heartbeat_sec = 5; }, {}},
      {"heartbeat 86400", [](model::HistoryGroup& g) { g.heartbeat_sec = 86400; }, {}},
      {"heartbeat 4", [](model::HistoryGroup& g) { g.heartbeat_sec = 4; }, {heartbeat}},
      {"heartbeat 86401", [](model::HistoryGroup& g) { g.heartbeat_sec = 86401; }, {heartbeat}},
      {"retention 1", [](model::HistoryGroup& g) { g.retention_days = 1; }, {}},
      {"retention 3650", [](model::HistoryGroup& g) { g.retention_days = 3650; }, {}},
      {"retention 0", [](model::HistoryGroup& g) { g.retention_days = 0; }, {retention}},
      {"retention 3651", [](model::HistoryGroup& g) { g.retention_days = 3651; }, {retention}},
      {"least interval 0", [](model::HistoryGroup& g) { g.min_interval_sec = 0; }, {}},
      {"least interval 3600", [](model::HistoryGroup& g) { g.min_interval_sec = 3600; }, {}},
      {"least interval 3601",
       [](model::HistoryGroup& g) { g.min_interval_sec = 3601; },
       {"最小记录间隔不能超过 3600 秒"}},
      {"deadband 0", [](model::HistoryGroup& g) { g.deadband = 0; }, {}},
      {"deadband -0", [](model::HistoryGroup& g) { g.deadband = -0.0; }, {}},
      {"deadband -0.01", [](model::HistoryGroup& g) { g.deadband = -0.01; }, {deadband}},
      {"deadband NaN", [](model::HistoryGroup& g) { g.deadband = std::nan(""); }, {deadband}},
      {"deadband inf",
       [](model::HistoryGroup& g) { g.deadband = std::numeric_limits<double>::infinity(); },
       {deadband}},
      {"blank name", [](model::HistoryGroup& g) { g.name = " \u3000"; }, {"归档组名称不能为空"}},
      {"80 characters", [](model::HistoryGroup& g) { g.name = repeat("温", 80); }, {}},
      {"81 characters", [](model::HistoryGroup& g) { g.name = repeat("温", 81); }, {"归档组名称不能超过 80 个字符"}},
      {"three at once",
       [](model::HistoryGroup& g) {
         // Problems are collected rather than stopping at the first, and the name is reported
         // before the interval and the retention.
         g.name = "";
         g.interval_sec = 0;
         g.retention_days = 0;
       },
       {"归档组名称不能为空", interval, retention}},
  };
  for (const FieldCase& c : cases) {
    // Each case gets a fresh group, so no change leaks into the next one.
    model::HistoryGroup g = valid_group();
    c.change(g);
    EXPECT_EQ(validate_group(g, {}), c.problems) << c.what;
  }
}

TEST(ValidateGroup, TagsAreLookedUpTrimmedOnlyWhenTheTableHasNames) {
  model::HistoryGroup g = valid_group();
  // An empty set of known names switches the lookup off. Otherwise each entry is checked after
  // trimming, so " T1 " and "T1" give the same message twice, while the blank entry is passed
  // over.
  g.tags = {" T1 ", "A", "", "T1"};
  EXPECT_TRUE(validate_group(g, {}).empty());
  EXPECT_EQ(validate_group(g, {"A", "B"}),
            (std::vector<std::string>{"归档变量「T1」不在点表中", "归档变量「T1」不在点表中"}));
  EXPECT_TRUE(validate_group(g, {"A", "T1"}).empty());
}

TEST(NewGroupId, KeepsTheAsciiLettersAndDigitsAndCountsUpWhileTaken) {
  struct Case {
    const char* name;
    std::set<std::string, std::less<>> taken;
    const char* id;
  };
  // Letters are lowered and the part after grp_ is cut to 24 characters, so the alphabet ends at
  // x. Names without ASCII letters or digits, full-width digits included, fall back to hist.
  // Numbering of taken ids starts at 2.
  const Case cases[] = {
      {"Boiler #2 Temps", {}, "grp_boiler2temps"},
      {"Line 1 Temperatures", {}, "grp_line1temperatures"},
      {"Line 1 Temps", {"grp_other"}, "grp_line1temps"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", {}, "grp_abcdefghijklmnopqrstuvwx"},
      {"核心工艺变量归档", {}, "grp_hist"},
      {"核心_工艺-变量", {"grp_hist"}, "grp_hist_2"},
      {"１２３", {"grp_hist", "grp_hist_2"}, "grp_hist_3"},
  };
  for (const Case& c : cases) EXPECT_EQ(new_group_id(c.name, c.taken, [] { return 0; }), c.id) << c.name;
}

TEST(NewGroupId, TheClockIdOfTheLastResortIsCheckedToo) {
  std::set<std::string, std::less<>> taken = {"grp_a"};
  // With the plain id and the suffixes 2 to 999 taken, the clock value becomes the suffix; it too
  // counts up while taken, here from 1700000000 to 1700000002.
  for (int n = 2; n <= 999; ++n) taken.insert(fmt::format("grp_a_{}", n));
  EXPECT_EQ(new_group_id("a", taken, [] { return 1700000000; }), "grp_a_1700000000");
  taken.insert("grp_a_1700000000");
  taken.insert("grp_a_1700000001");
  EXPECT_EQ(new_group_id("a", taken, [] { return 1700000000; }), "grp_a_1700000002");
}

TEST(EffectiveRetention, IsTheLongestOfTheEnabledGroupsElseNinety) {
  auto group = [](bool enabled, std::uint32_t days) {
    model::HistoryGroup g = valid_group();
    g.enabled = enabled;
    g.retention_days = days;
    return g;
  };
  EXPECT_EQ(effective_retention(std::nullopt), 90u);
  EXPECT_EQ(effective_retention(std::vector<model::HistoryGroup>{}), 90u);
  EXPECT_EQ(effective_retention(std::vector{group(false, 400)}), 90u);
  // The disabled 400 is ignored, which leaves the larger of 30 and 7.
  EXPECT_EQ(effective_retention(std::vector{group(true, 30), group(false, 400), group(true, 7)}), 30u);
  // No upper limit is applied here, although validate_group rejects more than 3650 days.
  EXPECT_EQ(effective_retention(std::vector{group(true, 5000)}), 5000u);
}

}  // namespace
}  // namespace vexa::history
