// The plug-in management tools and the lent plug-in tools on a served
// application whose data directory holds the plug-in "demo" (the test
// program lending demo_hello), called through POST /mcp and, where the
// caller's machine matters, through the executor with the local flag.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/tests/zip_fixture.hpp"
#include "vexa-plugins/src/bundled.hpp"
#include "vexa-plugins/src/plugin_log.hpp"
#include "vexa-plugins/src/store_paths.hpp"
#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-plugins/src/tool_calls.hpp"
#include "vexa-server/src/mcp/executor.hpp"
#include "vexa-server/src/mcp/plugin_tool_runner.hpp"
#include "vexa-server/src/plugins/local_only.hpp"
#include "vexa-server/tests/mcp_served_fixture.hpp"

namespace vexa::server::mcp {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;

// Exercises the plug-in tools from both sides of the local and remote divide. Requests sent with
// this host count as remote, while the executor helpers skip HTTP and pass the local flag
// themselves. Every fixture test starts with "demo" installed but not running, and those that need
// its tools lent call start_demo first. Results come back as MCP content, which the tests read as
// parsed values, as error text or, where member order matters, as raw text.
constexpr const char* kRemoteHost = "192.0.2.1:8620";

// The members of an executable plan preview in their declared order.
const std::vector<std::string> kPreviewKeys = {"plan_id", "action",   "executable", "blocked", "requires_confirmation",
                                               "summary", "warnings", "errors",     "impact",  "expires_in_sec"};

class McpPluginToolsTest : public server::testing::McpServedTest {
 protected:
  void SetUp() override {
    McpServedTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);  // this process writes to plug-in programs
    demo_ = dir_ / "plugins" / "demo";
    fs::create_directories(demo_ / "bin");
    // The program reports one ro tool and one rw tool. That gives the tests a tool lent by
    // default, demo_hello, and one that stays withheld until somebody chooses to lend it, quiet.
    std::ofstream(demo_ / "plugin.json")
        << R"({"id":"demo","name":"演示","description":"测试用","version":"1.0.0",)"
           R"("run":{"command":"bin/test_plugin","args":["mcp","tools=demo_hello:ro,quiet:rw"]},)"
           R"("tools":["demo_hello","quiet"]})";
    fs::copy_file(VEXA_TEST_PLUGIN_BIN, demo_ / "bin" / "test_plugin");
    // This replaces the copied file's mode, giving the owner the execute right that starting the
    // program needs.
    fs::permissions(demo_ / "bin" / "test_plugin", fs::perms::owner_all);
    start_app();
  }
  void TearDown() override {
    runtime_.block_on(app_.state.plugins->shut_down());
    McpServedTest::TearDown();
  }

  // Blocks until the session start has finished, so a request made right after it already sees the
  // lent tool.
  void start_demo() {
    runtime_.block_on(vexa::plugins::host::start_session(app_.state.plugins, app_.state.plugins->find_plugin("demo")));
  }

  // Calls the tool directly with the given local flag, with no request host involved. The
  // arguments must be valid JSON text, since the parse result is unwrapped at once.
  j::Value executor(std::string name, std::string_view arguments, bool local) {
    return runtime_.block_on(call_tool(app_.state, std::move(name), j::parse_value(arguments).value(), local));
  }
  // Records a failure if the call succeeded, then returns the body's "error" member, or the whole
  // text when there is no such member.
  std::string executor_error(std::string name, std::string_view arguments, bool local) {
    const j::Value result = executor(name, arguments, local);
    EXPECT_TRUE(result.find("isError")->as_bool()) << name << " " << text_of(result);
    const j::Value body = body_of(result);
    const j::Value* message = body.find("error");
    return message != nullptr ? message->as_string() : text_of(result);
  }

