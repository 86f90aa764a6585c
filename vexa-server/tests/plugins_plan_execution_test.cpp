// Carrying out confirmed plug-in plans on a real host: first installs and
// upgrades with their log lines, sources and remembered folders, refusals of
// packages changed after the preview, rollback and uninstall, and the lock
// that keeps two executions apart.

#include "vexa-server/src/plugins/plan_execution.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "vexa-plugins/src/local_folders.hpp"
#include "vexa-plugins/src/settings.hpp"
#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-server/tests/plugin_plans_fixture.hpp"

namespace vexa::server::plugins {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
using Strings = std::vector<std::string>;
using testing::PluginPlansTest;

// The pieces join into one string. It is put unescaped into the expected JSON of the first test,
// so it must contain no quote or backslash.
constexpr const char* kToolNote =
    "程序式插件会在几秒内由后台托管拉起；工具以 plugin__<id>__<工具名> 出现在 /mcp 能力清单（有的 AI 助手要重连 MCP "
    "才刷新）";

// The tests follow one path: a package is written to a dev folder, planned, and the confirmed
// action applied to the host. These helpers then read the result back from the settings, the
// remembered folders and the host, so a test sees what was recorded and not just what the answer
// claims.
class PlanExecutionTest : public PluginPlansTest {
 protected:
  // at() throws for an id without a settings entry, which fails the test instead of giving an
  // empty source.
  std::string source_of(const std::string& id) const {
    return vexa::plugins::store::load_settings(paths_).plugins.at(id).source;
  }
  Strings local_folders() const { return vexa::plugins::registry::load_local_folders(paths_.plugins); }
  // Hides the function of the same name in the base class, which takes a package path and carries
  // out an install. That is why the tests write PluginPlansTest::installed(folder) for the action
  // and installed(id) for the question.
  bool installed(const std::string& id) const { return host_->find_plugin(id) != nullptr; }
};

TEST_F(PlanExecutionTest, AFirstInstallAndAnUpgradeAnswerAndLog) {
  const fs::path folder = declarative(dev("demo"), "demo", "0.1.0");
  const plans::PluginApplied first = PluginPlansTest::installed(folder);
  EXPECT_EQ(first.summary, "已安装插件「Demo」0.1.0");
  // The details are compared as text, with the members in alphabetical order. previous_version is
  // present but null on a first install.
  EXPECT_EQ(text(first.details),
            fmt::format(R"({{"install":{{"dir":"{}","id":"demo","previous_version":null,"version":"0.1.0"}},)"
                        R"("notes":["{}"]}})",
                        vexa::plugins::store::plugin_dir(paths_, "demo").string(), kToolNote));
  EXPECT_TRUE(installed("demo"));
  EXPECT_EQ(log_of("demo"), Strings{"[本体] 已安装 0.1.0"});
  EXPECT_EQ(source_of("demo"), folder.string());
  // What is remembered is the folder that holds the package, not the package itself, and in
  // canonical form, so a symlink in the path of the test folder makes no difference.
  EXPECT_EQ(local_folders(), Strings{fs::canonical(dev("")).string()});

  // The same folder is rewritten as the next version, so the second plan is an upgrade of the id
  // already installed. The manifest now names skills/daily, whose file has to be there before
  // planning.
  declarative(folder, "demo", "0.2.0", R"("skills":["skills/daily"])");
  vexa::plugins::testing::put(folder / "skills/daily/SKILL.md", "---\nname: daily\ndescription: 日报\n---\n");
  const plans::PluginApplied upgrade = PluginPlansTest::installed(folder);
  EXPECT_EQ(upgrade.summary, "已把插件「Demo」从 0.1.0 升级到 0.2.0");
  EXPECT_EQ(upgrade.details.find("install")->find("previous_version")->as_string(), "0.1.0");
  EXPECT_EQ(upgrade.details.find("notes")->as_array().size(), 2u) << "the skills note follows the tool note";
  // The log carries on over an upgrade: the earlier entry stays and the new one names the version
  // it came from.
  EXPECT_EQ(log_of("demo"), (Strings{"[本体] 已安装 0.1.0", "[本体] 已安装 0.2.0（从 0.1.0 升级）"}));
  EXPECT_EQ(host_->find_plugin("demo")->manifest()->version, "0.2.0");
}

TEST_F(PlanExecutionTest, AnIdEditedAfterThePreviewLeavesTheRunningPlugInAlone) {
  vexa::plugins::testing::TestRun run;
  run.args = {"mcp"};
  make_plugin("demo", run);
  open_host();
  // The program must really be running before the plan is applied, because the test is about
  // whether the refusal comes before anything is stopped.
  runtime_.block_on(vexa::plugins::host::start_session(host_, entry("demo")));
  ASSERT_EQ(status("demo").state, vexa::plugins::host::PluginState::kRunning) << status("demo").last_error.value_or("");
  const std::uint32_t pid = *status("demo").pid;

  // The plan is made for demo 2.0.0, an upgrade of the running 1.0.0. Then the same folder gets
  // another id, so what is applied no longer matches what was confirmed.
  const fs::path folder = declarative(dev("demo"), "demo", "2.0.0");
  const auto action = action_of(planned(folder.string()));
  declarative(folder, "demo-new", "2.0.0");
  EXPECT_EQ(error_of(apply(action)), "预览之后插件 id 变了（demo → demo-new），请重新出计划");
  EXPECT_EQ(status("demo").state, vexa::plugins::host::PluginState::kRunning);
  // The same pid means the program was not stopped and started again; a state of running alone
  // would not show that. The next check asks about the process itself and not the host's record of
  // it.
  EXPECT_EQ(status("demo").pid, pid);
  EXPECT_FALSE(process_gone(static_cast<int>(pid)));
  EXPECT_EQ(host_->find_plugin("demo")->manifest()->version, "1.0.0");
}

TEST_F(PlanExecutionTest, PackagesChangedAfterThePreviewAreRefused) {
  const fs::path folder = declarative(dev("pkg"), "demo", "0.1.0");
  vexa::plugins::testing::put(folder / "notes.txt", "abc");
  // "abc" to "abd" keeps the file size, so only the contents reveal it. "more.txt" is empty and
  // adds no bytes, so the set of file names must count as well.
  const struct {
    const char* what;
    std::function<void()> change;
    const char* message;
  } cases[] = {
      {"one byte", [&] { vexa::plugins::testing::put(folder / "notes.txt", "abd"); },
       "预览之后插件文件被改过，请重新调用 vexa_plugin_install 出计划"},
      {"a new file", [&] { vexa::plugins::testing::put(folder / "more.txt", ""); },
       "预览之后插件文件被改过，请重新调用 vexa_plugin_install 出计划"},
      {"two rule errors",
       [&] {
         // This edit changes the files too, yet the answer lists the broken rules: the package is
         // validated again before it is compared with the preview. Both errors are reported,
         // joined by "；".
         declarative(folder, "demo", "0.1.0",
                     R"("data_access":["a","b"],"provides":{"ask":[{"title":"t","prompt":"p"}]})");
       },
       "二次校验没过：data_access 里「a」不认识，只能是 history / alarms / tags / oee；data_access 里「b」不认识，只能是 "
       "history / alarms / tags / oee"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dev("zips"));
    const fs::path zip = zip_of(folder, dev("zips") / "demo.zip");
    // The plan is made from the zip as it was. The change then goes into the folder, and the zip
    // is packed again at the same path, where the action will find it.
    const auto action = action_of(planned(zip.string()));
    c.change();
    zip_of(folder, zip);
    const core::Result<plans::PluginApplied> done = apply(action);
    EXPECT_EQ(error_of(done), c.message) << c.what;
    // EXPECT_EQ does not stop the test, and error() may be asked only of a failed result.
    if (!done) {
      EXPECT_EQ(done.error().kind(), core::ErrorKind::kConflict);
    }
    // A refused package leaves no unpacked copy behind in the staging folder.
    EXPECT_EQ(vexa::plugins::testing::names_in(vexa::plugins::store::staging_dir(paths_)), Strings{}) << c.what;
    EXPECT_FALSE(installed("demo"));
    // Puts the package back for the next round. Removing a file that isn't there just returns
    // false, so this fits the cases without more.txt.
    fs::remove(folder / "more.txt");
    declarative(folder, "demo", "0.1.0");
    vexa::plugins::testing::put(folder / "notes.txt", "abc");
  }
}

TEST_F(PlanExecutionTest, AnIndexPackageRecordsItsSourceAndALocalZipItsPathAndFolder) {
  const fs::path folder = declarative(dev("pkg"), "demo", "0.1.0");
  const fs::path download = downloaded(folder, "demo", "0.1.0");
  PluginPlansTest::installed(download);
  EXPECT_EQ(source_of("demo"), "订阅源「厂内源」https://example.com/demo.zip");
  // The package came from an index and not from a folder of the user, so there is no folder to
  // remember.
  EXPECT_EQ(local_folders(), Strings{});

  declarative(folder, "other", "0.1.0");
  const fs::path zip = zip_of(folder, dev("zips") / "other.zip");
  // The id is now "other", but the package keeps the display name, so the summary still says Demo.
  EXPECT_EQ(PluginPlansTest::installed(zip).summary, "已安装插件「Demo」0.1.0");
  EXPECT_EQ(source_of("other"), zip.string());
  EXPECT_EQ(local_folders(), Strings{fs::canonical(dev("zips")).string()}) << "a local zip's folder is remembered";
  // Both unpacked copies are gone after the installs; only "registry" remains in staging.
  EXPECT_EQ(vexa::plugins::testing::names_in(vexa::plugins::store::staging_dir(paths_)), Strings{"registry"});
}

// The driver of the server's driver tests goes the way a person installs it.
TEST_F(PlanExecutionTest, TheDriverPlugInOfTheTestsInstallsThroughAPlan) {
  const fs::path folder = dev("modbus-drv");
  fs::create_directories(folder);
  fs::copy_file(fs::path(VEXA_TEST_DATA_DIR) / "modbus-drv" / "plugin.json", folder / "plugin.json");
  // Only the manifest comes from the test data; the program is put in place here, before planning.
  put_program(folder / "bin" / "test_plugin");
  const plans::PluginPlan plan = planned(folder.string());
  EXPECT_EQ(plan.errors, Strings{});
  ASSERT_TRUE(plan.action) << plan.summary;
  EXPECT_EQ(PluginPlansTest::installed(folder).summary, "已安装插件「Modbus 驱动」1.0.0");
  // The driver is asked for directly after the install, without opening the host again, so
  // applying the plan alone must make it known.
  const std::optional<collect::DriverHandle> driver = host_->driver_plugin("modbus-drv");
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->driver.protocol, "modbus-tcp");
}

