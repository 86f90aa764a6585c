// Every writer of the project goes through one write path: the same change
// made through the REST route, the MCP tool and a confirmed change plan
// leaves the same project files, and a refused change is refused by each
// with the same problem text.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/mcp_served_fixture.hpp"

namespace vexa::server {
namespace {

namespace j = core::json;
namespace pt = project::testing;

model::TagDef tag(std::string name, std::string desc = "", model::TagKind kind = model::TagKind::kInternal) {
  model::TagDef t;
  t.name = std::move(name);
  t.desc = std::move(desc);
  t.kind = kind;
  return t;
}

model::PointDef measured(std::string id, std::string tag, std::string label, std::string unit) {
  model::PointDef p = pt::point(std::move(id), std::move(tag), std::move(label));
  p.unit = std::move(unit);
  return p;
}

// Pump p1 (points on FT1 and LT1) into tank t1.
model::Screen line() {
  model::Screen s = pt::screen(
      "line-1", {pt::unit("p1", "进料泵", {measured("pv", "FT1", "流量", "m³/h"), measured("lv", "LT1", "液位", "m")}),
                 pt::unit("t1", "储罐", {}, "tank")});
  model::Link link;
  link.from = "p1";
  link.to = "t1";
  s.links.push_back(std::move(link));
  return s;
}

class WriteParityTest : public testing::McpServedTest {
 public:
  void SetUp() override {
    StoreTest::SetUp();
    seed();
    run_collect_loop_ = true;
    request_timeout_ = std::chrono::seconds(30);
    start_app();
  }

  // The project every path starts from: four tags, two channels, the screen
  // line-1, a second screen "area" and one rule.
  void seed() {
    // The runtime may be writing a generated default as the folder goes.
    for (int i = 0; i < 20; ++i) {
      std::error_code ec;
      std::filesystem::remove_all(project(), ec);
      if (!ec) break;
    }
    model::TagDef calc = tag("CALC", "", model::TagKind::kCalc);
    calc.expression = "FT1 * 2";
    ASSERT_TRUE(project::save_tags(
        store(), {tag("FT1", "进口流量"), tag("LT1", "液位"), tag("FREE"), calc, tag("PT_FAN", "风机压力")}));
    pt::write_file(project() / "collect.json", R"({"mode":"sim","default_channel_id":"sim1","channels":[)"
                                               R"({"id":"sim1","name":"仿真","kind":"sim","protocol":"sim"},)"
                                               R"({"id":"sim3","name":"备用","kind":"sim","protocol":"sim"}]})");
    ASSERT_TRUE(project::save_screen(store(), line()));
    // The fan's point has no tag yet: automatic binding finds PT_FAN by name.
    model::PointDef unbound = measured("pt_fan", "", "风机压力", "kPa");
    unbound.tag.reset();
    ASSERT_TRUE(project::save_screen(store(), pt::screen("area", {pt::unit("u1", "风机", {unbound})})));
    ASSERT_TRUE(project::save_alarm_rules(store(), {pt::alarm_rule("r1", "液位高", "LT1")}));
    // No archive group: the generated default would archive, and so use,
    // every tag.
    ASSERT_TRUE(project::save_history_groups(store(), {}));
    // The OEE settings are stored now: generated later, their default would
    // depend on the screens of that moment. The runtime may have generated
    // them already while only the first screen was saved, so they are made
    // again from both.
    std::error_code ec;
    std::filesystem::remove(project() / "oee.json", ec);
    ASSERT_TRUE(project::load_oee_config(store()));
  }

  // The project files, without the backups of overwritten screens (their
  // names hold the time) and the symbol tally (it holds the time of its
  // last recording).
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out = pt::tree_of(project());
    std::erase_if(out, [](const auto& e) {
      return e.first.find("/backups/") != std::string::npos || e.first == "symbol-misses.json";
    });
    return out;
  }

  testing::ClientResponse rest(const std::string& method, const std::string& target, const std::string& body = "") {
    return call(method, target, body.empty() ? std::nullopt : std::optional<std::string>(body));
  }

  // The preview of a plan request; its plan id when it is executable.
  j::Value plan(const std::string& arguments) { return answer("vexa_plan_change", arguments); }