  // The member names of a tool's answer in the order its text gives them.
  static std::vector<std::string> keys_in_text(const j::Value& result) {
    std::vector<std::string> keys;
    // The raw text is parsed with parse_content to keep the members in written order. Values
    // printed by to_compact in these tests come out alphabetically, as in enabled, id, ok, state,
    // and could not show the declared order.
    const auto content = j::parse_content(text_of(result));
    EXPECT_TRUE(content && content->kind() == j::Kind::kObject) << text_of(result);
    // The expectation above does not stop the function, so this check keeps a bad answer from
    // being dereferenced. The caller then gets an empty list.
    if (content && content->kind() == j::Kind::kObject) {
      for (const j::Member& m : content->as_object()) keys.push_back(m.key);
    }
    return keys;
  }

  fs::path demo_;
};

TEST_F(McpPluginToolsTest, ToolsListShowsTheEightAfterTheBuiltInsThenTheLentTool) {
  auto names = [this] {
    std::vector<std::string> out;
    const j::Value list = parsed(call("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
    for (const j::Value& t : list.find("result")->find("tools")->as_array()) out.push_back(t.find("name")->as_string());
    return out;
  };
  const std::vector<std::string> before = names();
  // 27 is 19 built-in tools, at indexes 0 to 18, followed by the eight for plug-ins. The assertion
  // stops the test here if the list is shorter, which keeps the index 18 and the offset 19 below
  // within range.
  ASSERT_EQ(before.size(), 27u);
  EXPECT_EQ(before[18], "vexa_apply_plan");
  EXPECT_EQ(
      std::vector<std::string>(before.begin() + 19, before.end()),
      (std::vector<std::string>{"vexa_plugin_spec", "vexa_plugin_list", "vexa_plugin_scaffold", "vexa_plugin_validate",
                                "vexa_plugin_try", "vexa_plugin_logs", "vexa_plugin_install", "vexa_plugin_toggle"}));
  // The reported count has to agree with the list both before and after the program starts.
  EXPECT_EQ(parsed(call("GET", "/mcp")).find("tool_count")->as_unsigned(), 27u);
  start_demo();
  const std::vector<std::string> after = names();
  ASSERT_EQ(after.size(), 28u) << "only the read-only tool is lent by default";
  EXPECT_EQ(after.back(), "plugin__demo__demo_hello");
  EXPECT_EQ(parsed(call("GET", "/mcp")).find("tool_count")->as_unsigned(), 28u);
  EXPECT_EQ(parsed(call("GET", "/api/mcp/info")).find("tool_count")->as_unsigned(), 28u);
}

TEST_F(McpPluginToolsTest, NamesAreComparedByteForByte) {
  struct Case {
    const char* name;
    const char* error;
  };
  // The lower-case prefix vexa_plugin_ decides which message an unknown name gets. With the
  // prefix, the plug-in tools reject it, even when nothing follows; in capitals it is just an
  // unknown MCP tool. The name vexa_plugin_lists shows that a known name with an extra letter does
  // not match.
  const Case cases[] = {
      {"vexa_plugin_LIST", "未知的插件工具：vexa_plugin_LIST"},
      {"vexa_plugin_", "未知的插件工具：vexa_plugin_"},
      {"vexa_plugin_lists", "未知的插件工具：vexa_plugin_lists"},
      {"VEXA_PLUGIN_LIST", "未知的 MCP 工具：VEXA_PLUGIN_LIST"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.name, "{}"), c.error) << c.name;
}

TEST_F(McpPluginToolsTest, LogsReadTheLineCountByItsRules) {
  {
    // The enclosing block closes the log before the first request, so all 600 lines are on disk.
    // 600 is above the largest count the tool returns, which makes the cap visible.
    const fs::path file = vexa::plugins::store::log_path(app_.state.plugins->paths(), "demo");
    fs::create_directories(file.parent_path());
    std::ofstream log(file);
    for (int i = 1; i <= 600; ++i) log << "line " << i << "\n";
  }
  struct Case {
    const char* lines;
    std::size_t count;
  };
  // Whole numbers from zero up are brought into the range 1 to 500, so 0 gives 1 and 1000 gives
  // 500. A negative number, a fraction, a number in quotes and null all count as no usable value
  // and give the default of 80.
  const Case cases[] = {{"0", 1},   {"3", 3},    {"1000", 500},  {"500", 500},
                        {"-5", 80}, {"2.5", 80}, {"\"20\"", 80}, {"null", 80}};
  for (const Case& c : cases) {
    const j::Value got = answer("vexa_plugin_logs", fmt::format(R"({{"id":"demo","lines":{}}})", c.lines));
    const j::Array& lines = got.find("lines")->as_array();
    ASSERT_EQ(lines.size(), c.count) << c.lines;
    // The lines come from the end of the log, so whatever the count, the last one is the newest.
    EXPECT_EQ(lines.back().as_string(), "line 600") << c.lines;
    EXPECT_EQ(got.find("id")->as_string(), "demo");
    EXPECT_EQ(fs::path(got.find("log_file")->as_string()).filename(), "demo.log");
  }
  EXPECT_EQ(answer("vexa_plugin_logs", R"({"id":"demo"})").find("lines")->as_array().size(), 80u);
  EXPECT_EQ(error("vexa_plugin_logs", R"({"id":"nobody"})"), "没有装插件「nobody」");
  EXPECT_EQ(error("vexa_plugin_logs", R"({"id":" demo"})"), "没有装插件「 demo」") << "ids are not trimmed";
}

TEST_F(McpPluginToolsTest, ToggleChecksTheOpBeforeTheCaller) {
  struct Case {
    const char* op;
    bool local;
    const char* error;
  };
  const std::string op_error = "op 只能是 enable / disable / rollback / uninstall，收到「{}」";
  const std::string manage(plugins::kPluginManage);
  // A null error means the message about the op is expected; any other text, here "m", only marks
  // that the refusal to manage is expected. The remote "bogus" row proves the order: it gets the
  // op message, although a remote caller with a valid op such as rollback is refused. Ops are
  // matched exactly, without trimming or folding case.
  const Case cases[] = {
      {"Enable", true, nullptr}, {" enable", true, nullptr}, {"", true, nullptr},           {"bogus", false, nullptr},
      {"rollback", false, "m"},  {"uninstall", false, "m"},  {"UNINSTALL", false, nullptr},
  };
  for (const Case& c : cases) {
    // The template is an ordinary string rather than a constant, so fmt needs fmt::runtime to
    // accept it.
    const std::string want = c.error != nullptr ? manage : fmt::format(fmt::runtime(op_error), c.op);
    EXPECT_EQ(executor_error("vexa_plugin_toggle", fmt::format(R"({{"id":"demo","op":"{}"}})", c.op), c.local), want)
        << "[" << c.op << "] local " << c.local;
  }
  // A missing op is reported like an empty one, with nothing between the brackets.
  EXPECT_EQ(executor_error("vexa_plugin_toggle", R"({"id":"demo"})", true), fmt::format(fmt::runtime(op_error), ""));
}

TEST_F(McpPluginToolsTest, RemoteCallersMayOnlyLookAndSwitch) {
  const std::string manage(plugins::kPluginManage);
  // Several rows carry arguments that would be faulty for a local caller too, such as no path or a
  // relative one. They must still give the refusal, which shows that the caller is checked before
  // the arguments.
  const char* refused[][2] = {
      {"vexa_plugin_try", "{}"},
      {"vexa_plugin_install", "{}"},
      {"vexa_plugin_validate", "{}"},
      {"vexa_plugin_try", R"({"path":"/tmp"})"},
      {"vexa_plugin_validate", R"({"path":"relative"})"},
      {"vexa_plugin_toggle", R"({"id":"demo","op":"rollback"})"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(executor_error(c[0], c[1], false), manage) << c[0] << " " << c[1];
    // The same refusal is expected over HTTP, where the request's host makes the caller remote
    // instead of the flag.
    EXPECT_EQ(error(c[0], c[1], kRemoteHost), manage) << c[0] << " " << c[1];
  }
  // Remote callers may read the list, but local_manageable tells them that they cannot manage
  // plug-ins.
  const j::Value list = body_of(executor("vexa_plugin_list", "{}", false));
  EXPECT_FALSE(list.find("local_manageable")->as_bool());
  EXPECT_TRUE(answer("vexa_plugin_list").find("local_manageable")->as_bool());
  ASSERT_EQ(list.find("plugins")->as_array().size(), 1u);
  EXPECT_EQ(list.find("plugins")->as_array()[0].find("id")->as_string(), "demo");

  // Switching off goes through HTTP and switching on through the executor, so both remote routes
  // are covered. After each, the host's own setting is read to show that the change took effect
  // beyond the answer.
  const j::Value disabled = body_of(mcp("vexa_plugin_toggle", R"({"id":"demo","op":"disable"})", kRemoteHost));
  EXPECT_EQ(j::to_compact(disabled), R"({"enabled":false,"id":"demo","ok":true,"state":"已停用"})");
  EXPECT_EQ(app_.state.plugins->plugin_setting("demo").enabled, false);
  const j::Value enabled = body_of(executor("vexa_plugin_toggle", R"({"id":"demo","op":"enable"})", false));
  EXPECT_EQ(j::to_compact(enabled), R"({"enabled":true,"id":"demo","ok":true,"state":"待启动"})");
  EXPECT_EQ(app_.state.plugins->plugin_setting("demo").enabled, true);
  // The remote caller passes the permission check for enable and fails only on the unknown id.
  EXPECT_EQ(executor_error("vexa_plugin_toggle", R"({"id":"nobody","op":"enable"})", false), "没有装插件「nobody」");
}

TEST_F(McpPluginToolsTest, ScaffoldReadsItsArgumentsLeniently) {
  // A missing name and an empty one give the same message.
  EXPECT_EQ(error("vexa_plugin_scaffold", R"({"id":"my-tool"})"), "缺少 name（中文显示名）");
  EXPECT_EQ(error("vexa_plugin_scaffold", R"({"id":"my-tool","name":""})"), "缺少 name（中文显示名）");
  EXPECT_NE(error("vexa_plugin_scaffold", R"({"name":"工具","id":"vexa-x"})"), "")
      << "the id is the scaffold's to judge";

  // Each odd argument tests one rule. The empty lang falls back to the default, the text "false"
  // is no flag and leaves with_skill at its default, the real false turns with_ask off, and the
  // number 3 is dropped from data_access. The call is made as a remote one, so scaffolding is open
  // to remote callers.
  const j::Value made = body_of(executor(
      "vexa_plugin_scaffold",
      R"({"id":"my-tool","name":"工具","lang":"","with_skill":"false","with_ask":false,"data_access":["tags",3,"oee"]})",
      false));
  std::vector<std::string> paths;
  std::string manifest;
  for (const j::Value& f : made.find("files")->as_array()) {
    paths.push_back(f.find("path")->as_string());
    if (paths.back() == "plugin.json") manifest = f.find("content")->as_string();
  }
  EXPECT_NE(std::find(paths.begin(), paths.end(), "skills/my-tool-guide/SKILL.md"), paths.end())
      << "a flag given as text keeps its default";
  EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with(".py"); }))
      << "an empty lang is python";
  const j::Value m = j::parse_value(manifest).value();
  EXPECT_EQ(j::to_compact(*m.find("data_access")), R"(["tags","oee"])");
  EXPECT_EQ(m.find("provides"), nullptr) << "with_ask false: " << manifest;
  EXPECT_FALSE(made.find("next_steps")->as_array().empty());
  // Leniency covers the wrong type only: a number is skipped, but a string that is not an accepted
  // name, here because of its capital, is an error.
  EXPECT_NE(error("vexa_plugin_scaffold", R"({"id":"my-tool","name":"工具","data_access":["Tags"]})"), "");
}

