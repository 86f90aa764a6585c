// The read-only built-in tools on a small served project: the screen list,
// the tag list, the channels, the driver reference, the screen reader, the
// design reference and the gallery, called through the executor and through
// POST /mcp.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/reference.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-server/src/mcp/executor.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::mcp {
namespace {

namespace j = core::json;
namespace pt = project::testing;

constexpr std::size_t kAuxTags = 600;

model::TagDef tag(std::string name, std::string group, model::TagKind kind = model::TagKind::kIo) {
  model::TagDef t;
  t.name = std::move(name);
  t.group = std::move(group);
  t.kind = kind;
  return t;
}

// Two screens (line-1 binds FT1 and LT1, line-2 nothing), the tags FT1,
// LT1, CALC1 = FT1 * 2 and FREE, then ZX_000 to ZX_599 (the store keeps the
// table in name order); rule r1 watches
// LT1, no history group archives anything; one symbol miss; a simulation channel beside a disabled gateway
// whose address holds a password.
class McpToolsTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    ServedAppTest::SetUp();
    request_timeout_ = std::chrono::seconds(30);
    pt::write_file(project() / "collect.json",
                   R"({"mode":"sim","channels":[)"
                   R"({"id":"sim1","name":"仿真","kind":"sim","protocol":"sim"},)"
                   R"({"id":"gw1","name":"网关","kind":"zentra","protocol":"zentra","enabled":false,)"
                   R"("params":{"base_url":"http://admin:secret@10.0.0.9:8080"}}]})");
    model::TagDef ft1 = tag("FT1", "进料");
    ft1.desc = "进料流量";
    ft1.hi = 100.0;
    ft1.unit = "m³/h";
    model::TagDef calc = tag("CALC1", "计算", model::TagKind::kCalc);
    calc.expression = "FT1 * 2";
    std::vector<model::TagDef> tags{ft1, tag("LT1", "Area"), calc, tag("FREE", "aux", model::TagKind::kInternal)};
    for (std::size_t i = 0; i < kAuxTags; ++i) {
      tags.push_back(tag(fmt::format("ZX_{:03}", i), "aux", model::TagKind::kInternal));
    }
    ASSERT_TRUE(project::save_tags(store(), tags));
    ASSERT_TRUE(project::save_history_groups(store(), {}));
    model::PointDef pv = pt::point("pv", "FT1", "流量");
    pv.value = model::PointValue(42.0);
    model::Screen line = pt::screen("line-1", {pt::unit("p1", "进料泵", {pv, pt::point("lv", " LT1 ", "液位")})});
    ASSERT_TRUE(project::save_screen(store(), line));
    ASSERT_TRUE(project::save_screen(store(), pt::screen("line-2", {pt::unit("t1", "储罐", {}, "tank")})));
    ASSERT_TRUE(project::save_alarm_rules(store(), {pt::alarm_rule("r1", "液位高", "LT1")}));
    pt::write_file(
        project() / "symbol-misses.json",
        R"([{"name":"奇怪设备","kind":"generic","count":2,"last_screen_id":"line-2","updated_at":"2026-01-01 08:00:00"}])");
    start_app();
  }

  j::Value call(std::string name, std::string_view arguments) {
    return runtime_.block_on(call_tool(app_.state, std::move(name), j::parse_value(arguments).value(), true));
  }

  static std::string text_of(const j::Value& result) {
    return result.find("content")->as_array().front().find("text")->as_string();
  }

  // The answer of a tool that must succeed.
  j::Value answer(std::string name, std::string_view arguments = "{}") {
    const j::Value result = call(name, arguments);
    EXPECT_FALSE(result.find("isError")->as_bool()) << name << " " << text_of(result);
    return j::parse_value(text_of(result)).value();
  }

  std::string error(std::string name, std::string_view arguments) {
    const j::Value result = call(name, arguments);
    EXPECT_TRUE(result.find("isError")->as_bool()) << name;
    return j::parse_value(text_of(result)).value().find("error")->as_string();
  }

