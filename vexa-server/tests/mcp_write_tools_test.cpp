// The screen writing tools and the change plan tools on a small served
// project, called through POST /mcp (and through the executor where the
// caller's machine matters): the topology gate, the answers and refusals,
// tag sync, the collection pass after a write, and which callers may create
// and apply plug-in and push plans.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/mcp/executor.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/tests/mcp_served_fixture.hpp"
#include "vexa-server/tests/plan_fakes.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::mcp {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
namespace pt = project::testing;

constexpr const char* kPushRefusal = "下发工程只能在服务所在电脑上（本机访问）发起";
constexpr const char* kPluginRefusal = "插件安装、回退、卸载只能在服务所在电脑上（本机访问）发起";

// The document of screen `id`: pump p1 (point pv on FT1) into tank t1, then
// the given extra units, each fed by the one before.
model::Screen line(std::string id = "line-1", std::vector<model::Unit> extra = {}) {
  model::PointDef flow = pt::point("pv", "FT1", "流量");
  flow.unit = "m³/h";
  std::vector<model::Unit> units{pt::unit("p1", "进料泵", {flow}), pt::unit("t1", "储罐", {}, "tank")};
  for (model::Unit& u : extra) units.push_back(std::move(u));
  model::Screen s = pt::screen(std::move(id), std::move(units));
  for (std::size_t i = 1; i < s.units.size(); ++i) {
    model::Link link;
    link.from = s.units[i - 1].id;
    link.to = s.units[i].id;
    s.links.push_back(std::move(link));
  }
  return s;
}

std::string text(const model::Screen& s) { return j::to_compact(j::to_value(s)); }

// A plain pump whose status word belongs to switchgear: a topology error.
model::Unit miswired(std::string id) {
  model::Unit u = pt::unit(std::move(id), "误用泵");
  u.status = "closed";
  return u;
}

struct FakePluginPayload : plans::PluginPayload {};

// Tag FT1 on the simulated channel and the stored screen line-1.
class McpWriteToolsTest : public server::testing::McpServedTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    model::TagDef ft1;
    ft1.name = "FT1";
    ft1.channel_id = "sim1";
    ASSERT_TRUE(project::save_tags(store(), {ft1}));
    pt::write_file(project() / "collect.json", R"({"mode":"sim","default_channel_id":"sim1","channels":[)"
                                               R"({"id":"sim1","name":"仿真","kind":"sim","protocol":"sim"}]})");
    ASSERT_TRUE(project::save_screen(store(), line()));
    // Applied plans wait for the collection loop to take in their write.
    run_collect_loop_ = true;
    start_app();
  }

  collect::Runtime& rt() { return *app_.state.runtime; }

  j::Value executor(std::string name, std::string_view arguments, bool local) {
    return runtime_.block_on(call_tool(app_.state, std::move(name), j::parse_value(arguments).value(), local));
  }
  std::string screen_file(std::string_view id = "line-1") const {
    return core::read_file(project() / "screens" / std::string(id) / "screen.json").value_or("");
  }
  std::vector<std::string> tag_names() const {
    std::vector<std::string> out;
    const std::vector<model::TagDef> tags = project::load_tags(store()).value();
    for (const model::TagDef& t : tags) out.push_back(t.name);
    return out;
  }
  std::string save(const model::Screen& s, std::string_view flags = "") {
    return fmt::format(R"({{"screen":{}{}}})", text(s), flags);
  }
};