TEST_F(McpPluginToolsTest, ValidateAndTryWorkOnAFolderOfThisMachine) {
  EXPECT_EQ(error("vexa_plugin_validate", R"({"path":"relative/dir"})"),
            "path 要写绝对路径（服务所在电脑上的路径）：relative/dir");
  // A path made of blanks counts as missing, not as relative.
  EXPECT_EQ(error("vexa_plugin_try", R"({"path":"  "})"), "缺少 path（插件开发目录或 .zip 的绝对路径）");
  // Printing the path as a JSON value adds the quotes and any escapes it needs. The doubled braces
  // are fmt's way of writing a single one.
  const std::string missing =
      error("vexa_plugin_validate", fmt::format(R"({{"path":{}}})", j::to_compact(j::Value((dir_ / "nope").string()))));
  // Only the start is compared, as the rest may vary with the test's directory.
  EXPECT_TRUE(missing.starts_with("找不到插件来源：")) << missing;

  const std::string at = j::to_compact(j::Value(demo_.string()));
  const j::Value report = answer("vexa_plugin_validate", fmt::format(R"({{"path":{}}})", at));
  EXPECT_TRUE(report.find("ok")->as_bool()) << j::to_compact(report);
  EXPECT_EQ(report.find("manifest")->find("id")->as_string(), "demo");

  const j::Value plain = answer("vexa_plugin_try", fmt::format(R"({{"path":{}}})", at));
  EXPECT_TRUE(plain.find("ok")->as_bool()) << j::to_compact(plain);
  EXPECT_EQ(plain.find("call_result"), nullptr) << "no tool, no call";
  // The test program answers with the arguments it received, as text. Naming a tool without
  // arguments therefore shows "{}", and the call below, which passes a list under "a", gets that
  // same object back.
  const j::Value called = answer("vexa_plugin_try", fmt::format(R"({{"path":{},"tool":"demo_hello"}})", at));
  ASSERT_NE(called.find("call_result"), nullptr) << j::to_compact(called);
  EXPECT_EQ(j::to_compact(*called.find("call_result")->find("content")), R"([{"text":"{}","type":"text"}])");
  const j::Value with_args =
      answer("vexa_plugin_try", fmt::format(R"({{"path":{},"tool":"demo_hello","arguments":{{"a":[1]}}}})", at));
  EXPECT_EQ(j::to_compact(*with_args.find("call_result")->find("content")),
            R"([{"text":"{\"a\":[1]}","type":"text"}])");
}