TEST_F(PlanExecutionTest, RollbackAndUninstallMoveTheFolders) {
  const fs::path folder = declarative(dev("demo"), "demo", "0.1.0");
  PluginPlansTest::installed(folder);
  // The second install makes 0.1.0 the kept version; without it there would be nothing to roll
  // back to.
  declarative(folder, "demo", "0.2.0");
  PluginPlansTest::installed(folder);

  const core::Result<plans::PluginApplied> back = apply(action_of(rollback_plan("demo").value()));
  ASSERT_TRUE(back) << error_of(back);
  EXPECT_EQ(back->summary, "已把插件「Demo」从 0.2.0 回退到 0.1.0");
  EXPECT_EQ(text(back->details), R"({"from_version":"0.2.0","id":"demo","to_version":"0.1.0"})");
  EXPECT_EQ(host_->find_plugin("demo")->manifest()->version, "0.1.0");
  EXPECT_EQ(log_of("demo").back(), "[本体] 已从 0.2.0 回退到 0.1.0");

  // The uninstall is planned only after the rollback has been applied, so it starts from 0.1.0.
  const core::Result<plans::PluginApplied> gone = apply(action_of(uninstall_plan("demo").value()));
  ASSERT_TRUE(gone) << error_of(gone);
  EXPECT_FALSE(installed("demo"));
  EXPECT_FALSE(fs::exists(vexa::plugins::store::plugin_dir(paths_, "demo")));
  // Each uninstall gets a folder of its own in the trash, its name beginning with the id, and the
  // installed files lie in "current" below it.
  const fs::path trash = gone->details.find("trash")->as_string();
  EXPECT_EQ(trash.parent_path(), vexa::plugins::store::trash_dir(paths_));
  EXPECT_TRUE(trash.filename().string().starts_with("demo-")) << trash;
  EXPECT_TRUE(fs::exists(trash / "current" / "plugin.json"));
  EXPECT_EQ(gone->summary, fmt::format("已卸载插件「Demo」，文件挪到 {}", trash.string()));
  // The log outlives the plug-in: it can still be read after the uninstall and ends with where the
  // files went.
  EXPECT_EQ(log_of("demo").back(), fmt::format("[本体] 已卸载，文件挪到 {}", trash.string()));
}

