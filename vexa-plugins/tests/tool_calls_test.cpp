// Tool calls against the test program: the order of the checks, the start
// on demand, the retry message, the deadline, broken and failing answers;
// and lending over the host's settings file.
#include "vexa-plugins/src/tool_calls.hpp"

#include <functional>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-plugins/src/calls_in_flight.hpp"
#include "vexa-plugins/src/result_text.hpp"
#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-plugins/tests/host_fixture.hpp"

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
namespace j = core::json;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr std::string_view kDeclared = R"(["echo","sleep","rpc_error","exit_mid","peak"])";

class ToolCallsTest : public testing::HostFixture {
 protected:
  // A plug-in "测试插件" declaring kDeclared, its program started with `options`.
  void make_caller(const std::string& id, const Strings& options = {}) {
    Strings args{"mcp"};
    args.insert(args.end(), options.begin(), options.end());
    const fs::path dir = make_plugin(id, {"bin/test_plugin", args, {}});
    j::Value m = j::parse_value(read(dir / store::kManifestFile)).value();
    m.as_object().insert_or_assign("tools", j::parse_value(kDeclared).value());
    testing::put(dir / store::kManifestFile, j::to_compact(m));
  }
  // A converted plug-in "外来" whose program reports `tools` and whose UI tool is `ui_tool`.
  void make_foreign(const std::string& id, const std::string& tools, const std::string& ui_tool) {
    const fs::path dir = store::plugin_dir(paths_, id);
    testing::put(dir / store::kManifestFile,
                 fmt::format(R"({{"id":"{}","name":"外来","description":"d","version":"2.0.0",)"
                             R"("run":{{"command":"bin/test_plugin","args":["mcp","tools={}"]}},)"
                             R"("ui":{{"tool":"{}"}}}})",
                             id, tools, ui_tool));
    put_program(dir / "bin" / "test_plugin");
  }
  void set_enabled(const std::string& id, bool enabled) {
    ASSERT_TRUE(store::update_settings(paths_, [&](store::Settings& s) { s.plugins[id].enabled = enabled; }));
  }

  core::Result<j::Value> call(const std::string& id, const std::string& tool, std::string_view args = "{}",
                              std::chrono::nanoseconds limit = 10s) {
    return runtime_.block_on(call_tool(host_, id, tool, j::parse_value(args).value(), limit));
  }
  std::string error_of(const std::string& id, const std::string& tool, std::string_view args = "{}",
                       std::chrono::nanoseconds limit = 10s) {
    auto r = call(id, tool, args, limit);
    EXPECT_FALSE(r) << tool;
    return r ? "" : r.error().full();
  }
  static std::string text_of(const core::Result<j::Value>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().full());
    return r ? r->find("content")->as_array().at(0).find("text")->as_string() : "";
  }
  Strings lent() const {
    Strings out;
    for (const ExposedTool& t : exposed_tools(*host_))
      out.push_back(t.plugin_id + "/" + std::string(tool_name(t.tool)));
    return out;
  }
};

TEST_F(ToolCallsTest, ChecksComeInOrderBeforeAnyProgramStarts) {
  make_caller("demo");
  make_caller("off");
  testing::write_plugin(store::plugin_dir(paths_, "broken"), "other", "1.0.0");
  set_enabled("off", false);
  open_host();
  EXPECT_EQ(error_of("nobody", "echo"), "没有装插件「nobody」");
  EXPECT_EQ(error_of("broken", "echo"), "插件「broken」说明书损坏");
  EXPECT_EQ(error_of("off", "undeclared"), "插件「测试插件」没有声明工具「undeclared」");
  EXPECT_EQ(error_of("off", "echo"), "插件「测试插件」已停用");
  EXPECT_EQ(call("nobody", "echo").error().kind(), core::ErrorKind::kNotFound);
  EXPECT_TRUE(started_pids("off").empty());
  EXPECT_TRUE(started_pids("demo").empty());
}

TEST_F(ToolCallsTest, ANeverStartedProgramIsStartedAndArgumentsPassAsTheyAre) {
  make_caller("demo");
  open_host();
  EXPECT_EQ(text_of(call("demo", "echo", R"({"a":[1,"二"]})")), R"({"a":[1,"二"]})");
  EXPECT_EQ(text_of(call("demo", "echo", "null")), "null");
  EXPECT_EQ(text_of(call("demo", "echo", "[1,2]")), "[1,2]");
  const ProcessStatus s = status("demo");
  EXPECT_EQ(s.state, PluginState::kRunning);
  EXPECT_EQ(started_pids("demo").size(), 1u) << "one program serves every call";
  EXPECT_TRUE(logged("demo", "[本体] 启动 demo 1.0.0"));
  EXPECT_TRUE(logged("demo", fmt::format("[本体] 已就绪（pid {}）", *s.pid)));
}