TEST_F(McpPluginToolsTest, AZipIsUnpackedForTheCallAndRemovedAfterIt) {
  const fs::path zip = dir_ / "dev" / "notes.zip";
  fs::create_directories(zip.parent_path());
  // The manifest sits inside a notes/ folder in the archive, so the tool has to find it below the
  // top level.
  vexa::testing::write_file(
      zip, vexa::testing::build_zip({vexa::testing::item(
               "notes/plugin.json", R"({"id":"notes","name":"笔记","description":"一句话","version":"1.0.0",)"
                                    R"("provides":{"ask":[{"title":"t","prompt":"p"}]}})")}));
  const fs::path staging = vexa::plugins::store::staging_dir(app_.state.plugins->paths());
  auto leftovers = [&staging] {
    std::vector<std::string> names;
    // Iterating over a directory that does not exist would throw, and a staging folder that was
    // never created holds no leftovers either.
    if (!fs::exists(staging)) return names;
    for (const auto& e : fs::directory_iterator(staging)) names.push_back(e.path().filename().string());
    return names;
  };
  const std::string at = fmt::format(R"({{"path":{}}})", j::to_compact(j::Value(zip.string())));
  const j::Value report = answer("vexa_plugin_validate", at);
  EXPECT_TRUE(report.find("ok")->as_bool()) << j::to_compact(report);
  EXPECT_EQ(report.find("manifest")->find("id")->as_string(), "notes");
  // Checked after each of the two tools, so a folder left behind is blamed on the right one.
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "validate";
  const j::Value tried = answer("vexa_plugin_try", at);
  EXPECT_TRUE(tried.find("ok")->as_bool()) << j::to_compact(tried);
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "try";
}