  static std::vector<std::string> names_of(const j::Value& list, std::string_view key = "name") {
    std::vector<std::string> out;
    for (const j::Value& v : list.as_array()) out.push_back(v.find(key)->as_string());
    return out;
  }
};

TEST_F(McpToolsTest, ListScreensSummarisesEachScreenInIdOrder) {
  const j::Value a = answer("vexa_list_screens");
  EXPECT_EQ(a.find("count")->as_unsigned(), 2u);
  const j::Value& screens = *a.find("screens");
  EXPECT_EQ(names_of(screens, "id"), (std::vector<std::string>{"line-1", "line-2"}));
  EXPECT_EQ(screens.as_array()[0].find("bound_point_count")->as_unsigned(), 2u);
  EXPECT_EQ(screens.as_array()[0].find("point_count")->as_unsigned(), 2u);
  EXPECT_EQ(screens.as_array()[1].find("bound_point_count")->as_unsigned(), 0u);
}

TEST_F(McpToolsTest, ListScreensOfAProjectWithoutScreens) {
  std::filesystem::remove_all(project() / "screens");
  const j::Value a = answer("vexa_list_screens");
  EXPECT_EQ(j::to_compact(a), R"({"count":0,"screens":[]})");
}

TEST_F(McpToolsTest, TagsListFiltersAndLimits) {
  const struct {
    const char* arguments;
    std::uint64_t matched;
    std::size_t listed;
    std::vector<std::string> first;  // the first names listed
  } cases[] = {
      {"{}", 604, 120, {"CALC1", "FREE", "FT1", "LT1", "ZX_000"}},
      {R"({"limit":0})", 604, 1, {"CALC1"}},
      {R"({"limit":1000})", 604, 500, {"CALC1"}},
      {R"({"limit":-3})", 604, 120, {"CALC1"}},
      {R"({"limit":2.5})", 604, 120, {"CALC1"}},
      {R"({"kind":"io"})", 2, 2, {"FT1", "LT1"}},
      {R"({"kind":"io","include_system":true})", 2, 2, {"FT1", "LT1"}},
      {R"({"kind":"IO"})", 0, 0, {}},
      {R"({"keyword":"  FT "})", 1, 1, {"FT1"}},
      {R"({"keyword":"area"})", 1, 1, {"LT1"}},
      {R"({"keyword":"进料"})", 1, 1, {"FT1"}},
      {R"({"used":true})", 2, 2, {"FT1", "LT1"}},
      {R"({"used":false,"kind":"calc"})", 1, 1, {"CALC1"}},
      {R"({"used":"true","limit":500})", 604, 500, {"CALC1", "FREE", "FT1"}},
      {R"({"keyword":"zx_59"})", 10, 10, {"ZX_590"}},
  };
  for (const auto& c : cases) {
    const j::Value a = answer("vexa_tags_list", c.arguments);
    EXPECT_EQ(a.find("matched_count")->as_unsigned(), c.matched) << c.arguments;
    EXPECT_EQ(a.find("total_in_project")->as_unsigned(), 604u) << c.arguments;
    EXPECT_TRUE(a.find("read_only_device")->as_bool());
    const auto names = names_of(*a.find("tags"));
    EXPECT_EQ(names.size(), c.listed) << c.arguments;
    for (std::size_t i = 0; i < c.first.size() && i < names.size(); ++i) EXPECT_EQ(names[i], c.first[i]) << c.arguments;
  }
}

TEST_F(McpToolsTest, TagsListAddsSystemTagsOnRequest) {
  const j::Value by_kind = answer("vexa_tags_list", R"({"kind":"system"})");
  const auto names = names_of(*by_kind.find("tags"));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "System_Date");
  for (const std::string& n : names) EXPECT_TRUE(n.starts_with("System_")) << n;
  EXPECT_EQ(by_kind.find("total_in_project")->as_unsigned(), 604u);

  const j::Value all = answer("vexa_tags_list", R"({"include_system":true,"keyword":"system_"})");
  EXPECT_EQ(all.find("matched_count")->as_unsigned(), names.size());
  const j::Value off = answer("vexa_tags_list", R"({"include_system":"true","keyword":"system_"})");
  EXPECT_EQ(off.find("matched_count")->as_unsigned(), 0u);
}