TEST_F(McpWriteToolsTest, ATopologyErrorRefusesTheSaveUnlessAllowed) {
  const std::string before = screen_file();
  const model::Screen bad = line("line-1", {miswired("p2")});
  const j::Value refusal = refused("vexa_save_screen", save(bad));
  EXPECT_EQ(keys_of(refusal), (std::vector<std::string>{"error", "geometry", "ok", "topology"}));
  EXPECT_EQ(refusal.find("error")->as_string(), "画面拓扑体检未通过，已拒绝保存（请先修复错误）");
  EXPECT_FALSE(refusal.find("ok")->as_bool());
  EXPECT_FALSE(refusal.find("topology")->find("ok")->as_bool());
  EXPECT_EQ(screen_file(), before);
  EXPECT_FALSE(fs::exists(project() / "screens/line-1/backups"));

  const j::Value saved = answer("vexa_save_screen", save(bad, R"(,"allow_topology_errors":true)"));
  EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"backup", "geometry", "id", "ok", "path", "symbol_misses",
                                                      "synced_tags", "title", "topology"}));
  EXPECT_TRUE(saved.find("ok")->as_bool());
  EXPECT_FALSE(saved.find("topology")->find("ok")->as_bool());
  EXPECT_EQ(saved.find("id")->as_string(), "line-1");
  EXPECT_EQ(saved.find("title")->as_string(), "画面 line-1");
  EXPECT_EQ(fs::path(saved.find("path")->as_string()), project() / "screens/line-1/screen.json");
  const fs::path backup = saved.find("backup")->as_string();
  EXPECT_EQ(backup.parent_path(), project() / "screens/line-1/backups");
  EXPECT_EQ(core::read_file(backup).value_or(""), before);
  EXPECT_EQ(project::load_screen(store(), "line-1").value()->units.size(), 3u);
}

TEST_F(McpWriteToolsTest, OverlappingCardsSaveANewScreenAndItsTagsAreSyncedByDefault) {
  // Four sources into one tank: the four share the first column, whose
  // cards overlap.
  model::Screen panel = pt::screen("panel-1");
  panel.units.clear();
  for (const char* id : {"a", "b", "c", "d"}) {
    panel.units.push_back(pt::unit(id, "进料泵"));
    model::Link link;
    link.from = id;
    link.to = "t";
    panel.links.push_back(link);
  }
  model::PointDef level = pt::point("lv", "NEW1", "液位");
  level.unit = "m";
  panel.units.push_back(pt::unit("t", "储罐", {level}, "tank"));
  const j::Value saved = answer("vexa_save_screen", save(panel));
  EXPECT_FALSE(saved.find("geometry")->find("ok")->as_bool()) << j::to_compact(*saved.find("geometry"));
  EXPECT_TRUE(saved.find("topology")->find("ok")->as_bool()) << j::to_compact(*saved.find("topology"));
  EXPECT_TRUE(saved.find("backup")->is_null());
  EXPECT_EQ(saved.find("synced_tags")->as_unsigned(), 1u);
  EXPECT_FALSE(screen_file("panel-1").empty());
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"FT1", "NEW1"}));

  // Without sync no definition is added.
  model::Screen other = panel;
  other.id = "other-1";
  other.units.back().points[0].tag = "NEW2";
  EXPECT_EQ(answer("vexa_save_screen", save(other, R"(,"sync_tags":false)")).find("synced_tags")->as_unsigned(), 0u);
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"FT1", "NEW1"}));
}

TEST_F(McpWriteToolsTest, SaveRefusalsWriteNothing) {
  const std::string before = screen_file();
  model::Screen invalid = line();
  invalid.units.push_back(pt::unit("p1", "重复"));
  const struct {
    std::string arguments;
    std::string starts;
  } cases[] = {
      {"{}", "缺少必填参数 screen"},
      {fmt::format("[{}]", save(line())), "缺少必填参数 screen"},  // not an object: counts as {}
      {R"({"screen":5})", "解析 screen JSON 失败：invalid type"},
      {R"({"screen":{"id":"line-1"}})", "解析 screen JSON 失败："},
      {save(invalid, R"(,"allow_topology_errors":true)"), "保存画面失败："},
  };
  for (const auto& c : cases) {
    const std::string message = error("vexa_save_screen", c.arguments);
    EXPECT_TRUE(message.starts_with(c.starts)) << c.arguments << "\n" << message;
  }
  EXPECT_EQ(screen_file(), before);
  EXPECT_FALSE(fs::exists(project() / "screens/line-1/backups"));
}

TEST_F(McpWriteToolsTest, TheNextFrameFollowsTheSavedDocument) {
  const auto frame_points = [this] {
    std::vector<std::string> ids;
    rt().live.read([&](const collect::CollectState& s) {
      if (const auto frame = s.latest_frame("line-1")) {
        for (const auto& [id, p] : frame->points) ids.push_back(id);
      }
    });
    return ids;
  };
  model::PointDef out = pt::point("pv2", "FT1", "出料流量");
  out.unit = "m³/h";
  const model::Screen grown = line("line-1", {pt::unit("p2", "出料泵", {out})});
  answer("vexa_save_screen", save(grown));
  EXPECT_EQ(frame_points(), (std::vector<std::string>{"pv", "pv2"}));
}