// A call whose arguments are written already answers what the call of their
// value answers: the same result, read from the program's own text, its
// texts capped alike at the budget's edge, and the same errors.
TEST_F(ToolCallsTest, ACallWithItsArgumentsWrittenAlreadyAnswersAsTheCallOfTheirValue) {
  make_caller("demo");
  open_host();
  // echo answers the arguments' compact text: a string of n bytes gives a
  // text of n + 2.
  const auto text_of_size = [](std::size_t n, std::string_view tail) {
    return j::to_compact(j::Value(std::string(n - tail.size() - 2, 'a') + std::string(tail)));
  };
  const struct {
    std::string tool;
    std::string arguments;
  } cases[] = {
      {"echo", "{}"},
      {"echo", R"({"a":[1,"二",{"c":null,"b":-2.5}],"q":"引\"号\\"})"},
      {"echo", "null"},
      {"echo", text_of_size(kResultTextBytes, "")},
      {"echo", text_of_size(kResultTextBytes + 1, "")},
      {"echo", text_of_size(kResultTextBytes + 2, "温")},
      {"echo", text_of_size(kResultTextBytes + 40, "温度")},
      {"rpc_error", "{}"},
      {"undeclared", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.substr(0, 60));
    auto written = std::make_shared<const std::string>(j::to_compact(j::parse_value(c.arguments).value()));
    const auto want = call("demo", c.tool, c.arguments);
    const auto got = runtime_.block_on(call_tool_text(host_, "demo", c.tool, written, 10s));
    ASSERT_EQ(got.has_value(), want.has_value()) << (want ? got.error().full() : want.error().full());
    if (want) {
      EXPECT_EQ(value_of(*got), *want);
    } else {
      EXPECT_EQ(got.error().full(), want.error().full());
      EXPECT_EQ(got.error().kind(), want.error().kind());
    }
  }
}

TEST_F(ToolCallsTest, AnUnreadableSettingsFileStartsNoProgramButARunningOneIsCalled) {
  make_caller("idle");
  make_caller("running");
  open_host();
  EXPECT_EQ(text_of(call("running", "echo")), "{}");
  testing::put(paths_.plugins / store::kSettingsFile, R"({"plugins":{"idle":{"enabled":false}})");  // cut short
  EXPECT_EQ(error_of("idle", "echo"), "插件设置文件读不出来，先不启动插件「测试插件」");
  EXPECT_TRUE(started_pids("idle").empty()) << "the file may hold its off switch";
  EXPECT_EQ(text_of(call("running", "echo")), "{}");
  EXPECT_EQ(started_pids("running").size(), 1u);
}

// A call reads the plug-in's switch from the settings file as it is at the
// call, however the file changed since the call before.
TEST_F(ToolCallsTest, TheSwitchIsReadAsTheSettingsFileIsAtEachCall) {
  struct Case {
    const char* id;
    bool on_at_first;
    std::string file;  // written by hand after the first call; empty: switched through the store
    bool on_after;
  };
  const Case cases[] = {
      {"store-off", true, "", false},
      {"store-on", false, "", true},
      {"hand-off", true, R"({"plugins":{"hand-off":{"enabled":false}}})", false},
      {"hand-on", false, R"({"plugins":{"hand-on":{"enabled":true}}})", true},
      {"removed", false, "-", true},
  };
  for (const Case& c : cases) make_caller(c.id);
  open_host();
  const std::string off = "插件「测试插件」已停用";
  for (const Case& c : cases) {
    ASSERT_TRUE(store::save_settings(paths_, store::Settings{}));
    set_enabled(c.id, c.on_at_first);
    EXPECT_EQ(c.on_at_first ? text_of(call(c.id, "echo")) : error_of(c.id, "echo"), c.on_at_first ? "{}" : off)
        << c.id << ": before the change";
    if (c.file.empty()) {
      set_enabled(c.id, c.on_after);
    } else if (c.file == "-") {
      fs::remove(paths_.plugins / store::kSettingsFile);
    } else {
      testing::put(paths_.plugins / store::kSettingsFile, c.file);
    }
    EXPECT_EQ(c.on_after ? text_of(call(c.id, "echo")) : error_of(c.id, "echo"), c.on_after ? "{}" : off) << c.id;
  }
}