TEST_F(McpToolsTest, TagsListItemJoinsLiveValuePolicyAndReferences) {
  const j::Value a = answer("vexa_tags_list", R"({"keyword":"FT1"})");
  const j::Value& ft1 = a.find("tags")->as_array().at(0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : ft1.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"access",
                                            "address",
                                            "channel_id",
                                            "collect_mode",
                                            "collect_policy",
                                            "data_type",
                                            "desc",
                                            "expression",
                                            "group",
                                            "hi",
                                            "kind",
                                            "live_value",
                                            "lo",
                                            "name",
                                            "poll_interval_ms",
                                            "quality",
                                            "reference_count",
                                            "references",
                                            "unit",
                                            "updated_at",
                                            "used"}));
  EXPECT_EQ(ft1.find("access")->as_string(), "read_only");
  EXPECT_TRUE(ft1.find("lo")->is_null());
  EXPECT_EQ(ft1.find("hi")->as_double(), 100.0);
  EXPECT_EQ(ft1.find("kind")->as_string(), "io");
  EXPECT_EQ(ft1.find("data_type")->as_string(), "float");
  EXPECT_EQ(ft1.find("unit")->as_string(), "m³/h");
  EXPECT_EQ(ft1.find("reference_count")->as_unsigned(), 2u);
  EXPECT_EQ(names_of(*ft1.find("references"), "kind"), (std::vector<std::string>{"screen_unit_point", "calc_tag"}));
  EXPECT_TRUE(ft1.find("used")->as_bool());
  EXPECT_EQ(ft1.find("collect_policy")->find("mode")->as_string(), "auto");
  EXPECT_EQ(ft1.find("quality")->kind(), j::Kind::kString);
  // The pass that the listing waited for simulated the bound point.
  EXPECT_EQ(ft1.find("quality")->as_string(), "good");
  EXPECT_EQ(ft1.find("live_value")->as_double(), 42.0);
  EXPECT_FALSE(ft1.find("updated_at")->as_string().empty());
  // An internal tag that nothing computed has no value.
  const j::Value free = answer("vexa_tags_list", R"({"keyword":"free"})").find("tags")->as_array().at(0);
  EXPECT_TRUE(free.find("live_value")->is_null());
  EXPECT_EQ(free.find("quality")->as_string(), "not_inited");
  EXPECT_FALSE(free.find("used")->as_bool());
  EXPECT_EQ(j::to_compact(*free.find("references")), "[]");
}

TEST_F(McpToolsTest, TagsListAnswersAnEditOfTheTableMadeBetweenCalls) {
  // Answered twice first: the second answer comes from what the first made.
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(answer("vexa_tags_list").find("total_in_project")->as_unsigned(), 604u);
  pt::write_file(project() / "tags.json", R"([{"name":"NEW1","kind":"io"}])");
  const j::Value a = answer("vexa_tags_list");
  EXPECT_EQ(a.find("total_in_project")->as_unsigned(), 1u);
  EXPECT_EQ(names_of(*a.find("tags")), (std::vector<std::string>{"NEW1"}));
}