  // Previews `arguments` and applies the plan; the failure text, or empty.
  std::string plan_and_apply(const std::string& arguments) {
    const j::Value preview = plan(arguments);
    const j::Value* id = preview.find("plan_id");
    if (id == nullptr) {
      ADD_FAILURE() << arguments << " gave no plan: " << j::to_compact(preview);
      return "no plan";
    }
    const j::Value result = mcp("vexa_apply_plan", fmt::format(R"({{"plan_id":"{}"}})", id->as_string()));
    if (result.find("isError")->as_bool()) return text_of(result);
    return "";
  }

  void expect_ok(const testing::ClientResponse& res) {
    EXPECT_TRUE(res.status == 200 || res.status == 201) << res.status << " " << res.body;
  }
  void expect_tool(std::string_view name, const std::string& arguments) {
    const j::Value result = mcp(name, arguments);
    EXPECT_FALSE(result.find("isError")->as_bool()) << name << " " << text_of(result);
  }
};

struct Path {
  const char* name;
  std::function<void(WriteParityTest&)> run;
};

struct Case {
  const char* change;
  std::vector<Path> paths;
};

// A new screen whose point binds a tag the table lacks.
std::string room_screen() {
  model::Screen s = line();
  s.id = "room";
  s.title = "二号车间";
  s.units[0].points = {measured("sp", "ST9", "转速", "rpm")};
  return j::to_compact(j::to_value(s));
}
const std::string kRoomScreen = room_screen();

TEST_F(WriteParityTest, EveryPathOfAChangeLeavesTheSameFiles) {
  const std::vector<Case> cases = {
      {"新建变量",
       {{"REST",
         [](auto& t) {
           t.expect_ok(t.rest("POST", "/api/tags", R"({"name":"PT1","kind":"internal","desc":"压力"})"));
         }},
        {"plan",
         [](auto& t) {
           EXPECT_EQ(
               t.plan_and_apply(R"({"action":"upsert_tags","tags":[{"name":"PT1","kind":"internal","desc":"压力"}]})"),
               "");
         }}}},
      {"变量改名",
       {{"REST",
         [](auto& t) {
           t.expect_ok(t.rest("PUT", "/api/tags/LT1", R"({"name":"LT9","kind":"internal","desc":"液位"})"));
         }},
        {"plan",
         [](auto& t) { EXPECT_EQ(t.plan_and_apply(R"({"action":"rename_tag","from":"LT1","to":"LT9"})"), ""); }}}},
      {"删除变量",
       {{"REST", [](auto& t) { t.expect_ok(t.rest("DELETE", "/api/tags/FREE")); }},
        {"plan", [](auto& t) { EXPECT_EQ(t.plan_and_apply(R"({"action":"delete_tag","name":"FREE"})"), ""); }}}},
      {"报警规则",
       {{"REST",
         [](auto& t) {
           t.expect_ok(
               t.rest("POST", "/api/alarms/rules", R"({"id":"r2","name":"流量高","tag":"FT1","threshold":80})"));
         }},
        {"plan",
         [](auto& t) {
           EXPECT_EQ(
               t.plan_and_apply(
                   R"({"action":"upsert_alarm_rule","rule":{"id":"r2","name":"流量高","tag":"FT1","threshold":80}})"),
               "");
         }}}},
      {"新增通道",
       {{"REST",
         [](auto& t) {
           t.expect_ok(
               t.rest("POST", "/api/channels", R"({"id":"sim2","name":"二号线","kind":"sim","protocol":"sim"})"));
         }},
        {"plan",
         [](auto& t) {
           EXPECT_EQ(
               t.plan_and_apply(
                   R"({"action":"upsert_channel","channel":{"id":"sim2","name":"二号线","kind":"sim","protocol":"sim"}})"),
               "");
         }}}},
      {"删除通道",
       {{"REST", [](auto& t) { t.expect_ok(t.rest("DELETE", "/api/channels/sim3")); }},
        {"plan", [](auto& t) { EXPECT_EQ(t.plan_and_apply(R"({"action":"delete_channel","id":"sim3"})"), ""); }}}},
      {"保存画面",
       {{"MCP",
         [](auto& t) { t.expect_tool("vexa_save_screen", R"({"sync_tags":true,"screen":)" + kRoomScreen + "}"); }},
        {"plan",
         [](auto& t) {
           EXPECT_EQ(t.plan_and_apply(R"({"action":"save_screen","sync_tags":true,"screen":)" + kRoomScreen + "}"), "");
         }}}},
      {"局部修改画面",
       {{"MCP",
         [](auto& t) {
           t.expect_tool("vexa_patch_screen", R"({"id":"line-1","ops":[{"op":"set_meta","title":"新标题"}]})");
         }},
        {"plan",
         [](auto& t) {
           EXPECT_EQ(t.plan_and_apply(
                         R"({"action":"patch_screen","id":"line-1","ops":[{"op":"set_meta","title":"新标题"}]})"),
                     "");
         }}}},
      {"自动绑点",
       {{"MCP", [](auto& t) { t.expect_tool("vexa_auto_bind", R"({"id":"area","apply":true})"); }},
        {"plan", [](auto& t) { EXPECT_EQ(t.plan_and_apply(R"({"action":"auto_bind","id":"area"})"), ""); }}}},
      {"删除画面",
       {{"REST", [](auto& t) { t.expect_ok(t.rest("DELETE", "/api/screens/area")); }},
        {"plan", [](auto& t) { EXPECT_EQ(t.plan_and_apply(R"({"action":"delete_screen","id":"area"})"), ""); }}}},
  };
  for (const Case& c : cases) {
    seed();
    const auto before = files();
    std::vector<std::map<std::string, std::string>> after;
    for (const Path& p : c.paths) {
      seed();
      p.run(*this);
      after.push_back(files());
      EXPECT_NE(after.back(), before) << c.change << " through " << p.name << " changed nothing";
    }
    for (std::size_t i = 1; i < after.size(); ++i) {
      for (const auto& [file, bytes] : after[0]) {
        const auto other = after[i].find(file);
        EXPECT_TRUE(other != after[i].end() && other->second == bytes)
            << c.change << ": " << file << " differs between " << c.paths[0].name << " and " << c.paths[i].name << "\n"
            << bytes << "\n"
            << (other != after[i].end() ? other->second : std::string("(missing)"));
      }
      EXPECT_EQ(after[i].size(), after[0].size()) << c.change;
    }
  }
}

// The problems of a refused change are the same texts whichever path asks
// for it; the plan shows them in its preview and stores no plan.
TEST_F(WriteParityTest, ARefusedChangeIsRefusedByEveryPathWithTheSameText) {
  const struct {
    const char* change;
    const char* method;
    const char* target;
    std::string body;
    std::string plan;
  } cases[] = {
      {"报警规则关联了不存在的设备", "POST", "/api/alarms/rules",
       R"({"id":"","name":"液位低","tag":"LT1","threshold":1,"group":" ","device_unit_id":"nope","suppress_statuses":["STOP","stop"," "]})",
       R"({"action":"upsert_alarm_rule","rule":{"id":"","name":"液位低","tag":"LT1","threshold":1,"group":" ","device_unit_id":"nope","suppress_statuses":["STOP","stop"," "]}})"},
      {"变量名不合规", "POST", "/api/tags", R"({"name":"1bad","kind":"internal"})",
       R"({"action":"upsert_tags","tags":[{"name":"1bad","kind":"internal"}]})"},
      {"通道 ID 不合规", "POST", "/api/channels", R"({"id":"Bad","name":"x","kind":"sim","protocol":"sim"})",
       R"({"action":"upsert_channel","channel":{"id":"Bad","name":"x","kind":"sim","protocol":"sim"}})"},
  };
  for (const auto& c : cases) {
    const auto before = files();
    const testing::ClientResponse res = rest(c.method, c.target, c.body);
    ASSERT_EQ(res.status, 400) << c.change << " " << res.body;
    const std::string refused = parsed(res).find("error")->as_string();
    const j::Value preview = plan(c.plan);
    EXPECT_EQ(preview.find("plan_id"), nullptr) << c.change;
    EXPECT_TRUE(preview.find("blocked")->as_bool()) << c.change;
    const j::Array& errors = preview.find("errors")->as_array();
    ASSERT_FALSE(errors.empty()) << c.change;
    EXPECT_EQ(errors.front().as_string(), refused) << c.change;
    EXPECT_EQ(files(), before) << c.change;
  }
}

}  // namespace
}  // namespace vexa::server