TEST_F(PlanExecutionTest, UnknownIdsEndWithTheStoresMessageAndReleaseTheLock) {
  // The actions are built by hand, because the planners refuse an unknown id and would give no
  // action. The message therefore comes from the execution itself.
  EXPECT_EQ(error_of(apply(RollbackAction{"ghost"})), "插件「ghost」没有上一版可回退");
  EXPECT_EQ(error_of(apply(UninstallAction{"ghost"})), "插件「ghost」没有安装");
  // Succeeds only if both failed runs gave the lock back; a lock left held would block each later
  // execution.
  EXPECT_TRUE(host_->ops_lock().try_lock());
}

TEST_F(PlanExecutionTest, TwoAppliesWaitForTheLockOneAfterTheOther) {
  const auto first = action_of(planned(declarative(dev("a"), "alpha", "0.1.0").string()));
  const auto second = action_of(planned(declarative(dev("b"), "beta", "0.1.0").string()));
  // The test takes the lock itself, after both plans are made, so that both executions are sure to
  // find it held.
  std::optional<core::AsyncMutex::Guard> held = runtime_.block_on(host_->ops_lock().lock());
  auto a = asio::co_spawn(runtime_.executor(), apply_plugin_plan(host_, first), asio::use_future);
  auto b = asio::co_spawn(runtime_.executor(), apply_plugin_plan(host_, second), asio::use_future);
  // Gives both runs 300 ms in which they could wrongly finish. The second has been waiting for as
  // long by then, so looking at it once is enough.
  EXPECT_EQ(a.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(b.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(vexa::plugins::store::plugin_dir(paths_, "alpha")));
  EXPECT_FALSE(fs::exists(vexa::plugins::store::plugin_dir(paths_, "beta")));
  // Drops the guard and so frees the lock. get() then blocks until each run is done, one passing
  // the lock on to the other.
  held.reset();
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_TRUE(installed("alpha"));
  EXPECT_TRUE(installed("beta"));
}

}  // namespace
}  // namespace vexa::server::plugins