TEST_F(McpWriteToolsTest, APatchChangesTheStoredScreenAndSyncsOnlyOnRequest) {
  const std::string add_p2 = R"({"op":"upsert_unit","unit":{"id":"p2","name":"出料泵","kind":"pump",)"
                             R"("points":[{"id":"pv2","label":"出料流量","unit":"m³/h","tag":"NEW3"}]}},)"
                             R"({"op":"upsert_link","link":{"from":"t1","to":"p2"}})";
  const j::Value patched = answer("vexa_patch_screen", fmt::format(R"({{"id":" line-1 ","ops":[{}]}})", add_p2));
  EXPECT_EQ(keys_of(patched), (std::vector<std::string>{"backup", "geometry", "id", "ok", "op_count", "path",
                                                        "synced_tags", "title", "topology"}));
  EXPECT_EQ(patched.find("op_count")->as_unsigned(), 2u);
  EXPECT_EQ(patched.find("synced_tags")->as_unsigned(), 0u);
  EXPECT_FALSE(patched.find("backup")->is_null());
  EXPECT_EQ(project::load_screen(store(), "line-1").value()->units.size(), 3u);
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"FT1"}));

  const std::string rename = R"({"op":"set_meta","title":"新标题"})";
  const j::Value synced =
      answer("vexa_patch_screen", fmt::format(R"({{"id":"line-1","ops":[{},{}],"sync_tags":true}})", rename, add_p2));
  EXPECT_EQ(synced.find("op_count")->as_unsigned(), 3u);
  EXPECT_EQ(synced.find("synced_tags")->as_unsigned(), 1u);
  EXPECT_EQ(synced.find("title")->as_string(), "新标题");
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"FT1", "NEW3"}));
}

TEST_F(McpWriteToolsTest, PatchRefusalsLeaveTheFileAlone) {
  const std::string before = screen_file();
  const std::string miswire =
      R"({"op":"upsert_unit","unit":{"id":"p3","name":"误用泵","kind":"pump","status":"closed"}})";
  const struct {
    std::string arguments;
    std::string starts;
  } cases[] = {
      {R"({"id":"line-1","ops":[]})", "缺少必填参数 id 或非空 ops 数组"},
      {R"({"id":"line-1"})", "缺少必填参数 id 或非空 ops 数组"},
      {R"({"id":"line-1","ops":{"op":"set_meta"}})", "缺少必填参数 id 或非空 ops 数组"},
      {R"({"id":" ","ops":[{"op":"set_meta","title":"x"}]})", "缺少必填参数 id 或非空 ops 数组"},
      {R"([{"id":"line-1","ops":[{"op":"set_meta","title":"x"}]}])", "缺少必填参数 id 或非空 ops 数组"},
      {R"({"id":"nope-1","ops":[{"op":"set_meta","title":"x"}]})", "找不到画面：nope-1"},
      {R"({"id":"line-1","ops":[{"op":"explode"}]})", "不支持的局部修改操作：'explode'"},
      {fmt::format(R"({{"id":"line-1","ops":[{}]}})", miswire), "局部修改后拓扑体检未通过，已放弃写入"},
  };
  for (const auto& c : cases) {
    const std::string message = error("vexa_patch_screen", c.arguments);
    EXPECT_TRUE(message.starts_with(c.starts)) << c.arguments << "\n" << message;
  }
  const j::Value refusal = refused("vexa_patch_screen", cases[7].arguments);
  EXPECT_EQ(keys_of(refusal), (std::vector<std::string>{"error", "geometry", "ok", "topology"}));
  EXPECT_EQ(screen_file(), before);
  EXPECT_FALSE(fs::exists(project() / "screens/line-1/backups"));
}

TEST_F(McpWriteToolsTest, ADryRunWritesNothing) {
  const std::string before = screen_file();
  mcp("vexa_save_screen", save(line("line-1", {pt::unit("p2", "泵")}), R"(,"dry_run":true)"));
  mcp("vexa_save_screen", save(line("fresh-1"), R"(,"dry_run":true)"));
  mcp("vexa_patch_screen", R"({"id":"line-1","ops":[{"op":"set_meta","title":"x"}],"dry_run":true})");
  EXPECT_EQ(screen_file(), before);
  EXPECT_FALSE(fs::exists(project() / "screens/fresh-1"));
  EXPECT_FALSE(fs::exists(project() / "screens/line-1/backups"));
}