// Calls that arrive together take turns on the one program; each caller gets
// the answer to its own request, whether it found the session free or waited.
TEST_F(ToolCallsTest, ConcurrentCallsToOneProgramEachGetTheirOwnAnswer) {
  make_caller("demo");
  open_host();
  ASSERT_EQ(text_of(call("demo", "echo", "1")), "1") << "started before the crowd";
  constexpr int kCalls = 50;
  std::vector<std::future<core::Result<j::Value>>> answers;
  for (int i = 0; i < kCalls; ++i) {
    // Every fifth call sleeps a little, so that the others queue behind it.
    const std::string tool = i % 5 == 0 ? "sleep" : "echo";
    const std::string args = fmt::format(R"({{"ms":{},"n":{}}})", i % 5 == 0 ? 5 : 0, i);
    answers.push_back(asio::co_spawn(
        runtime_.executor(), call_tool(host_, "demo", tool, j::parse_value(args).value(), 10s), asio::use_future));
  }
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(text_of(answers[i].get()), fmt::format(R"({{"ms":{},"n":{}}})", i % 5 == 0 ? 5 : 0, i)) << i;
  }
  EXPECT_EQ(started_pids("demo").size(), 1u) << "no call broke the session";
}

TEST_F(ToolCallsTest, BeforeTheRetryTimeACallAnswersTheRetryMessage) {
  make_caller("demo");
  open_host();
  record_failure(*host_, *entry("demo"), "坏了");  // retry in 1 s
  EXPECT_EQ(error_of("demo", "echo"), "插件「测试插件」正在故障恢复，1 秒后自动重试（最近错误：坏了）");
  advance(900ms);
  EXPECT_EQ(error_of("demo", "echo"), "插件「测试插件」正在故障恢复，1 秒后自动重试（最近错误：坏了）")
      << "less than a second left still shows 1";
  EXPECT_TRUE(started_pids("demo").empty());
  advance(100ms);
  EXPECT_EQ(text_of(call("demo", "echo")), "{}");
}

TEST_F(ToolCallsTest, ASessionFoundDeadIsRecordedAndAnswersTheRetryMessage) {
  make_caller("demo", {"exit-after=3"});  // initialize, tools/list, one call
  open_host();
  EXPECT_EQ(text_of(call("demo", "echo")), "{}");
  ASSERT_TRUE(eventually([&] { return process_gone(started_pids("demo").at(0)); }));
  EXPECT_EQ(error_of("demo", "echo"),
            "插件「测试插件」正在故障恢复，1 秒后自动重试（最近错误：插件进程退出（exit code: 3））");
  EXPECT_EQ(status("demo").restarts, 1u);
}

TEST_F(ToolCallsTest, ADeadlineKillsTheProgramAndTheNextCallStartsAFreshOne) {
  make_caller("demo");
  open_host();
  EXPECT_EQ(error_of("demo", "sleep", R"({"ms":20000})", 1500ms),
            "插件「测试插件」调用 sleep 超时（1500 毫秒），已重启插件");
  const ProcessStatus s = status("demo");
  EXPECT_EQ(s.last_error, "调用 sleep 超时（1500 毫秒）");
  EXPECT_EQ(s.restarts, 1u);
  EXPECT_TRUE(eventually([&] { return process_gone(started_pids("demo").at(0)); })) << "the program is killed";
  advance(1s);
  EXPECT_EQ(text_of(call("demo", "echo")), "{}");
  EXPECT_EQ(started_pids("demo").size(), 2u);
}

