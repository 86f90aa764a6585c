// The rollback and uninstall plans of installed plug-ins: unknown ids, a
// plug-in without a kept version, the texts and impacts, and the skills
// warning.

#include "vexa-server/src/plugins/removal_plans.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-server/tests/plugin_plans_fixture.hpp"

namespace vexa::server::plugins {
namespace {

using Strings = std::vector<std::string>;
using testing::PluginPlansTest;
namespace fs = std::filesystem;

// The plan builders only describe a change, so no test here applies anything. The store folders
// are laid out by hand in the shape an install or upgrade leaves, the host is opened over them,
// and the tests read the texts, the impact and the action of the plan.
class RemovalPlansTest : public PluginPlansTest {
 protected:
  // Installs demo 1.0.0 and, with `upgraded`, 1.1.0 over it (keeping 1.0.0).
  void install_demo(bool upgraded, const std::string& members = R"("tools":["echo","trend"],"run":{"command":"x"})") {
    // The current version is 1.1.0 with or without `upgraded`; the flag only adds 1.0.0 as the
    // kept one. Both get the same `members`.
    declarative(vexa::plugins::store::plugin_dir(paths_, "demo"), "demo", "1.1.0", members);
    if (upgraded) {
      declarative(vexa::plugins::store::previous_dir(paths_, "demo"), "demo", "1.0.0", members);
      // The temporary stream closes at the end of the statement, so the marker is complete on disk
      // before the host opens.
      std::ofstream(vexa::plugins::store::kept_marker(paths_, "demo")) << "1.0.0";  // as an upgrade leaves it
    }
    // Comes last so that the host finds all folders in place. A test may call install_demo again
    // to rewrite the manifest and open the host anew.
    open_host();
  }
};

TEST_F(RemovalPlansTest, UnknownIdsFailBothBuilders) {
  install_demo(false);
  // Ids are matched exactly: case counts, a leading space is not trimmed, and an empty id is
  // simply unknown.
  for (const char* id : {"", "nope", "Demo", " demo"}) {
    const std::string expected = fmt::format("没有装插件「{}」", id);
    const core::Result<plans::PluginPlan> rollback = rollback_plan(id);
    EXPECT_EQ(error_of(rollback), expected);
    EXPECT_EQ(error_of(uninstall_plan(id)), expected);
    if (!rollback) {
      EXPECT_EQ(rollback.error().kind(), core::ErrorKind::kNotFound);
    }
  }
}

TEST_F(RemovalPlansTest, ARollbackWithoutAKeptVersionIsBlocked) {
  install_demo(false);
  // Unlike an unknown id, a missing kept version is not a failure of the builder: value() works,
  // and the plan says why it is blocked in `errors` and carries no action.
  const plans::PluginPlan plan = rollback_plan("demo").value();
  EXPECT_EQ(plan.summary, "插件「Demo」没有上一版可回退");
  EXPECT_EQ(plan.errors, Strings{"没有上一版"});
  EXPECT_EQ(plan.warnings, Strings{});
  EXPECT_EQ(text(plan.impact), R"({"id":"demo"})");
  EXPECT_EQ(plan.action, nullptr);
  EXPECT_EQ(plan.action_label, "rollback_plugin");
}

TEST_F(RemovalPlansTest, ARollbackAfterAnUpgradeNamesBothVersions) {
  install_demo(true);
  const plans::PluginPlan plan = rollback_plan("demo").value();
  EXPECT_EQ(plan.summary, "把插件「Demo」从 1.1.0 回退到 1.0.0（插件 state 数据保留；再回退一次就换回来）");
  EXPECT_EQ(plan.errors, Strings{});
  EXPECT_EQ(text(plan.impact), R"({"from_version":"1.1.0","id":"demo","name":"Demo","to_version":"1.0.0"})");
  const std::shared_ptr<const PluginPlanAction> action = action_of(plan);
  ASSERT_TRUE(action);
  // std::get throws if the action holds another kind, so this checks the kind as well as the id.
  EXPECT_EQ(std::get<RollbackAction>(action->kind()).id, "demo");
}

TEST_F(RemovalPlansTest, AnUninstallListsToolsAndWarnsOnlyAboutSkills) {
  install_demo(true);
  const plans::PluginPlan plan = uninstall_plan("demo").value();
  EXPECT_EQ(
      plan.summary,
      "卸载插件「Demo」1.1.0：停掉进程，文件（含 state 数据和上一版）挪进 plugins/.trash，它的工具、技能、快捷问随之消失");
  EXPECT_EQ(plan.warnings, Strings{});
  EXPECT_EQ(plan.errors, Strings{});
  // The impact lists tools by the full names they are called under, plugin__<id>__<tool>, so echo
  // of demo becomes plugin__demo__echo.
  EXPECT_EQ(text(plan.impact), fmt::format(R"({{"id":"demo","name":"Demo","skills":[],)"
                                           R"("tools":["plugin__demo__echo","plugin__demo__trend"],)"
                                           R"("trash_dir":"{}","version":"1.1.0"}})",
                                           vexa::plugins::store::trash_dir(paths_).string()));
  const std::shared_ptr<const PluginPlanAction> action = action_of(plan);
  ASSERT_TRUE(action);
  EXPECT_EQ(std::get<UninstallAction>(action->kind()).id, "demo");

  // Rewrites the current manifest with a skill and no tools. The kept 1.0.0 from the first call
  // still lies in the store, but the uninstall plan does not depend on it.
  install_demo(false, R"("skills":["skills/daily"])");
  const plans::PluginPlan with_skills = uninstall_plan("demo").value();
  EXPECT_EQ(with_skills.warnings, Strings{"已同步到 AI 助手的插件技能，要在 AI 助手页点一次「更新」才会清掉"});
  // A warning informs but does not block: the plan still has an action to confirm.
  EXPECT_NE(with_skills.action, nullptr);
}

}  // namespace
}  // namespace vexa::server::plugins