// A listing of a few tags of the table looks up their values on every
// call: a new value of a pass shows in the next answer, with the calculated
// tags computed from it, and an edit of the table is listed with its own
// formulas.
TEST_F(McpToolsTest, TagsListOfAFewTagsShowsTheLatestValuesAndTable) {
  const auto listed = [this](std::string_view name) {
    const j::Value a = answer("vexa_tags_list", fmt::format(R"({{"keyword":"{}"}})", name));
    return a.find("tags")->as_array().at(0);
  };
  const auto store_flow = [this](double v) {
    app_.state.runtime->live.update([&](collect::CollectState& cs) {
      cs.live["FT1"] = collect::LiveSample{"FT1", model::PointValue(v), model::Quality::kGood, "08:00:00", {}};
    });
  };
  EXPECT_EQ(listed("FT1").find("live_value")->as_double(), 42.0);
  EXPECT_EQ(listed("CALC1").find("live_value")->as_double(), 84.0);
  const struct {
    double flow;
    double calc;
  } passes[] = {{43.0, 86.0}, {-1.5, -3.0}, {43.0, 86.0}};
  for (const auto& pass : passes) {
    store_flow(pass.flow);
    const j::Value ft1 = listed("FT1");
    EXPECT_EQ(ft1.find("live_value")->as_double(), pass.flow);
    EXPECT_EQ(ft1.find("updated_at")->as_string(), "08:00:00");
    EXPECT_EQ(listed("CALC1").find("live_value")->as_double(), pass.calc) << pass.flow;
  }
  // The same tags after an edit of the table: the new formula computes them.
  std::vector<model::TagDef> tags = *app_.state.project->snapshot()->tags();
  for (model::TagDef& t : tags) {
    if (t.name == "CALC1") t.expression = "FT1 * 3";
  }
  ASSERT_TRUE(project::save_tags(store(), tags));
  EXPECT_EQ(listed("CALC1").find("expression")->as_string(), "FT1 * 3");
  EXPECT_EQ(listed("CALC1").find("live_value")->as_double(), 129.0);
}

// A table large enough that its items are written in parts: a listing of
// tags of the later parts gives each its own text.
TEST_F(McpToolsTest, TagsListOfALargeTableGivesEachTagItsOwnItem) {
  constexpr int kTags = 9000;
  std::vector<model::TagDef> tags;
  for (int i = 0; i < kTags; ++i) {
    model::TagDef t = tag(fmt::format("BIG_{:04}", i), fmt::format("区{}", i % 7));
    t.desc = fmt::format("第{}号", i);
    if (i % 5 == 0) t.collect_mode = model::CollectMode::kProactive;
    tags.push_back(std::move(t));
  }
  ASSERT_TRUE(project::save_tags(store(), tags));
  for (const char* keyword : {"big_0", "big_4", "big_8"}) {
    const j::Value a = answer("vexa_tags_list", fmt::format(R"({{"keyword":"{}","limit":500}})", keyword));
    EXPECT_EQ(a.find("matched_count")->as_unsigned(), 1000u) << keyword;
    const auto& items = a.find("tags")->as_array();
    ASSERT_EQ(items.size(), 500u) << keyword;
    const int first = (keyword[4] - '0') * 1000;
    int wrong = 0;
    for (int k = 0; k < 500 && wrong < 5; ++k) {
      const j::Value& item = items[static_cast<std::size_t>(k)];
      const int i = first + k;
      const bool right = item.find("name")->as_string() == fmt::format("BIG_{:04}", i) &&
                         item.find("desc")->as_string() == fmt::format("第{}号", i) &&
                         item.find("group")->as_string() == fmt::format("区{}", i % 7) &&
                         item.find("collect_mode")->as_string() == (i % 5 == 0 ? "proactive" : "auto");
      if (!right) ++wrong;
      EXPECT_TRUE(right) << keyword << " item " << k << ": " << j::to_compact(item).substr(0, 200);
    }
  }
}

TEST_F(McpToolsTest, TagsListFailsOnAnUnreadableTagTable) {
  pt::write_file(project() / "tags.json", "[{");
  EXPECT_TRUE(error("vexa_tags_list", "{}").starts_with("读取点表失败：")) << error("vexa_tags_list", "{}");
}

TEST_F(McpToolsTest, ChannelsRunOnePassOnlyBeforeTheFirstCycle) {
  ASSERT_FALSE(app_.state.runtime->alarms_primed.load());
  answer("vexa_channels");
  EXPECT_TRUE(app_.state.runtime->alarms_primed.load());
  const j::Value second = answer("vexa_channels");
  // The first call's pass built the screen's first frame; the second call
  // built none, and neither does the screen reader now that one exists.
  EXPECT_EQ(answer("vexa_get_screen", R"({"id":"line-1"})").find("snapshot")->find("tick")->as_unsigned(), 1u);

  EXPECT_EQ(names_of(*second.find("channels"), "id"), (std::vector<std::string>{"sim1", "gw1"}));
  EXPECT_EQ(names_of(*second.find("healths"), "id"), (std::vector<std::string>{"sim1", "gw1"}));
  // The gateway's password stays hidden, as on the channel page.
  EXPECT_EQ(second.find("channels")->as_array()[1].find("params")->find("base_url")->as_string(),
            "http://admin:***@10.0.0.9:8080");
  EXPECT_EQ(second.find("default_channel_id")->as_string(), "sim1");
  EXPECT_EQ(j::to_compact(*second.find("active_screens")), "[]");
  EXPECT_TRUE(second.find("read_only_device")->as_bool());
}

