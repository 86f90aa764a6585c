// Trial runs of plug-in folders with the test plug-in program: the stages
// and their details for every outcome, the calls, the tail of standard
// error, the trial folder and the environment the program gets, and an
// abandoned trial. No case leaves a trial folder behind.

#include "vexa-plugins/src/trial.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-plugins/tests/trial_fixture.hpp"

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The handshake test compares this text exactly, and the 10 seconds it names is the limit that
// test also measures in milliseconds, so the two change together.
constexpr std::string_view kHangDetail = "10 秒没有回应；检查程序是不是按行读写 JSON-RPC、有没有往标准输出打别的东西";

// Gives the cases a development folder to try, ways to watch a running program through its trial
// folder and trace, and a leftover check that runs after every case.
class TrialTest : public testing::TrialFixture {
 protected:
  void TearDown() override {
    // Read before the base teardown, so the check sees what the case itself left; as an EXPECT it
    // lets that teardown run even when it fails.
    EXPECT_EQ(trial_folders(), Strings{}) << "a trial folder was left behind";
    TrialFixture::TearDown();
  }

  // A development folder holding the test plug-in with the tool "echo",
  // started as "mcp <options>"; `more` is added to its manifest.
  fs::path make_dev(const std::string& id, Strings options, std::string_view more = "") {
    const fs::path dir = dev_dir(id);
    options.insert(options.begin(), "mcp");
    std::string text = testing::test_manifest_json(id, {"bin/test_plugin", options, {}});
    // Splices the extra members in before the last character, so the manifest text must end in its
    // closing brace and already hold a member: {"id":"x"} with "a":1 added becomes
    // {"id":"x","a":1}.
    if (!more.empty()) text.insert(text.size() - 1, fmt::format(",{}", more));
    testing::put(dir / "plugin.json", text);
    put_program(dir / "bin" / "test_plugin");
    return dir;
  }

  static Strings step_names(const TryReport& r) {
    Strings out;
    for (const TryStep& s : r.steps) out.push_back(s.step);
    return out;
  }

  // Skips the four characters of "pid " in the first step's detail, so "pid 7" gives 7. A report
  // without steps gives 0, which process_gone never accepts as gone.
  static int pid_of(const TryReport& r) {
    return r.steps.empty() ? 0 : std::atoi(r.steps.front().detail.c_str() + std::string_view("pid ").size());
  }