TEST_F(McpPluginToolsTest, InstallFromThisMachineGivesAPlanThatApplyInstalls) {
  const fs::path source = dir_ / "dev" / "notes";
  fs::create_directories(source);
  std::ofstream(source / "plugin.json") << R"({"id":"notes","name":"笔记","description":"一句话","version":"1.0.0",)"
                                           R"("provides":{"ask":[{"title":"t","prompt":"p"}]}})";
  EXPECT_EQ(error("vexa_plugin_install", R"({"path":"relative"})"),
            "path 要写绝对路径（服务所在电脑上的路径）：relative");
  // The whole result is kept, because the member order is read from its text while the values are
  // read from the parsed body.
  const j::Value planned =
      mcp("vexa_plugin_install", fmt::format(R"({{"path":{}}})", j::to_compact(j::Value(source.string()))));
  const j::Value plan = body_of(planned);
  ASSERT_NE(plan.find("plan_id"), nullptr) << j::to_compact(plan);
  EXPECT_TRUE(plan.find("executable")->as_bool());
  EXPECT_EQ(plan.find("action")->as_string(), "install_plugin");
  EXPECT_EQ(keys_in_text(planned), kPreviewKeys) << "as the plug-in plan endpoint writes them";
  // Checked between planning and applying; after the apply step it could no longer tell which of
  // the two installed the plug-in.
  EXPECT_FALSE(app_.state.plugins->is_installed("notes")) << "a plan installs nothing";
  const j::Value applied =
      mcp("vexa_apply_plan", fmt::format(R"({{"plan_id":"{}"}})", plan.find("plan_id")->as_string()));
  EXPECT_FALSE(applied.find("isError")->as_bool()) << text_of(applied);
  EXPECT_EQ(keys_in_text(applied), (std::vector<std::string>{"ok", "plan_id", "action", "summary", "details"}));
  EXPECT_EQ(body_of(applied).find("details")->find("install")->find("id")->as_string(), "notes");
  EXPECT_TRUE(app_.state.plugins->is_installed("notes"));

  // Uninstalling also answers with a plan to be confirmed. This test reads the preview and does
  // not apply it.
  const j::Value removal = mcp("vexa_plugin_toggle", R"({"id":"notes","op":"uninstall"})");
  EXPECT_EQ(body_of(removal).find("action")->as_string(), "uninstall_plugin") << text_of(removal);
  EXPECT_EQ(keys_in_text(removal), kPreviewKeys);
}