TEST_F(McpToolsTest, DriverReferenceFiltersProtocolsExactly) {
  const j::Value all = answer("vexa_driver_reference");
  const auto protocols = names_of(*all.find("protocols"), "protocol");
  ASSERT_EQ(protocols.size(), 2u);
  EXPECT_EQ(j::to_compact(*all.find("allowed_poll_intervals_ms")), "[100,500,1000,2000,5000,10000]");
  EXPECT_EQ(all.find("collect_mode_policy")->find("default")->as_string(), "auto");
  EXPECT_EQ(all.find("collect_mode_policy")->find("rules")->as_array().size(), 4u);
  EXPECT_TRUE(all.find("system_tags_info")->as_string().starts_with("引擎自动提供 System_Date"));

  const struct {
    std::string arguments;
    std::size_t count;
  } cases[] = {
      {R"({"protocol":")" + protocols[1] + R"("})", 1},
      {R"({"protocol":"  )" + protocols[0] + R"( "})", 1},
      {R"({"protocol":"no-such-protocol"})", 0},
      {R"({"protocol":5})", 2},
  };
  for (const auto& c : cases) {
    const j::Value a = answer("vexa_driver_reference", c.arguments);
    EXPECT_EQ(a.find("protocols")->as_array().size(), c.count) << c.arguments;
    EXPECT_EQ(a.find("system_tags_info")->as_string(), all.find("system_tags_info")->as_string());
    EXPECT_EQ(j::to_compact(*a.find("collect_mode_policy")), j::to_compact(*all.find("collect_mode_policy")));
  }
}

TEST_F(McpToolsTest, GetScreenAnswersTheWholeScreen) {
  const j::Value result = call("vexa_get_screen", R"({"id":"  line-1 "})");
  ASSERT_FALSE(result.find("isError")->as_bool()) << text_of(result);
  const std::string text = text_of(result);
  const j::Value a = j::parse_value(text).value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"geometry", "screen", "snapshot", "symbols", "topology"}));
  EXPECT_EQ(a.find("screen")->find("id")->as_string(), "line-1");
  EXPECT_EQ(a.find("screen")->find("units")->as_array().size(), 1u);
  EXPECT_TRUE(a.find("geometry")->find("node_count") != nullptr);
  EXPECT_TRUE(a.find("topology")->find("rules")->as_array().size() > 0);
  EXPECT_EQ(a.find("symbols")->find("p1")->find("source")->kind(), j::Kind::kString);
  EXPECT_TRUE(a.find("symbols")->find("p1")->find("symbol_name") != nullptr);
  EXPECT_GE(a.find("snapshot")->find("tick")->as_unsigned(), 1u);
  EXPECT_TRUE(a.find("snapshot")->find("points")->find("pv") != nullptr);
  // Every object of the text, the document's and the frame's too, in key order.
  const std::size_t doc = text.find("\"screen\": {");
  EXPECT_LT(text.find("\"archetype\"", doc), text.find("\"canvas\"", doc));
  EXPECT_LT(text.find("\"canvas\"", doc), text.find("\"id\"", doc));
  const std::size_t frame = text.find("\"snapshot\": {");
  EXPECT_LT(text.find("\"alarms\"", frame), text.find("\"comm\"", frame));
  EXPECT_LT(text.find("\"comm\"", frame), text.find("\"points\"", frame));
  EXPECT_LT(text.find("\"points\"", frame), text.find("\"tick\"", frame));
}

