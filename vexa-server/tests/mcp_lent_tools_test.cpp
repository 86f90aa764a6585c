// The tools that a plug-in installed in the data directory lends, listed by
// the served application over its own plug-in host.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "vexa-core/src/json_document.hpp"
#include "vexa-plugins/src/settings.hpp"
#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-plugins/src/tool_calls.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::mcp {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;

// Runs the served application over a data directory holding one plug-in, "demo", and checks
// through HTTP requests which tool names it offers. SetUp puts the plug-in's folder in place
// before start_app, but its program runs only after a test calls start_session. From then on each
// test changes a setting, through the host or in the settings file, and asks for the list again.
class McpLentToolsTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    ServedAppTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);  // this process writes to plug-in programs
    const fs::path plugin = dir_ / "plugins" / "demo";
    fs::create_directories(plugin / "bin");
    // The temporary stream closes at the end of this statement, so the manifest is fully written
    // before the application starts.
    std::ofstream(plugin / "plugin.json")
        << R"({"id":"demo","name":"演示","description":"测试用","version":"1.0.0",)"
           R"("run":{"command":"bin/test_plugin","args":["mcp","tools=demo_hello:ro"]},"tools":["demo_hello"]})";
    fs::copy_file(VEXA_TEST_PLUGIN_BIN, plugin / "bin" / "test_plugin");
    fs::permissions(plugin / "bin" / "test_plugin", fs::perms::owner_all);
    start_app();
  }
  void TearDown() override {
    // The host's shutdown is waited for while runtime_ and app_ are still usable, ahead of the
    // base teardown.
    runtime_.block_on(app_.state.plugins->shut_down());
    ServedAppTest::TearDown();
  }

  std::vector<std::string> listed() {
    const server::testing::ClientResponse res =
        call("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    // Kept in a named value because the loop walks references into it.
    const j::Value answer = parsed(res);
    std::vector<std::string> names;
    for (const j::Value& t : answer.find("result")->find("tools")->as_array()) {
      names.push_back(t.find("name")->as_string());
    }
    return names;
  }
};

TEST_F(McpLentToolsTest, AStartedPluginsReadOnlyToolIsListedAfterTheBuiltIns) {
  // Measured rather than written as a number, so a new built-in tool does not break this test.
  const std::size_t builtins = listed().size();
  EXPECT_EQ(listed().back(), "vexa_plugin_toggle") << "nothing lent before the program reported its tools";
  runtime_.block_on(vexa::plugins::host::start_session(app_.state.plugins, app_.state.plugins->find_plugin("demo")));
  std::vector<std::string> names = listed();
  ASSERT_EQ(names.size(), builtins + 1);
  EXPECT_EQ(names.back(), "plugin__demo__demo_hello");
  EXPECT_EQ(parsed(call("GET", "/mcp")).find("tool_count")->as_unsigned(), builtins + 1);
  EXPECT_EQ(parsed(call("GET", "/api/mcp/info")).find("tool_count")->as_unsigned(), builtins + 1);

  // A person's choice is seen by the next list, though the version is kept.
  ASSERT_TRUE(vexa::plugins::host::set_tool_lent(*app_.state.plugins, "demo", "demo_hello", false));
  EXPECT_EQ(listed().size(), builtins);
  // An empty choice clears the earlier false, and the read-only tool falls back to being lent.
  ASSERT_TRUE(vexa::plugins::host::set_tool_lent(*app_.state.plugins, "demo", "demo_hello", std::nullopt));
  EXPECT_EQ(listed().back(), "plugin__demo__demo_hello");
}

// The list is kept between changes, yet the settings file is read afresh
// when it changed behind the host's back: written by hand, removed, or its
// folder's settings written through the store.
TEST_F(McpLentToolsTest, TheListFollowsTheSettingsFileChangedBehindTheHostsBack) {
  runtime_.block_on(vexa::plugins::host::start_session(app_.state.plugins, app_.state.plugins->find_plugin("demo")));
  const fs::path file = dir_ / "plugins" / ".settings.json";
  const std::size_t lent = listed().size();
  ASSERT_EQ(listed().back(), "plugin__demo__demo_hello");
  struct Step {
    const char* what;
    std::function<void()> change;
    bool listed;
  };
  // The expected outcome flips at each step (out, in, out, in), so a stale list would fail
  // whichever step it survived. Keep that alternation when adding a step.
  const Step steps[] = {
      {"disabled by hand", [&] { std::ofstream(file) << R"({"plugins":{"demo":{"enabled":false}}})"; }, false},
      {"the file removed", [&] { fs::remove(file); }, true},
      {"withheld by hand", [&] { std::ofstream(file) << R"({"plugins":{"demo":{"tools":{"demo_hello":false}}}})"; },
       false},
      {"lent again through the store",
       [&] { ASSERT_TRUE(vexa::plugins::store::save_settings(vexa::plugins::store::plugin_paths(dir_), {})); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A failed ASSERT_TRUE inside a step leaves only its lambda, so the checks below still run.
    step.change();
    const std::vector<std::string> names = listed();
    // Only the one lent tool may come or go: with 28 names at the start, a withheld step expects
    // 27.
    EXPECT_EQ(names.size(), step.listed ? lent : lent - 1);
    EXPECT_EQ(names.back() == "plugin__demo__demo_hello", step.listed);
    EXPECT_EQ(listed(), names) << "a list again without a change";
  }
}

}  // namespace
}  // namespace vexa::server::mcp