// The list tool names what the bundled folder offers; an AI client plans
// its installation from the entry's folder and the plan installs it.
TEST_F(McpPluginToolsTest, TheListOffersTheBundledPlugInsThatAPlanInstalls) {
  const char* variable = vexa::plugins::registry::kBundledFolderVariable.data();
  {
    // The inner block ends this setting before the real folder is set. The application is already
    // running by then, so the changed answers also show that the variable is read when the list is
    // asked for, not once at start.
    vexa::testing::ScopedEnv none{variable, (dir_ / "no-such-folder").c_str()};
    EXPECT_EQ(j::to_compact(*answer("vexa_plugin_list").find("bundled")), "[]") << "no bundled folder";
  }
  // Symbolic links are resolved here so that the path can be compared as text with the entry's
  // local_path.
  const fs::path bundled = fs::canonical(VEXA_TEST_BUNDLED_DIR);
  vexa::testing::ScopedEnv env{variable, bundled.c_str()};
  // Copied out of the answer, which is a temporary that ends with this statement.
  const j::Value offered = *answer("vexa_plugin_list").find("bundled");
  ASSERT_EQ(offered.as_array().size(), 1u) << j::to_compact(offered);
  const j::Value& entry = offered.as_array()[0];
  EXPECT_EQ(entry.find("id")->as_string(), "test-driver");
  EXPECT_EQ(entry.find("source_name")->as_string(), "随附插件");
  EXPECT_EQ(entry.find("action")->as_string(), "install");
  const std::string path = entry.find("local_path")->as_string();
  EXPECT_EQ(path, (bundled / "test-driver").string());

  const j::Value plan =
      body_of(mcp("vexa_plugin_install", fmt::format(R"({{"path":{}}})", j::to_compact(j::Value(path)))));
  ASSERT_NE(plan.find("plan_id"), nullptr) << j::to_compact(plan);
  EXPECT_FALSE(app_.state.plugins->is_installed("test-driver")) << "a plan installs nothing";
  const j::Value applied =
      mcp("vexa_apply_plan", fmt::format(R"({{"plan_id":"{}"}})", plan.find("plan_id")->as_string()));
  EXPECT_FALSE(applied.find("isError")->as_bool()) << text_of(applied);
  EXPECT_TRUE(app_.state.plugins->is_installed("test-driver"));
  // The variable still points at the real folder, so the empty list comes from the installation
  // and not from a missing folder.
  EXPECT_EQ(j::to_compact(*answer("vexa_plugin_list").find("bundled")), "[]") << "installed at the bundled version";
}