  // Signal 0 delivers nothing and only asks whether the process exists. A child that has exited
  // but not been waited for still exists, so true also means it was reaped. Zero and negative ids
  // address process groups, hence the guard.
  static bool process_gone(int pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

  // Whether the program has read a tools/call request, waited for.
  static bool call_sent(const fs::path& state_dir) {
    // Polls up to 1000 times at 10 ms, about ten seconds in all; the trace grows while the program
    // runs, so it is read afresh each time.
    for (int i = 0; i < 1000; ++i) {
      for (const json::Value& r : trace(state_dir)) {
        const json::Value* line = r.find("line");
        // Matches the raw request line, so it depends on the host writing JSON without a space
        // after the colon.
        if (line != nullptr && line->as_string().find(R"("method":"tools/call")") != std::string::npos) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The one trial folder while a trial runs, waited for.
  std::optional<fs::path> running_trial_folder() const {
    for (int i = 0; i < 1000; ++i) {
      // Exactly one folder is required, so the helper suits a case that runs a single trial; with
      // two it would wait until the time ran out.
      if (const Strings names = trial_folders(); names.size() == 1) return store::staging_dir(paths_) / names[0];
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

TEST_F(TrialTest, TheFolderCheckDecidesWhetherAProgramRuns) {
  // An empty folder yields no step at all, a bad manifest one failed step, and a manifest with no
  // program one successful step that already makes the whole trial ok.
  const struct {
    const char* name;
    std::optional<std::string> manifest;
    std::size_t steps;
    bool step_ok;
    const char* detail;
    bool ok;
  } cases[] = {
      {"none", std::nullopt, 0, false, "", false},
      {"broken", testing::test_manifest_json("Broken", {}), 1, false, "说明书校验没过，先按 errors 改", false},
      {"declarative", testing::manifest_text("ask-only", "1.0.0"), 1, true,
       "声明式插件（只有技能 / 快捷问），没有程序要跑", true},
  };
  for (const auto& c : cases) {
    const fs::path dir = dev_dir(c.name);
    fs::create_directories(dir);
    if (c.manifest) testing::put(dir / "plugin.json", *c.manifest);
    // A tool is named in every row, so the step counts also show that no call is tried when no
    // program runs.
    const TryReport r = try_folder(dir, "echo");
    EXPECT_EQ(r.ok, c.ok) << c.name;
    // The manifest is reported even in the "broken" row, where it has errors; only the folder
    // without one leaves it unset.
    EXPECT_EQ(r.validation.manifest.has_value(), c.manifest.has_value()) << c.name;
    ASSERT_EQ(r.steps.size(), c.steps) << c.name;
    if (c.steps == 1) {
      EXPECT_EQ(r.steps[0], (TryStep{"校验", c.step_ok, 0, c.detail})) << c.name;
    } else {
      EXPECT_FALSE(r.validation.errors.empty()) << c.name;
    }
    EXPECT_TRUE(r.stderr_tail.empty()) << c.name;
    EXPECT_FALSE(fs::exists(store::staging_dir(paths_))) << c.name << ": the check made a folder";
  }
}

TEST_F(TrialTest, AProgramThatCannotStartGivesTheOneStartStep) {
  // Executable, but its interpreter does not exist: only the start finds out.
  const fs::path dir = make_dev("no-start", {});
  testing::put(dir / "bin" / "test_plugin", "#!/nonexistent/interpreter\n");
  const TryReport r = try_folder(dir, "echo");
  // The single step is the start and not the folder check, which shows that the check passed and
  // the failure came from launching.
  ASSERT_EQ(step_names(r), Strings{"启动"});
  EXPECT_FALSE(r.steps[0].ok);
  EXPECT_TRUE(r.steps[0].detail.starts_with("启动插件程序失败（")) << r.steps[0].detail;
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.stderr_tail.empty());
}

TEST_F(TrialTest, AProgramWithoutItsExecuteBitStopsAtTheFolderCheck) {
  const fs::path dir = make_dev("no-exec", {});
  // Replaces the whole mode, so no execute bit remains for group or others either.
  fs::permissions(dir / "bin" / "test_plugin", fs::perms::owner_read | fs::perms::owner_write);
  const TryReport r = try_folder(dir, "echo");
  ASSERT_EQ(step_names(r), Strings{"校验"}) << "never started";
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.validation.errors,
            Strings{"run 指向的程序没有可执行权限：bin/test_plugin（在插件目录里执行 chmod +x bin/test_plugin）"});
}

TEST_F(TrialTest, AProgramThatNeverAnswersTimesOutAfterTenSecondsAndIsKilled) {
  const fs::path dir = make_dev("hang", {"no-init"});
  const TryReport r = try_folder(dir, "echo");
  // The extra parentheses keep the commas of the braced list from being read as macro arguments.
  ASSERT_EQ(step_names(r), (Strings{"启动", "握手（initialize + tools/list）"})) << "no call without a handshake";
  EXPECT_TRUE(r.steps[0].ok);
  EXPECT_FALSE(r.steps[1].ok);
  EXPECT_EQ(r.steps[1].detail, kHangDetail);
  // The lower bound proves the full limit was waited out; the upper one leaves two seconds for
  // ending the program and for a slow machine.
  EXPECT_GE(r.steps[1].ms, 10'000u);
  EXPECT_LT(r.steps[1].ms, 12'000u);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.server_info.is_null());
  // Checked once without polling, so the trial must have killed and reaped its program before it
  // returns the report.
  EXPECT_TRUE(process_gone(pid_of(r))) << pid_of(r);
}

TEST_F(TrialTest, TheCallStageByToolName) {
  // An empty tool name counts as no tool. "flagged" and "flag-text" return the same text but
  // differ in outcome, so the words of a result don't decide failure. "refused" has no result to
  // show, while "flagged" keeps its result although the trial fails.
  const struct {
    const char* id;
    const char* tools;  // what the program lists; the manifest declares "echo"
    std::optional<std::string> tool;
    std::optional<std::string> call_detail;  // none: no call step
    bool ok;
    std::optional<std::string> text;  // the first text of call_result
  } cases[] = {
      {"no-tool", "echo:ro", std::nullopt, std::nullopt, true, std::nullopt},
      {"empty-tool", "echo:ro", "", std::nullopt, true, std::nullopt},
      {"echo", "echo:ro", "echo", "成功", true, R"({"a":1})"},
      {"hidden", "echo:ro,secret:ro", "secret", "成功", true, R"({"a":1})"},
      {"flagged", "echo:ro", "fail", "工具返回 isError=true", false, "工具失败"},
      {"flag-text", "echo:ro", "fail_text", "成功", true, "工具失败"},
      {"refused", "echo:ro", "rpc_error", "插件返回错误：参数不对", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Built anew for each row because the call below moves it away; the echo rows expect it back
    // as {"a":1}.
    json::Object arguments;
    arguments.insert_or_assign("a", 1);
    const TryReport r = try_folder(make_dev(c.id, {std::string("tools=") + c.tools}), c.tool, std::move(arguments));
    Strings names{"启动", "握手（initialize + tools/list）"};
    // Every row with a call detail also names a tool, which makes this dereference valid.
    if (c.call_detail) names.push_back("调用 " + *c.tool);
    ASSERT_EQ(step_names(r), names) << c.id;
    EXPECT_EQ(r.steps[1].detail, "报上来 1 个工具（说明书里声明的）") << c.id;
    if (c.call_detail) {
      EXPECT_EQ(r.steps[2].detail, *c.call_detail) << c.id;
      EXPECT_EQ(r.steps[2].ok, c.ok) << c.id;
    }
    EXPECT_EQ(r.ok, c.ok) << c.id;
    EXPECT_EQ(r.call_result.has_value(), c.text.has_value()) << c.id;
    if (c.text && r.call_result) {
      EXPECT_EQ(r.call_result->find("content")->as_array().at(0).find("text")->as_string(), *c.text) << c.id;
    }
    EXPECT_EQ(json::to_compact(r.server_info), R"({"name":"test_plugin","version":"1.0.0"})") << c.id;
    ASSERT_EQ(r.tools.size(), 1u) << c.id;
    EXPECT_EQ(r.tools[0].find("name")->as_string(), "echo");
    // An undeclared tool is left out of the reported list and named in a warning, yet the "hidden"
    // row shows it can still be called.
    const Strings warnings = std::string(c.tools).find("secret") != std::string::npos
                                 ? Strings{"程序报了说明书里没声明的工具「secret」，已隐藏"}
                                 : Strings{};
    EXPECT_EQ(r.tool_warnings, warnings) << c.id;
    EXPECT_TRUE(process_gone(pid_of(r))) << c.id;
  }
}

TEST_F(TrialTest, TheTailHoldsTheLastSixtyOfTheFirstFourHundredLines) {
  const fs::path dir = make_dev("flood", {"stderr-flood=20000"});
  json::Object arguments;
  arguments.insert_or_assign("ms", 300);
  const TryReport r = try_folder(dir, "sleep", std::move(arguments));
  ASSERT_TRUE(r.ok) << json::to_pretty(try_report_to_value(r));
  ASSERT_EQ(r.stderr_tail.size(), 60u);
  // Lines count from 0, so the first 400 end at 399 and the last 60 of those begin at 400 - 60 =
  // 340; the rest of the 20000 never show.
  EXPECT_EQ(r.stderr_tail.front(), "flood line 340");
  EXPECT_EQ(r.stderr_tail.back(), "flood line 399");
}

TEST_F(TrialTest, TheProgramRunsInItsFolderWithTheTrialStateAndEveryAreaGranted) {
  const fs::path dir = make_dev("env", {}, R"("data_access":["alarms","tags"])");
  TrialHost h = trial_host();
  h.bound = [] { return std::optional<BoundAddress>(BoundAddress{"0.0.0.0", 8620}); };
  json::Object arguments;
  // Keeps the trial running for 1.5 seconds, the time this thread has to find the folder and read
  // its state before the trial removes them.
  arguments.insert_or_assign("ms", 1500);
  std::future<TryReport> done =
      asio::co_spawn(runtime_.executor(), try_run(h, dir, "sleep", std::move(arguments)), asio::use_future);

  const std::optional<fs::path> trial = running_trial_folder();
  ASSERT_TRUE(trial);
  EXPECT_TRUE(std::regex_match(trial->filename().string(), std::regex("try-env-[0-9]{9}"))) << *trial;
  const std::optional<json::Value> start = wait_for_event(*trial / "state", "start");
  ASSERT_TRUE(start);
  // The working directory is the developer's own folder; only the state lives in the trial folder.
  EXPECT_EQ(start->find("cwd")->as_string(), dir.string());
  Strings env;
  for (const json::Value& e : start->find("env")->as_array()) {
    const std::string& entry = e.as_string();
    if (!entry.starts_with("VEXA_")) continue;
    // One the test run itself carries (VEXA_BUILD_JOBS=4 scripts/test) is inherited, not set.
    const std::string name = entry.substr(0, entry.find('='));
    const char* inherited = std::getenv(name.c_str());
    // Skipped only when the value matches too, so a variable the host sets to something different
    // is still compared.
    if (inherited && entry == name + "=" + inherited) continue;
    env.push_back(entry);
  }
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (Strings{"VEXA_API_BASE=http://127.0.0.1:8620/api", "VEXA_APP_VERSION=0.2.0",
                          "VEXA_DATA_ACCESS=alarms,tags", "VEXA_PLUGIN_DIR=" + dir.string(), "VEXA_PLUGIN_ID=env",
                          "VEXA_PLUGIN_STATE=" + (*trial / "state").string()}));

  // Waits for the trial to finish, after which the folder must already be gone.
  const TryReport r = done.get();
  EXPECT_TRUE(r.ok) << json::to_pretty(try_report_to_value(r));
  EXPECT_FALSE(fs::exists(*trial));
}

TEST_F(TrialTest, AnAbandonedTrialEndsItsProgramAndRemovesItsFolder) {
  const fs::path dir = make_dev("abandoned", {});
  json::Object arguments;
  // A minute is far longer than the waits after the cancellation, so the program can't end in time
  // by finishing its call.
  arguments.insert_or_assign("ms", 60'000);
  asio::cancellation_signal cancel;
  std::promise<void> ended;
  asio::co_spawn(
      runtime_.executor(), try_run(trial_host(), dir, "sleep", std::move(arguments)),
      asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr, TryReport) { ended.set_value(); }));
  const std::optional<fs::path> trial = running_trial_folder();
  ASSERT_TRUE(trial);
  // Waiting for the request makes the cancellation land during the call and not during the start
  // or handshake.
  ASSERT_TRUE(call_sent(*trial / "state"));
  // Read before cancelling, since the trace goes away with the trial folder.
  const int pid = static_cast<int>(wait_for_event(*trial / "state", "start")->find("pid")->as_unsigned());

  // A cancellation signal isn't thread-safe, so it is emitted from the trial's executor and not
  // from the test thread.
  asio::post(runtime_.executor(), [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
  // Cleanup may finish after the completion handler has run, so both conditions get up to 500
  // polls of 10 ms, about five seconds.
  for (int i = 0; i < 500 && (fs::exists(*trial) || !process_gone(pid)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(*trial));
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(TrialTest, TheReportAsJson) {
  TryReport r;
  r.ok = true;
  r.validation.path = "/p";
  r.steps.push_back(TryStep{"启动", true, 12, "pid 7"});
  r.tools.emplace_back(json::Object());
  r.tool_warnings.push_back("w");
  r.stderr_tail.push_back("e");
  // A null server_info is written out, while an unset call_result or manifest is left out
  // altogether. The comparison is on exact text, so key order counts.
  EXPECT_EQ(json::to_compact(try_report_to_value(r)),
            R"({"ok":true,"server_info":null,"stderr_tail":["e"],"steps":[{"detail":"pid 7","ms":12,"ok":true,)"
            R"("step":"启动"}],"tool_warnings":["w"],"tools":[{}],"validation":{"bytes":0,"errors":[],"files":0,)"
            R"("ok":false,"path":"/p","warnings":[]}})");
  // An empty result still counts as present and must appear as {}.
  r.call_result = json::Object();
  EXPECT_NE(json::to_compact(try_report_to_value(r)).find(R"("call_result":{})"), std::string::npos);
}

}  // namespace
}  // namespace vexa::plugins::host