TEST_F(ToolCallsTest, AToolThatRunsPastItsLimitIsHeldBackInsteadOfRestartingThePluginEachTime) {
  const auto held = [](int seconds) {
    return fmt::format("插件「测试插件」的工具 sleep 上次调用超时，{} 秒内不再调用（免得反复重启插件）", seconds);
  };
  const auto hang = [&] { return error_of("demo", "sleep", R"({"ms":20000})", 500ms); };
  make_caller("demo");
  open_host();
  EXPECT_EQ(hang(), "插件「测试插件」调用 sleep 超时（500 毫秒），已重启插件");
  EXPECT_TRUE(logged("demo", "[本体] 工具 sleep 调用超时，10 秒内不再调用"));
  advance(1s);  // the program's retry time has come
  EXPECT_EQ(error_of("demo", "sleep", R"({"ms":1})"), held(9));
  EXPECT_EQ(started_pids("demo").size(), 1u) << "a held call starts nothing";
  EXPECT_EQ(text_of(call("demo", "echo")), "{}") << "the other tools answer";
  EXPECT_EQ(started_pids("demo").size(), 2u);

  // Each time-out in a row holds it twice as long.
  advance(9s);
  EXPECT_EQ(hang(), "插件「测试插件」调用 sleep 超时（500 毫秒），已重启插件");
  advance(1s);
  EXPECT_EQ(error_of("demo", "sleep", R"({"ms":1})"), held(19));
  EXPECT_EQ(started_pids("demo").size(), 2u);

  // An answer ends the count.
  advance(20s);
  EXPECT_EQ(text_of(call("demo", "sleep", R"({"ms":1})")), R"({"ms":1})");
  EXPECT_EQ(hang(), "插件「测试插件」调用 sleep 超时（500 毫秒），已重启插件");
  EXPECT_EQ(error_of("demo", "sleep", R"({"ms":1})"), held(10));
}

TEST_F(ToolCallsTest, AHoldBackKeepsToTheConnectionParametersOfTheCallThatHung) {
  const std::string slow_device = R"({"ms":20000,"params":{"host":"10.0.0.1","port":502}})";
  const std::string same_device = R"({"ms":1,"params":{"port":502,"host":"10.0.0.1"}})";
  const std::string other_device = R"({"ms":1,"params":{"host":"10.0.0.2","port":502}})";
  make_caller("demo");
  open_host();
  EXPECT_EQ(error_of("demo", "sleep", slow_device, 500ms), "插件「测试插件」调用 sleep 超时（500 毫秒），已重启插件");
  advance(1s);
  EXPECT_EQ(text_of(call("demo", "sleep", other_device)), j::to_compact(j::parse_value(other_device).value()))
      << "another channel's calls of the same tool go on";
  EXPECT_EQ(error_of("demo", "sleep", same_device),
            "插件「测试插件」的工具 sleep 上次调用超时，9 秒内不再调用（免得反复重启插件）");
  const auto as_text = std::make_shared<const std::string>(j::to_compact(j::parse_value(same_device).value()));
  const auto held_text = runtime_.block_on(call_tool_text(host_, "demo", "sleep", as_text, 10s));
  ASSERT_FALSE(held_text);
  EXPECT_EQ(held_text.error().full(), "插件「测试插件」的工具 sleep 上次调用超时，9 秒内不再调用（免得反复重启插件）")
      << "the text form holds back the same calls";
  EXPECT_EQ(started_pids("demo").size(), 2u);
}

TEST_F(ToolCallsTest, AProgramThatServesCallsAtOnceIsSentThemAtOnceUpToTheBound) {
  make_caller("demo", {"concurrent=64"});
  open_host();
  auto slow = asio::co_spawn(runtime_.executor(),
                             call_tool(host_, "demo", "sleep", j::parse_value(R"({"ms":3000})").value(), 10s),
                             asio::use_future);
  EXPECT_EQ(text_of(call("demo", "echo", R"({"n":1})")), R"({"n":1})");
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the echo did not wait for the slow call";
  EXPECT_EQ(text_of(slow.get()), R"({"ms":3000})");

  std::vector<std::future<core::Result<j::Value>>> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(asio::co_spawn(runtime_.executor(),
                                  call_tool(host_, "demo", "sleep", j::parse_value(R"({"ms":100})").value(), 10s),
                                  asio::use_future));
  }
  for (auto& answer : many) EXPECT_EQ(text_of(answer.get()), R"({"ms":100})");
  const int peak = std::stoi(text_of(call("demo", "peak")));
  EXPECT_LE(peak, static_cast<int>(kMaxCallsInFlight));
  EXPECT_GT(peak, 1);
  EXPECT_EQ(started_pids("demo").size(), 1u);
}