TEST_F(McpPluginToolsTest, LentToolsAreCalledOnlyWhileLent) {
  struct Case {
    const char* name;
    const char* error;
  };
  // A name needs a plug-in part and a tool part after plugin__; the first two rows lack one and
  // are called malformed. The others are well formed but lead to no lent tool: quiet is reported
  // but withheld, the extra __x makes a different tool name, and nobody is not installed.
  const Case cases[] = {
      {"plugin__demo", "插件工具名不对：plugin__demo"},
      {"plugin__", "插件工具名不对：plugin__"},
      {"plugin__demo__quiet",
       "插件工具 plugin__demo__quiet 没有借给 AI（插件没装、已停用、没运行，或用户没在插件页勾选借出）"},
      {"plugin__demo__demo_hello__x",
       "插件工具 plugin__demo__demo_hello__x 没有借给 AI（插件没装、已停用、没运行，或用户没在插件页勾选借出）"},
      {"plugin__nobody__demo_hello",
       "插件工具 plugin__nobody__demo_hello 没有借给 AI（插件没装、已停用、没运行，或用户没在插件页勾选借出）"},
  };
  // With the program running, a refusal below cannot be put down to a stopped plug-in.
  start_demo();
  for (const Case& c : cases) EXPECT_EQ(error(c.name, "{}"), c.error) << c.name;

  // Sent with the remote host: lending a tool opens it to remote callers as well, unlike most of
  // the management tools.
  const j::Value called = mcp("plugin__demo__demo_hello", R"({"n":1})", kRemoteHost);
  EXPECT_EQ(j::to_compact(called), R"({"content":[{"text":"{\"n\":1}","type":"text"}],"isError":false})");
  // The choice applies to the running session at once, without a restart.
  ASSERT_TRUE(vexa::plugins::host::set_tool_lent(*app_.state.plugins, "demo", "quiet", true));
  EXPECT_EQ(text_of(mcp("plugin__demo__quiet", "{}")), "{}") << "a lent tool that changes things is open too";
}

TEST(LentToolResultTest, PassesAContentResultOnAndWrapsTheRest) {
  struct Case {
    const char* answer;
    const char* result;
  };
  // An object with a content list passes through with its other members, and isError is added as
  // false only when absent; even the text "yes" is left alone. Anything else becomes one text
  // item: an object is pretty-printed, a string goes in without its quotes, and 42 becomes the
  // text "42".
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"a"}]})", R"({"content":[{"text":"a","type":"text"}],"isError":false})"},
      {R"({"content":[],"isError":true})", R"({"content":[],"isError":true})"},
      {R"({"content":[],"isError":"yes","x":1})", R"({"content":[],"isError":"yes","x":1})"},
      {R"({"a":1})", R"({"content":[{"text":"{\n  \"a\": 1\n}","type":"text"}],"isError":false})"},
      {R"("plain")", R"({"content":[{"text":"plain","type":"text"}],"isError":false})"},
      {"42", R"({"content":[{"text":"42","type":"text"}],"isError":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(j::to_compact(mcp::lent_tool_result(j::parse_value(c.answer).value())), c.result) << c.answer;
  }
}

}  // namespace
}  // namespace vexa::server::mcp