TEST_F(McpWriteToolsTest, ADryRunAnswersAHeldPreview) {
  const struct {
    const char* tool;
    std::string arguments;
  } cases[] = {
      {"vexa_save_screen", save(line("line-1", {pt::unit("p2", "泵")}), R"(,"dry_run":true)")},
      {"vexa_patch_screen", R"({"id":"line-1","ops":[{"op":"set_meta","title":"x"}],"dry_run":true})"},
  };
  for (const auto& c : cases) {
    const j::Value preview = answer(c.tool, c.arguments);
    const j::Value* id = preview.find("plan_id");
    ASSERT_TRUE(id != nullptr && id->kind() == j::Kind::kString) << c.tool;
    EXPECT_TRUE(app_.state.plans->holds(id->as_string())) << c.tool;
    EXPECT_EQ(preview.find("expires_in_sec")->as_double(), 86400) << c.tool;
  }
}

// ---- plan tools

TEST_F(McpWriteToolsTest, PlanRequestsThatDoNotReadAreRefused) {
  const struct {
    const char* arguments;
    const char* starts;
  } cases[] = {
      {"{}", "变更计划参数解析失败：missing field `action`"},
      {R"(["rename_tag","T1","T2"])", "变更计划参数解析失败：missing field `action`"},
      {R"({"action":"explode"})", "变更计划参数解析失败：unknown variant `explode`"},
      {R"({"action":"rename_tag","from":"T1"})", "变更计划参数解析失败："},
  };
  for (const auto& c : cases) {
    const std::string message = error("vexa_plan_change", c.arguments);
    EXPECT_TRUE(message.starts_with(c.starts)) << c.arguments << "\n" << message;
  }
}

TEST_F(McpWriteToolsTest, ARemoteCallerCannotAskForPlugInOrPushPlans) {
  const struct {
    const char* arguments;
    const char* refusal;
  } cases[] = {
      {R"({"action":"push_project","target":"127.0.0.1:8620"})", kPushRefusal},
      {R"({"action":"install_plugin","path":"/tmp/p.zip"})", kPluginRefusal},
      {R"({"action":"rollback_plugin","id":"p"})", kPluginRefusal},
      {R"({"action":"uninstall_plugin","id":"p"})", kPluginRefusal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("vexa_plan_change", c.arguments, "192.0.2.1:8620"), c.refusal) << c.arguments;
    EXPECT_EQ(body_of(executor("vexa_plan_change", c.arguments, false)).find("error")->as_string(), c.refusal);
    // A caller on this machine gets past the rule to the preview.
    const j::Value local = body_of(mcp("vexa_plan_change", c.arguments));
    const j::Value* error = local.find("error");
    EXPECT_TRUE(error == nullptr || error->as_string() != c.refusal) << c.arguments;
  }
  // Other kinds are not the rule's business.
  const j::Value remote_delete =
      body_of(mcp("vexa_plan_change", R"({"action":"delete_screen","id":"line-1"})", "192.0.2.1:8620"));
  const j::Value* delete_error = remote_delete.find("error");
  EXPECT_TRUE(delete_error == nullptr || delete_error->as_string() != kPushRefusal);
  // Only that preview is held: the refused ones made no plan.
  EXPECT_EQ(app_.state.plans->size(), 1u);
}

TEST_F(McpWriteToolsTest, ARemoteCallerCannotApplyAHeldPlugInOrPushPlan) {
  plans::PlanStore& plans = *app_.state.plans;
  const std::string push = plans::create_plan(
      plans, "push_project",
      plans::PushProjectAction{
          std::make_shared<server::testing::FakePushTarget>("t1", "二号机", "http://192.0.2.7:8620"), "token"});
  const std::string plugin =
      plans::create_plan(plans, "uninstall_plugin", plans::PluginAction{std::make_shared<FakePluginPayload>()});
  const struct {
    std::string id;
    const char* refusal;
  } cases[] = {
      {push, kPushRefusal},
      {fmt::format("  {}\u3000", push), kPushRefusal},
      {plugin, kPluginRefusal},
  };
  for (const auto& c : cases) {
    const std::string arguments = fmt::format(R"({{"plan_id":"{}"}})", c.id);
    EXPECT_EQ(error("vexa_apply_plan", arguments, "192.0.2.1:8620"), c.refusal) << c.id;
    EXPECT_EQ(body_of(executor("vexa_apply_plan", arguments, false)).find("error")->as_string(), c.refusal) << c.id;
  }
  EXPECT_TRUE(plans.holds(push));
  EXPECT_TRUE(plans.holds(plugin));
  EXPECT_EQ(plans.peek_action_label(push), "push_project");

  for (const char* blank : {"{}", R"({"plan_id":"  "})", R"({"plan_id":7})", R"(["plan-1"])"}) {
    EXPECT_EQ(error("vexa_apply_plan", blank, "192.0.2.1:8620"), "缺少必填参数 plan_id") << blank;
  }
}