TEST_F(McpToolsTest, GetScreenErrors) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {R"(["line-1"])", "缺少必填参数 id"},     {R"({"id":"   "})", "缺少必填参数 id"},
      {R"({"id":7})", "缺少必填参数 id"},       {R"({"id":" nope "})", "找不到画面：nope"},
      {R"({"id":"../x"})", "找不到画面：../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("vexa_get_screen", c.arguments), c.message) << c.arguments;

  pt::write_file(project() / "screens" / "line-2" / "screen.json", "{oops");
  const std::string broken = error("vexa_get_screen", R"({"id":"line-2"})");
  EXPECT_TRUE(broken.starts_with("读取画面失败：解析画面 JSON 失败：")) << broken;
  EXPECT_NE(broken.find(": "), std::string::npos) << "the reader's message follows: " << broken;
}

TEST_F(McpToolsTest, ReferenceIsTheDesignReference) {
  EXPECT_EQ(j::to_compact(answer("vexa_reference", R"({"x":1})")),
            j::to_compact(design::reference::design_reference()));
}

TEST_F(McpToolsTest, GalleryFiltersAndReportsMisses) {
  const j::Value all = answer("vexa_gallery");
  EXPECT_EQ(all.find("matched_count")->as_unsigned(), 75u);
  EXPECT_EQ(all.find("total_builtin")->as_unsigned(), 75u);
  EXPECT_EQ(all.find("items")->as_array().size(), 75u);
  ASSERT_NE(all.find("missed_count"), nullptr);
  EXPECT_EQ(all.find("missed_count")->as_unsigned(), 1u);
  ASSERT_NE(all.find("missed_records"), nullptr);
  EXPECT_EQ(
      j::to_compact(*all.find("missed_records")),
      R"([{"count":2,"kind":"generic","last_screen_id":"line-2","name":"奇怪设备","updated_at":"2026-01-01 08:00:00"}])");

  const j::Value quoted = answer("vexa_gallery", R"({"include_misses":"false"})");
  ASSERT_NE(quoted.find("missed_count"), nullptr);
  EXPECT_EQ(quoted.find("missed_count")->as_unsigned(), 1u);
  const j::Value off = answer("vexa_gallery", R"({"include_misses":false})");
  EXPECT_EQ(off.find("missed_count"), nullptr);
  EXPECT_EQ(off.find("missed_records"), nullptr);

  const j::Value pumps = answer("vexa_gallery", R"({"query":" 泵 "})");
  const auto& items = pumps.find("items")->as_array();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(pumps.find("matched_count")->as_unsigned(), items.size());
  for (const j::Value& item : items) {
    std::string texts = item.find("name")->as_string() + item.find("id")->as_string();
    for (const j::Value& m : item.find("match")->as_array()) texts += m.as_string();
    EXPECT_NE(texts.find("泵"), std::string::npos) << texts;
  }

  const j::Value tanks = answer("vexa_gallery", R"({"kind":"tank"})");
  ASSERT_FALSE(tanks.find("items")->as_array().empty());
  for (const j::Value& item : tanks.find("items")->as_array()) EXPECT_EQ(item.find("kind")->as_string(), "tank");
  EXPECT_EQ(answer("vexa_gallery", R"({"kind":"Tank"})").find("matched_count")->as_unsigned(), 0u);
  EXPECT_EQ(answer("vexa_gallery", R"({"kind":"no-kind"})").find("matched_count")->as_unsigned(), 0u);
}

TEST_F(McpToolsTest, GalleryThroughTheEndpoint) {
  const auto res = ServedAppTest::call(
      "POST", "/mcp",
      std::string(
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vexa_gallery","arguments":{"query":"泵"}}})"));
  ASSERT_EQ(res.status, 200);
  const j::Value envelope = parsed(res);
  const j::Value& result = *envelope.find("result");
  EXPECT_FALSE(result.find("isError")->as_bool());
  const j::Value a = j::parse_value(text_of(result)).value();
  EXPECT_EQ(a.find("total_builtin")->as_unsigned(), 75u);
  EXPECT_GE(a.find("matched_count")->as_unsigned(), 1u);
}

}  // namespace
}  // namespace vexa::server::mcp
