// The alarm summary, history query and OEE summary tools: how the history
// tool reads its window, and the three answers on a served project through
// POST /mcp.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vexa-alarm/src/alarm_store.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/mcp/data_tools.hpp"
#include "vexa-server/tests/mcp_served_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::mcp {
namespace {

namespace j = core::json;
namespace pt = project::testing;

// Checks first how history arguments turn into a window, as a plain function with a fixed time,
// and then what the alarm, history and OEE tools answer on a started app. The fixture saves rules,
// a screen, the OEE setup and old alarms before it starts the app, and afterwards puts live values
// straight into the collection state. No collection pass has run at that point, so the first
// summary has to run one itself. The counts expected by the tests follow from this seeding, so a
// change in SetUp usually changes them too.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kHour = 3'600'000;

TEST(HistoryWindowTest, ArgumentsAreClampedAndOfTheirOwnType) {
  struct Case {
    const char* arguments;
    std::int64_t start_ms;
    std::int64_t end_ms;
    // Kept between 10 and 1000: 3 becomes 10, 5000 becomes 1000 and 500 stays. A number written as
    // 10.0 is not taken as an integer, so the default of 120 applies.
    std::uint32_t max_points;
  };
  // With the end at the smallest 64-bit value, taking 24 hours off would overflow; the start is
  // expected to stop at that same minimum.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Without arguments the window is the 24 hours up to now. hours is held between 0.1 and 8760, so
  // 0 and -3 both give 360,000 ms, and it counts back from end_ms when that is given: 1000 -
  // 360,000. A given start_ms beats hours. Values of another type are ignored, not converted: "2",
  // 1.5, 1e3 and an integer beyond the signed 64-bit range all leave the default in place, and so
  // does an array in place of the object.
  const Case cases[] = {
      {"{}", kNow - 24 * kHour, kNow, 120},
      {R"({"hours":0})", kNow - 360'000, kNow, 120},
      {R"({"hours":-3})", kNow - 360'000, kNow, 120},
      {R"({"hours":0.5})", kNow - kHour / 2, kNow, 120},
      {R"({"hours":100000})", kNow - 8760 * kHour, kNow, 120},
      {R"({"hours":"2"})", kNow - 24 * kHour, kNow, 120},
      {R"({"hours":2,"start_ms":5})", 5, kNow, 120},
      {R"({"start_ms":-5,"end_ms":-2})", -5, -2, 120},
      {R"({"end_ms":1.5})", kNow - 24 * kHour, kNow, 120},
      {R"({"end_ms":1e3,"start_ms":2.0})", kNow - 24 * kHour, kNow, 120},
      {R"({"end_ms":1000,"hours":1e-9})", 1000 - 360'000, 1000, 120},
      {R"({"end_ms":18446744073709551615})", kNow - 24 * kHour, kNow, 120},
      {R"({"end_ms":-9223372036854775808})", kMin, kMin, 120},
      {R"({"max_points":3})", kNow - 24 * kHour, kNow, 10},
      {R"({"max_points":5000})", kNow - 24 * kHour, kNow, 1000},
      {R"({"max_points":500})", kNow - 24 * kHour, kNow, 500},
      {R"({"max_points":10.0})", kNow - 24 * kHour, kNow, 120},
      {R"([1,2])", kNow - 24 * kHour, kNow, 120},
  };
  for (const Case& c : cases) {
    const HistoryWindow w = resolve_history_window(j::parse_value(c.arguments).value(), kNow);
    EXPECT_EQ(w.start_ms, c.start_ms) << c.arguments;
    EXPECT_EQ(w.end_ms, c.end_ms) << c.arguments;
    EXPECT_EQ(w.max_points, c.max_points) << c.arguments;
  }
  // Names are trimmed first and then dropped if nothing is left, so "\t" goes the same way as "".
  // The number 3 is skipped without spoiling the rest of the list, while a bare text instead of a
  // list gives no names at all.
  const HistoryWindow named = resolve_history_window(j::parse_value(R"({"tags":[" T1 ","",3,"\t","T2"]})").value(), 0);
  EXPECT_EQ(named.tags, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_TRUE(resolve_history_window(j::parse_value(R"({"tags":"T1"})").value(), 0).tags.empty());
}

// Five rules above 0 on A..E; A..D read 5 once the app runs, E has no value
// (r3 critical, so it comes first); 205 recovered alarms in the database; a
// screen s1 with unit u1 under OEE statistics and history samples of T1.
class McpDataToolsTest : public server::testing::McpServedTest {
 protected:
  // Must stay above 200, the largest history_limit the summary grants, or the test of that upper
  // bound could no longer tell the limit from the end of the data.
  static constexpr int kHistoryRows = 205;

  // The order matters: everything on disk is written before start_app, and the live samples come
  // after it because rt() goes through the state of the started app.
  void SetUp() override {
    StoreTest::SetUp();
    std::vector<model::AlarmRule> rules;
    for (const char* tag : {"A", "B", "C", "D", "E"}) {
      model::AlarmRule r = pt::alarm_rule(fmt::format("r{}", tag), fmt::format("规则{}", tag), tag);
      r.threshold = 0;
      // C sits in the middle of the rule list, so finding rC first among the active alarms shows
      // that severity decides the order and not the place of the rule.
      r.severity = tag[0] == 'C' ? model::AlarmSeverity::kCritical : model::AlarmSeverity::kMedium;
      rules.push_back(r);
    }
    // Only rB is tied to a unit. The other rules keep these fields empty, which lets the tests see
    // how a missing device is written.
    rules[1].device_screen_id = "s1";
    rules[1].device_unit_id = "u1";
    ASSERT_TRUE(project::save_alarm_rules(store(), rules));
    ASSERT_TRUE(project::save_screen(store(), pt::screen("s1", {pt::unit("u1", "进料泵")})));
    pt::write_file(project() / "oee.json",
                   R"({"equipments":[{"id":"s1/u1","screen_id":"s1","unit_id":"u1","device_name":"进料泵"}]})");
    seed_alarm_history();
    start_app();
    // E is left out on purpose of the count: its rule exists but has no sample to judge, so five
    // rules give four active alarms.
    for (const char* tag : {"A", "B", "C", "D"}) {
      rt().live.update([&](collect::CollectState& cs) {
        cs.live[tag] = collect::LiveSample{tag, model::PointValue(5.0), model::Quality::kGood, "", {}};
      });
    }
  }

  void seed_alarm_history() {
    auto store = alarm::engine::open_alarm_store(alarm::engine::alarm_database_path(dir_)).value();
    // Recovered in the last hour, so that no retention purge takes them.
    const std::int64_t now = core::unix_ms(std::chrono::system_clock::now());
    for (int i = 0; i < kHistoryRows; ++i) {
      alarm::engine::AlarmHistoryRecord h;
      h.id = fmt::format("h{:03}", i);
      h.rule_id = "old";
      h.rule_name = "旧规则";
      h.tag = "X";
      h.triggered_at = "2026-01-01 08:00:00";
      h.recovered_at = "2026-01-01 08:01:00";
      // The recovery time is passed apart from the texts in the record. Each row gets its own
      // millisecond, from now - 205 for h000 to now - 1 for h204, so the newest-first order has no
      // ties.
      ASSERT_TRUE(store->move_to_history(h, now - kHistoryRows + i));
    }
  }

  collect::Runtime& rt() { return *app_.state.runtime; }
  // Number of collection passes that have covered screen s1. No entry yet reads as 0, so the
  // helper also works before the first pass.
  std::uint64_t ticks() {
    return rt().live.read([](const collect::CollectState& s) -> std::uint64_t {
      const auto found = s.ticks.find("s1");
      return found == s.ticks.end() ? 0 : found->second;
    });
  }
};

TEST_F(McpDataToolsTest, TheFirstAlarmSummaryRunsOnePassAndCountsWhatTheEngineHolds) {
  // Writing the live samples in SetUp does not count as a pass; the flag and the tick count change
  // only through the tool call below.
  EXPECT_FALSE(rt().alarms_primed.load());
  EXPECT_EQ(ticks(), 0u);
  const j::Value first = answer("vexa_alarms_summary");
  EXPECT_TRUE(rt().alarms_primed.load());
  EXPECT_EQ(ticks(), 1u);
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"active_alarms", "active_count", "active_shelves", "history_total",
                                      "recent_history", "rule_count", "shelved_count", "unacked_count"}));
  EXPECT_EQ(first.find("active_count")->as_unsigned(), 4u);
  EXPECT_EQ(first.find("unacked_count")->as_unsigned(), 4u);
  // The total counts every stored row, while recent_history further down holds only the default of
  // 20.
  EXPECT_EQ(first.find("history_total")->as_unsigned(), std::uint64_t{kHistoryRows});
  EXPECT_EQ(first.find("rule_count")->as_unsigned(), 5u);
  EXPECT_EQ(first.find("shelved_count")->as_unsigned(), 0u);
  const j::Array& active = first.find("active_alarms")->as_array();
  ASSERT_EQ(active.size(), 4u);
  EXPECT_EQ(active[0].find("rule_id")->as_string(), "rC");
  EXPECT_EQ(active[0].find("severity")->as_string(), "critical");
  // An active alarm without a device carries the key with null. The rule list behaves differently
  // and leaves the key out.
  EXPECT_TRUE(active[0].find("device_screen_id")->is_null());
  EXPECT_EQ(active[0].find("current_value")->as_double(), 5.0);
  EXPECT_NE(active[0].find("triggered_at_ms"), nullptr);
  const j::Array& recent = first.find("recent_history")->as_array();
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent[0].find("id")->as_string(), "h204");  // newest recovery first
  // The seeded record sets no value, and the key is then absent and not null.
  EXPECT_EQ(recent[0].find("current_value"), nullptr);

  // Later calls wait for no pass.
  answer("vexa_alarms_summary");
  EXPECT_EQ(ticks(), 1u);
}

TEST_F(McpDataToolsTest, TheHistoryLimitIsClampedAndRulesComeOnlyOnRequest) {
  // Whole numbers are brought into 1 to 200, so 0 gives one record and 500 gives 200. A text, a
  // negative number or arguments wrapped in an array count as not given and fall back to 20; in
  // particular -1 does not become 1.
  const struct {
    const char* arguments;
    std::size_t records;
  } cases[] = {
      {R"({"history_limit":0})", 1},    {R"({"history_limit":500})", 200}, {R"({"history_limit":7})", 7},
      {R"({"history_limit":"7"})", 20}, {R"({"history_limit":-1})", 20},   {R"([{"history_limit":7}])", 20},
  };
  for (const auto& c : cases) {
    const j::Value v = answer("vexa_alarms_summary", c.arguments);
    EXPECT_EQ(v.find("recent_history")->as_array().size(), c.records) << c.arguments;
    EXPECT_EQ(v.find("rules"), nullptr) << c.arguments;
  }
  const j::Value with_rules = answer("vexa_alarms_summary", R"({"include_rules":true})");
  const j::Array& rules = with_rules.find("rules")->as_array();
  ASSERT_EQ(rules.size(), 5u);
  EXPECT_EQ(rules[1].find("device_screen_id")->as_string(), "s1");
  EXPECT_EQ(rules[0].find("device_screen_id"), nullptr);
  EXPECT_EQ(rules[0].find("condition")->as_string(), "high");
  // Only the boolean true asks for the rules; the text "true" does not.
  EXPECT_EQ(answer("vexa_alarms_summary", R"({"include_rules":"true"})").find("rules"), nullptr);

  // An unreadable rule file counts as no rules.
  pt::write_file(project() / "alarms.json", "[broken");
  const j::Value broken = answer("vexa_alarms_summary", R"({"include_rules":true})");
  EXPECT_EQ(broken.find("rule_count")->as_unsigned(), 0u);
  EXPECT_TRUE(broken.find("rules")->as_array().empty());
}

TEST_F(McpDataToolsTest, TheHistoryQueryAnswersTheWindowItAskedFor) {
  model::HistoryGroup group = pt::history_group("g1", "Line", {"T1"});
  group.mode = model::HistoryMode::kPeriodic;
  // The samples below lie 10 seconds apart, well over this interval, so each of the 300 is due for
  // recording and raw_count can be expected to be exactly 300.
  group.interval_sec = 1;
  const std::int64_t now = core::unix_ms(rt().clock.system());
  auto pass = [&](history::HistoryStore& s) -> core::Result<std::uint64_t> {
    // The samples run from one hour before now to 610 seconds before now (299 * 10,000 ms later),
    // so the two-hour window asked for below holds them all.
    for (int i = 0; i < 300; ++i) {
      model::TagValueMap values;
      values["T1"] = model::TagValueEntry{"T1", model::PointValue(12.0 + i % 3), model::Quality::kGood, "", ""};
      if (auto r = s.record(std::vector{group}, values, now - kHour + i * 10'000); !r) return r;
    }
    return 0;
  };
  // Waits until the samples are recorded; the query that follows would otherwise race with them.
  ASSERT_TRUE(runtime_.block_on(rt().history.run(pass)));

  const j::Value v =
      answer("vexa_history_query", fmt::format(R"({{"tags":[" T1 ","nope",""],"end_ms":{},"hours":2}})", now));
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"end_ms", "series", "series_count", "start_ms"}));
  // Millisecond times of this size are below 2^53, so a double holds them exactly and comparing
  // for equality is sound.
  EXPECT_EQ(v.find("end_ms")->as_double(), static_cast<double>(now));
  EXPECT_EQ(v.find("start_ms")->as_double(), static_cast<double>(now - 2 * kHour));
  // Of the three names " T1 " is trimmed and the empty one dropped. The unknown "nope" still gets
  // a series, with no points, so a caller can match the series to the names asked for, in the same
  // order.
  EXPECT_EQ(v.find("series_count")->as_unsigned(), 2u);
  const j::Array& series = v.find("series")->as_array();
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].find("tag")->as_string(), "T1");
  EXPECT_EQ(series[0].find("raw_count")->as_unsigned(), 300u);
  EXPECT_EQ(series[1].find("tag")->as_string(), "nope");
  EXPECT_TRUE(series[1].find("points")->as_array().empty());

  // Without a usable name nothing is read.
  for (const char* bad : {R"({"tags":[" ",""]})", R"({"tags":"T1"})", "{}", R"(["T1"])"}) {
    EXPECT_EQ(error("vexa_history_query", bad), "tags 必须为非空变量名数组") << bad;
  }
}