TEST_F(McpWriteToolsTest, ARemoteDeletePlanAppliesOnce) {
  const std::string remote = "192.0.2.1:8620";
  const j::Value preview = body_of(mcp("vexa_plan_change", R"({"action":"delete_screen","id":"line-1"})", remote));
  const j::Value* id = preview.find("plan_id");
  ASSERT_TRUE(id != nullptr && id->kind() == j::Kind::kString) << j::to_compact(preview);
  const std::string arguments = fmt::format(R"({{"plan_id":" {} "}})", id->as_string());

  const j::Value applied = body_of(mcp("vexa_apply_plan", arguments, remote));
  EXPECT_TRUE(applied.find("ok")->as_bool()) << j::to_compact(applied);
  EXPECT_EQ(applied.find("plan_id")->as_string(), id->as_string());
  EXPECT_FALSE(fs::exists(project() / "screens/line-1"));

  const std::string again = error("vexa_apply_plan", arguments, remote);
  EXPECT_TRUE(again.starts_with("执行变更计划失败：")) << again;
  EXPECT_NE(again.find("已过期"), std::string::npos) << again;
}

// A real plug-in plan: built from a folder on this machine, refused to a
// remote confirmation and left stored, then carried out once from here.
TEST_F(McpWriteToolsTest, APlugInPlanAppliesOnlyFromThisMachineAndOnce) {
  const fs::path folder = dir_ / "dev" / "demo";
  pt::write_file(folder / "plugin.json", R"({"id":"demo","name":"Demo","description":"一句话","version":"0.1.0",)"
                                         R"("provides":{"ask":[{"title":"t","prompt":"p"}]}})");
  const j::Value preview =
      body_of(mcp("vexa_plan_change", fmt::format(R"({{"action":"install_plugin","path":"{}"}})", folder.string())));
  EXPECT_EQ(preview.find("summary")->as_string(), "安装插件「Demo」0.1.0；声明式插件，不跑程序；1 个快捷问场景");
  EXPECT_EQ(preview.find("expires_in_sec")->as_unsigned(), 86400u);
  const j::Value* id = preview.find("plan_id");
  ASSERT_TRUE(id != nullptr && id->kind() == j::Kind::kString) << j::to_compact(preview);
  const std::string arguments = fmt::format(R"({{"plan_id":"{}"}})", id->as_string());

  EXPECT_EQ(error("vexa_apply_plan", arguments, "192.0.2.1:8620"), kPluginRefusal);
  EXPECT_TRUE(app_.state.plans->holds(id->as_string()));
  EXPECT_FALSE(fs::exists(dir_ / "plugins" / "demo"));

  const j::Value applied = body_of(mcp("vexa_apply_plan", arguments));
  EXPECT_TRUE(applied.find("ok")->as_bool()) << j::to_compact(applied);
  EXPECT_EQ(applied.find("summary")->as_string(), "已安装插件「Demo」0.1.0");
  EXPECT_TRUE(fs::exists(dir_ / "plugins" / "demo" / "plugin.json"));
  EXPECT_TRUE(app_.state.plugins->is_installed("demo"));
  // The plug-in plan never reached the folder of pending plans.
  const fs::path pending = dir_ / plans::kPlanFolderName;
  EXPECT_TRUE(!fs::exists(pending) || fs::is_empty(pending));

  const std::string again = error("vexa_apply_plan", arguments);
  EXPECT_NE(again.find("已过期"), std::string::npos) << again;
}

}  // namespace
}  // namespace vexa::server::mcp