TEST_F(ToolCallsTest, ACallPastItsLimitKeepsAProgramThatStillAnswers) {
  make_caller("demo", {"concurrent=4"});
  open_host();
  EXPECT_EQ(error_of("demo", "sleep", R"({"ms":20000,"params":{"host":"a"}})", 500ms),
            "插件「测试插件」调用 sleep 超时（500 毫秒）");
  EXPECT_EQ(text_of(call("demo", "echo", R"({"params":{"host":"b"}})")), R"({"params":{"host":"b"}})");
  EXPECT_EQ(error_of("demo", "sleep", R"({"ms":1,"params":{"host":"a"}})"),
            "插件「测试插件」的工具 sleep 上次调用超时，10 秒内不再调用（免得反复重启插件）");
  EXPECT_EQ(started_pids("demo").size(), 1u);
  EXPECT_EQ(status("demo").restarts, 0u);
}

TEST(HoldKey, TheTextFormFindsTheParametersAsTheValueFormDoes) {
  const std::string cases[] = {
      R"({"params":{"host":"a","port":502},"tags":[{"name":"t"}]})",
      R"({"params":{"s":"x\"y,\"tags\":[","z":[1,{"q":null}]},"tags":[]})",
      R"({"params":null})",
      R"({"ms":5,"params":"平"})",
      R"({"ms":5})",
      R"([1,2])",
      R"("params")",
      "{}",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    const j::Value v = j::parse_value(c).value();
    EXPECT_EQ(hold_key_of_text("read", j::to_compact(v)), hold_key("read", v));
  }
  EXPECT_EQ(hold_key("read", j::parse_value(R"({"ms":5})").value()), "read");
  EXPECT_NE(hold_key("read", j::parse_value(R"({"params":{"host":"a"}})").value()),
            hold_key("read", j::parse_value(R"({"params":{"host":"b"}})").value()));
}

TEST_F(ToolCallsTest, AJsonRpcErrorKeepsTheProgramAndABrokenAnswerDropsIt) {
  make_caller("demo");
  open_host();
  EXPECT_EQ(error_of("demo", "rpc_error"), "插件返回错误：参数不对");
  EXPECT_EQ(text_of(call("demo", "echo")), "{}");
  EXPECT_EQ(started_pids("demo").size(), 1u);
  EXPECT_EQ(status("demo").restarts, 0u);

  EXPECT_EQ(error_of("demo", "exit_mid"), "插件「测试插件」调用失败：插件进程已退出（标准输出关闭）（已安排自动重启）");
  const ProcessStatus s = status("demo");
  EXPECT_EQ(s.last_error, "调用 exit_mid 时出错：插件进程已退出（标准输出关闭）");
  EXPECT_EQ(s.state, PluginState::kRestarting);
  EXPECT_TRUE(error_of("demo", "echo").starts_with("插件「测试插件」正在故障恢复，"));
}

TEST_F(ToolCallsTest, ConvertedPluginsCallOnlyReportedToolsAndNoWriteLikeUiTool) {
  make_foreign("kv", "echo:ro,write_value", "echo");
  make_foreign("kv-write", "echo:ro", "write_tag");
  open_host();
  EXPECT_EQ(error_of("kv-write", "write_tag"), "工具「write_tag」看起来是往设备写值，已隐藏（架构决策 D02 只读）");
  EXPECT_TRUE(started_pids("kv-write").empty());
  EXPECT_EQ(error_of("kv", "write_value"), "插件「外来」没有工具「write_value」（或被隐藏了）");
  EXPECT_EQ(status("kv").state, PluginState::kRunning) << "a program just started stays running";
  EXPECT_EQ(text_of(call("kv", "echo", R"({"x":1})")), R"({"x":1})");
}

TEST_F(ToolCallsTest, LendingFollowsHintsOverridesAndTheSwitch) {
  make_caller("demo", {"tools=echo:ro,sleep:rostr,rpc_error"});
  make_caller("alpha", {"tools=echo:ro"});
  open_host();
  EXPECT_TRUE(lent().empty()) << "a program never started lends nothing";
  runtime_.block_on(start_session(host_, entry("demo")));
  runtime_.block_on(start_session(host_, entry("alpha")));
  EXPECT_EQ(lent(), (Strings{"alpha/echo", "demo/echo"}));
  EXPECT_TRUE(plugin_exposes_tool(*host_, "demo", "echo"));
  EXPECT_FALSE(plugin_exposes_tool(*host_, "demo", "sleep"));

  ASSERT_TRUE(set_tool_lent(*host_, "demo", "echo", false));
  ASSERT_TRUE(set_tool_lent(*host_, "demo", "rpc_error", true));
  EXPECT_EQ(lent(), (Strings{"alpha/echo", "demo/rpc_error"}));
  EXPECT_FALSE(plugin_exposes_tool(*host_, "demo", "echo")) << "withheld by the override";
  EXPECT_TRUE(plugin_exposes_tool(*host_, "demo", "rpc_error")) << "lent by the override";
  EXPECT_FALSE(plugin_exposes_tool(*host_, "nobody", "echo"));
  ASSERT_TRUE(set_tool_lent(*host_, "demo", "echo", std::nullopt));
  EXPECT_EQ(lent(), (Strings{"alpha/echo", "demo/echo", "demo/rpc_error"}));
  const store::Settings settings = store::load_settings(paths_);
  EXPECT_TRUE(settings.plugins.at("demo").enabled);
  EXPECT_EQ(settings.plugins.at("demo").tools, (std::map<std::string, bool>{{"rpc_error", true}}));

  set_enabled("demo", false);
  EXPECT_EQ(lent(), (Strings{"alpha/echo"})) << "a switched-off plug-in lends nothing";
  EXPECT_FALSE(plugin_exposes_tool(*host_, "demo", "rpc_error"));
  runtime_.block_on(stop_plugin(host_, "alpha"));
  EXPECT_EQ(lent(), (Strings{"alpha/echo"})) << "an ended program's tools stay lent";
}