// Every object of `text` has its keys in byte order exactly when writing
// the parsed (sorted) value again gives the same text.
void expect_sorted_text(const std::string& text) {
  // The number form has to be the one the answer was written with; otherwise a number could be
  // spelled differently and the texts would differ although the keys are sorted.
  EXPECT_EQ(j::to_pretty(j::parse_value(text).value(), core::NumberForm::kApi), text);
}

TEST_F(McpDataToolsTest, TheOeeSummaryHasItsKeysSortedAtEveryLevel) {
  // A date that is not a text is ignored and means today, and the shift id is trimmed before use.
  const j::Value result = mcp("vexa_oee_summary", R"({"date":7,"shift_id":" day ","screen_id":"s1"})");
  ASSERT_FALSE(result.find("isError")->as_bool()) << text_of(result);
  EXPECT_TRUE(rt().alarms_primed.load());
  // The order is checked on the raw text, since the parsed value is already sorted and would hide
  // a wrong order.
  const std::string text = text_of(result);
  expect_sorted_text(text);
  const j::Value v = j::parse_value(text).value();
  EXPECT_EQ(v.find("shift_id")->as_string(), "day");
  EXPECT_EQ(v.find("screen_id")->as_string(), "s1");
  EXPECT_EQ(v.find("read_only")->as_bool(), true);
  const std::string today = core::format_local(rt().clock.system(), "%Y-%m-%d");
  EXPECT_EQ(v.find("date")->as_string(), today);
  EXPECT_EQ(v.find("equipments")->as_array().size(), 1u);
  EXPECT_EQ(v.find("overview")->find("equipment_count")->as_unsigned(), 1u);

  // 2026-13-40 has the form of a date but names no day, so it falls back to today without an
  // error; a real date is kept.
  EXPECT_EQ(answer("vexa_oee_summary", R"({"date":"2026-13-40"})").find("date")->as_string(), today);
  EXPECT_EQ(answer("vexa_oee_summary", R"({"date":"2026-01-02"})").find("date")->as_string(), "2026-01-02");
}

}  // namespace
}  // namespace vexa::server::mcp