// A lent call reads whether the tool is lent, and the switch, from the
// settings file as it is at that call, whichever way it changed since the
// call before; one that the file does not lend calls nothing.
TEST_F(ToolCallsTest, ALentCallFollowsTheSettingsFileAsItIsAtEachCall) {
  struct Step {
    const char* what;
    std::function<void()> change;
    bool lent;
  };
  make_caller("demo", {"tools=echo:ro"});
  open_host();
  runtime_.block_on(start_session(host_, entry("demo")));
  const fs::path file = paths_.plugins / store::kSettingsFile;
  const Step steps[] = {
      {"as started", [] {}, true},
      {"withheld", [&] { ASSERT_TRUE(set_tool_lent(*host_, "demo", "echo", false)); }, false},
      {"override removed", [&] { ASSERT_TRUE(set_tool_lent(*host_, "demo", "echo", std::nullopt)); }, true},
      {"switched off", [&] { set_enabled("demo", false); }, false},
      {"switched on", [&] { set_enabled("demo", true); }, true},
      {"withheld by hand", [&] { testing::put(file, R"({"plugins":{"demo":{"tools":{"echo":false}}}})"); }, false},
      {"cut short", [&] { testing::put(file, R"({"plugins":{"demo":{"tools":)"); }, true},
      {"off by hand", [&] { testing::put(file, R"({"plugins":{"demo":{"enabled":false}}})"); }, false},
      {"removed", [&] { fs::remove(file); }, true},
  };
  for (const Step& step : steps) {
    step.change();
    for (int call = 0; call < 2; ++call) {
      const auto answer =
          runtime_.block_on(call_lent_tool(host_, "demo", "echo", j::parse_value(R"({"n":1})").value(), 10s));
      ASSERT_EQ(answer.has_value(), step.lent) << step.what;
      if (answer) {
        EXPECT_EQ(text_of(*answer), R"({"n":1})") << step.what;
      }
    }
  }
  EXPECT_EQ(started_pids("demo").size(), 1u);
}

TEST_F(ToolCallsTest, LendingAChoiceNeedsAKnownTool) {
  make_caller("demo");
  make_foreign("kv", "echo:ro", "echo");
  testing::write_plugin(store::plugin_dir(paths_, "broken"), "other", "1.0.0");
  open_host();
  EXPECT_EQ(set_tool_lent(*host_, "nobody", "echo", true).error().full(), "没有装插件「nobody」");
  EXPECT_EQ(set_tool_lent(*host_, "broken", "echo", true).error().full(), "插件「broken」没有工具「echo」");
  EXPECT_EQ(set_tool_lent(*host_, "demo", "other", true).error().full(), "插件「demo」没有工具「other」");
  EXPECT_TRUE(set_tool_lent(*host_, "demo", "sleep", true)) << "declared, though never started";
  EXPECT_EQ(set_tool_lent(*host_, "kv", "echo", true).error().full(), "插件「kv」没有工具「echo」")
      << "a converted plug-in needs the tool reported";
  runtime_.block_on(start_session(host_, entry("kv")));
  EXPECT_TRUE(set_tool_lent(*host_, "kv", "echo", false));
  EXPECT_FALSE(store::load_settings(paths_).plugins.contains("broken"));
}

}  // namespace
}  // namespace vexa::plugins::host
