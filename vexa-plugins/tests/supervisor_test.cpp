// Supervision on a clock that only the test moves: starts, exits, the
// back-off and the pass that takes a retry, the count of failures in a row,
// the handshake limit, switched-off plug-ins, an unreadable settings file,
// and background services.
#include "vexa-plugins/src/supervisor.hpp"

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-plugins/src/staging_sweep.hpp"
#include "vexa-plugins/tests/host_fixture.hpp"

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A program that answers the handshake and then exits with code 1.
const testing::TestRun kCrashing{"bin/test_plugin", {"mcp", "exit-after=2", "exit-code=1"}, {}};

// The manifest of the foreign flavour with a program and a service.
std::string foreign_manifest(const std::string& id, const Strings& service_args, bool autostart) {
  return fmt::format(R"({{"id":"{}","name":"外来","description":"d","version":"2.0.0",)"
                     R"("run":{{"command":"bin/test_plugin","args":["mcp"]}},)"
                     R"("service":{{"command":"bin/test_plugin","args":["{}"],"label":"后台","autostart":{}}}}})",
                     id, fmt::join(service_args, R"(",")"), autostart ? "true" : "false");
}

class SupervisorTest : public testing::HostFixture {
 protected:
  // Ticks until `done` holds (the program's exit takes a moment to show).
  bool tick_until(const std::function<bool()>& done) {
    return eventually([&] {
      tick(host_);
      return done();
    });
  }
  std::uint32_t failures(const std::string& id) const { return status(id).failures; }

  fs::path make_foreign(const std::string& id, const Strings& service_args, bool autostart) {
    const fs::path dir = store::plugin_dir(paths_, id);
    testing::put(dir / store::kManifestFile, foreign_manifest(id, service_args, autostart));
    put_program(dir / "bin" / "test_plugin");
    return dir;
  }
};

TEST_F(SupervisorTest, AProgramThatKeepsExitingBacksOffAndTurnsFaulted) {
  make_plugin("crash", kCrashing);
  open_host();
  const std::chrono::seconds delays[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  const PluginState states[] = {PluginState::kRestarting, PluginState::kRestarting, PluginState::kFaulted,
                                PluginState::kFaulted,    PluginState::kFaulted,    PluginState::kFaulted,
                                PluginState::kFaulted,    PluginState::kFaulted};
  for (std::uint32_t n = 0; n < std::size(delays); ++n) {
    if (n > 0) {
      // Not at a pass nearer the one before than the retry time.
      advance(delays[n - 1] - kRetryEarly - 1ms);
      tick(host_);
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(started_pids("crash").size(), n) << "no start before the retry time";
      advance(kRetryEarly + 1ms);
    }
    ASSERT_TRUE(tick_until([&] { return failures("crash") == n + 1; })) << n;
    const ProcessStatus s = status("crash");
    EXPECT_EQ(started_pids("crash").size(), n + 1);
    EXPECT_EQ(*s.retry_at - now(), delays[n]) << n;
    EXPECT_EQ(s.state, states[n]) << n;
    EXPECT_EQ(s.restarts, n + 1);
    EXPECT_EQ(s.last_error, "插件进程退出（exit code: 1）");
    EXPECT_FALSE(s.pid);
  }
  EXPECT_TRUE(logged("crash", "[本体] 插件进程退出（exit code: 1）；1 秒后重试"));
  EXPECT_TRUE(logged("crash", "[本体] 插件进程退出（exit code: 1）；60 秒后重试"));
  EXPECT_TRUE(logged("crash", "[本体] 启动 crash 1.0.0"));
}

// A program that closes its output but lives on fails its handshake at
// once; the wait for an exit status that never comes is no part of the
// back-off: the retries keep 1, 2, 4 s from each failure.
TEST_F(SupervisorTest, AProgramThatClosesItsOutputIsRetriedOnTheBackOffFromItsFailure) {
  clock_runs_ = true;
  make_plugin("mute", {"/bin/sh", {"-c", "exec >&-; exec bin/test_plugin sleep"}, {}});
  open_host();
  const std::chrono::seconds delays[] = {1s, 2s, 4s};
  for (std::uint32_t n = 0; n < std::size(delays); ++n) {
    if (n > 0) advance(*status("mute").retry_at - now());
    const SteadyTime started = now();
    ASSERT_TRUE(tick_until([&] { return failures("mute") == n + 1; })) << n;
    const ProcessStatus s = status("mute");
    EXPECT_GE(*s.retry_at - started, delays[n]) << n;
    EXPECT_LT(*s.retry_at - started, delays[n] + 500ms) << n << ": the wait for its end counted";
    EXPECT_TRUE(s.last_error->starts_with("握手失败：")) << *s.last_error;
    const std::vector<int> pids = started_pids("mute");
    ASSERT_EQ(pids.size(), n + 1);
    EXPECT_TRUE(eventually([&] { return process_gone(pids.back()); })) << "the failed start is ended";
  }
}

// Uploads are swept at start-up and then once an hour: a package unused for
// more than a day goes, one that a plan was made from stays while the plan
// may still be applied, and folders or times in the future are left alone.
TEST_F(SupervisorTest, UploadsUnusedForADayAreSweptAtStartAndHourly) {
  const fs::path uploads = store::uploads_dir(paths_);
  const auto file_now = fs::file_time_type::clock::now();
  struct Entry {
    std::string name;
    std::chrono::seconds age;
    bool kept;
  };
  const Entry entries[] = {
      {"old.zip", 25h, false},   {"a-day.zip", 24h - 60s, true}, {"fresh.zip", 1h, true},
      {"future.zip", -2h, true}, {"old-folder", 48h, true},
  };
  const auto lay_out = [&](const std::string& prefix) {
    for (const Entry& e : entries) {
      const fs::path p = uploads / (prefix + e.name);
      if (e.name.ends_with("folder")) {
        fs::create_directories(p / "inner");
      } else {
        testing::put(p, "PK\x03\x04");
      }
      fs::last_write_time(p, file_now - e.age);
    }
    // Planned from long ago: marked in use when the plan was made.
    testing::put(uploads / (prefix + "planned.zip"), "PK\x03\x04");
    fs::last_write_time(uploads / (prefix + "planned.zip"), file_now - 30h);
    store::note_upload_in_use(paths_, uploads / (prefix + "planned.zip"), file_now);
  };
  const auto check = [&](const std::string& prefix) {
    for (const Entry& e : entries) EXPECT_EQ(fs::exists(uploads / (prefix + e.name)), e.kept) << prefix << e.name;
    EXPECT_TRUE(fs::exists(uploads / (prefix + "planned.zip"))) << prefix;
  };

  lay_out("start-");
  store::sweep_staging(paths_);
  check("start-");

  open_host();
  tick(host_);
  lay_out("hourly-");
  advance(store::kUploadSweepPeriod - 1ms);
  tick(host_);
  EXPECT_TRUE(fs::exists(uploads / "hourly-old.zip")) << "not before the hour is over";
  advance(1ms);
  tick(host_);
  check("hourly-");

  // A file elsewhere is never marked.
  testing::put(dir_ / "mine.zip", "PK\x03\x04");
  fs::last_write_time(dir_ / "mine.zip", file_now - 30h);
  store::note_upload_in_use(paths_, dir_ / "mine.zip", file_now);
  EXPECT_EQ(fs::last_write_time(dir_ / "mine.zip"), file_now - 30h);
}

TEST_F(SupervisorTest, WhatAProgramPutInTheBackgroundEndsWithEachRunAndWithThePlugin) {
  // The start script leaves a server of its own in the background and hands
  // over to a program that answers the handshake and exits. It hands over
  // once the server has recorded its start: the group goes when the program
  // ends, so a server still loading then would be ended before it counted.
  make_plugin("bg", {"/bin/sh",
                     {"-c",
                      "t=\"$VEXA_PLUGIN_STATE/trace.jsonl\"; "
                      "starts() { c=$(grep -c '\"start\"' \"$t\" 2>/dev/null); echo \"${c:-0}\"; }; "
                      "n=$(starts); bin/test_plugin sleep </dev/null >/dev/null 2>&1 & "
                      "while [ \"$(starts)\" -le \"$n\" ]; do sleep 0.01; done; "
                      "exec bin/test_plugin mcp exit-after=2 exit-code=1"},
                     {}});
  open_host();
  for (std::uint32_t n = 0; n < 10; ++n) {
    if (n > 0) advance(*status("bg").retry_at - now());
    ASSERT_TRUE(tick_until([&] { return status("bg").restarts == n + 1; })) << n;
    // The background server of this run has ended with it.
    ASSERT_TRUE(eventually([&] { return started_pids("bg").size() == 2 * (n + 1); })) << n;
    for (const int pid : started_pids("bg")) ASSERT_TRUE(eventually([&] { return process_gone(pid); })) << n;
  }
  // The eleventh run, up or already ended: switching off leaves nothing either way.
  advance(*status("bg").retry_at - now());
  ASSERT_TRUE(tick_until([&] { return started_pids("bg").size() == 22; }));
  ASSERT_TRUE(runtime_.block_on(set_plugin_enabled(host_, "bg", false)));
  const std::vector<int> pids = started_pids("bg");
  for (const int pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "pid " << pid;
}

// A run that lasted `ran` before the program exited, after two failures in
// a row. One plug-in per host: a pass starts every stopped program, so a
// second one would be started, and exit, while the clock stands elsewhere.
struct LongRunCase {
  std::string id;
  std::chrono::seconds ran;
  std::uint32_t failures;
  PluginState state;
  std::chrono::seconds next;
};

void PrintTo(const LongRunCase& c, std::ostream* os) { *os << c.id; }

class LongRunTest : public SupervisorTest, public ::testing::WithParamInterface<LongRunCase> {};

TEST_P(LongRunTest, ARunOfSixtySecondsResetsTheCountAndFiftyNineDoesNot) {
  const LongRunCase& c = GetParam();
  make_plugin(c.id, kCrashing);
  open_host();
  entry(c.id)->status().update([](ProcessStatus& s) { s.failures = 2; });
  runtime_.block_on(start_session(host_, entry(c.id)));
  ASSERT_EQ(status(c.id).state, PluginState::kRunning);
  advance(c.ran);
  ASSERT_TRUE(tick_until([&] { return status(c.id).restarts == 1; }));
  const ProcessStatus s = status(c.id);
  EXPECT_EQ(s.failures, c.failures);
  EXPECT_EQ(s.state, c.state);
  EXPECT_EQ(*s.retry_at - now(), c.next);
}

INSTANTIATE_TEST_SUITE_P(Runs, LongRunTest,
                         ::testing::Values(LongRunCase{"ran-59", 59s, 3, PluginState::kFaulted, 4s},
                                           LongRunCase{"ran-60", 60s, 1, PluginState::kRestarting, 1s}),
                         [](const ::testing::TestParamInfo<LongRunCase>& info) {
                           return info.param.id == "ran-59" ? std::string("Ran59") : std::string("Ran60");
                         });

TEST_F(SupervisorTest, SwitchedOffDeclarativeAndBrokenPluginsAreLeftAlone) {
  make_plugin("off-idle", kCrashing);
  make_plugin("off-running", kCrashing);
  testing::write_plugin(store::plugin_dir(paths_, "decl"), "decl", "1.0.0");
  testing::write_plugin(store::plugin_dir(paths_, "broken"), "other", "1.0.0");
  open_host();
  runtime_.block_on(start_session(host_, entry("off-running")));
  ASSERT_EQ(status("off-running").state, PluginState::kRunning);
  store::Settings settings;
  settings.plugins["off-idle"].enabled = false;
  settings.plugins["off-running"].enabled = false;
  ASSERT_TRUE(store::save_settings(paths_, settings));

  // The running one has exited by now; a switched-off plug-in is not even checked.
  ASSERT_TRUE(eventually([&] { return process_gone(started_pids("off-running").at(0)); }));
  for (int i = 0; i < 5; ++i) {
    tick(host_);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(started_pids("off-idle").empty());
  EXPECT_EQ(status("off-idle").state, PluginState::kStopped);
  EXPECT_EQ(status("off-running").state, PluginState::kRunning);
  EXPECT_EQ(status("off-running").failures, 0u);
  EXPECT_FALSE(fs::exists(store::log_path(paths_, "decl")));
  EXPECT_FALSE(fs::exists(store::log_path(paths_, "broken")));
  EXPECT_FALSE(fs::exists(store::log_path(paths_, "off-idle")));
}

TEST_F(SupervisorTest, ARetryRecordedJustAfterAPassIsDueAtThePassOneBackOffLater) {
  make_plugin("demo", {"bin/test_plugin", {"mcp"}, {}});
  open_host();
  // The pass that saw the failure was at now(); it is recorded a little later.
  advance(5ms);
  record_failure(*host_, *entry("demo"), "坏了");
  advance(kRetryEarly - 5ms);
  tick(host_);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(started_pids("demo").empty()) << "half a period after the failure is too early";
  advance(kTickPeriod - kRetryEarly);
  tick(host_);
  EXPECT_TRUE(eventually([&] { return started_pids("demo").size() == 1; })) << "the pass one second later starts it";
}

TEST_F(SupervisorTest, AnUnreadableSettingsFileStartsNothingAndItsRepairStopsWhatItSwitchesOff) {
  core::log::ScopedCapture capture;
  const auto warnings = [&capture] {
    std::size_t n = 0;
    for (const auto& e : capture.events()) {
      if (e.level == core::log::Level::kWarn && e.message.starts_with("插件设置文件读不出来，先不启动插件")) ++n;
    }
    return n;
  };
  const fs::path settings_file = paths_.plugins / store::kSettingsFile;
  const std::string cut_short = R"({"plugins":{"idle":{"enabled":false}})";
  make_plugin("idle", {"bin/test_plugin", {"mcp"}, {}});
  make_plugin("running", {"bin/test_plugin", {"mcp"}, {}});
  open_host();
  runtime_.block_on(start_session(host_, entry("running")));
  ASSERT_EQ(status("running").state, PluginState::kRunning);
  const int pid = started_pids("running").at(0);

  testing::put(settings_file, cut_short);
  for (int i = 0; i < 3; ++i) {
    tick(host_);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(started_pids("idle").empty()) << "the file may hold its off switch";
  EXPECT_FALSE(process_gone(pid)) << "what runs keeps running";
  EXPECT_EQ(status("running").state, PluginState::kRunning);
  EXPECT_EQ(warnings(), 1u) << "logged once, not on every pass";

  // Repaired by hand with the running one switched off: it is stopped, and
  // the other, on again, is started.
  store::Settings repaired;
  repaired.plugins["running"].enabled = false;
  testing::put(settings_file, core::json::to_pretty(repaired));
  tick(host_);
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_TRUE(logged("running", "[本体] 已停止"));
  EXPECT_TRUE(eventually([&] { return !status("running").pid; }));
  ASSERT_TRUE(tick_until([&] { return status("idle").state == PluginState::kRunning; }));
  EXPECT_EQ(started_pids("running").size(), 1u);

  testing::put(settings_file, cut_short);
  tick(host_);
  EXPECT_EQ(warnings(), 2u) << "a file that breaks again is logged again";
}

TEST_F(SupervisorTest, FailedStartsAndHandshakesAreRecorded) {
  struct Case {
    std::string id;
    testing::TestRun run;
    std::string error_start;
  };
  const Case cases[] = {
      {"silent", {"bin/test_plugin", {"mcp", "no-init"}, {}}, "握手超时（1 秒没回 initialize / tools/list）"},
      {"quits", {"bin/test_plugin", {"exit", "1"}, {}}, "插件进程退出（exit code: 1）"},
      {"missing", {"bin/no-such-program", {}, {}}, "启动插件程序失败（"},
  };
  for (const Case& c : cases) make_plugin(c.id, c.run);
  open_host(1s);
  for (const Case& c : cases) {
    ASSERT_TRUE(tick_until([&] { return failures(c.id) == 1; })) << c.id;
    const ProcessStatus s = status(c.id);
    EXPECT_TRUE(s.last_error.value_or("").starts_with(c.error_start)) << c.id << ": " << s.last_error.value_or("");
    EXPECT_EQ(s.state, PluginState::kRestarting) << c.id;
    EXPECT_EQ(*s.retry_at - now(), 1s) << c.id;
    EXPECT_EQ(s.restarts, 0u) << "a failed start is no ended run";
    EXPECT_TRUE(logged(c.id, fmt::format("[本体] {}；1 秒后重试", *s.last_error))) << c.id;
  }
  const auto silent = started_pids("silent");
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_TRUE(eventually([&] { return process_gone(silent[0]); })) << "a program past its limit is killed";
}

TEST_F(SupervisorTest, BackgroundServicesStartRestartAndStop) {
  make_foreign("kv-svc", {"service"}, true);
  make_foreign("kv-quit", {"exit", "2"}, true);
  make_foreign("kv-off", {"service"}, false);
  open_host();
  ASSERT_TRUE(host_->find_plugin("kv-svc")->manifest()->kv_compat);
  tick(host_);

  const ServiceStatus svc = service_status("kv-svc");
  ASSERT_TRUE(svc.pid) << svc.last_error.value_or("");
  EXPECT_EQ(svc.started_at, now());
  EXPECT_TRUE(logged("kv-svc", fmt::format("[本体] 后台服务已启动（pid {}）", *svc.pid)));
  EXPECT_TRUE(logged("kv-svc", "[服务] service out"));

  ASSERT_TRUE(tick_until([&] { return service_status("kv-quit").restarts == 1; }));
  const ServiceStatus quit = service_status("kv-quit");
  EXPECT_EQ(quit.last_error, "后台服务退出（exit code: 2）");
  EXPECT_EQ(*quit.retry_at - now(), 1s);
  EXPECT_FALSE(quit.pid);
  EXPECT_TRUE(logged("kv-quit", "[本体] 后台服务退出（exit code: 2），1 秒后重启"));

  // Without autostart no service; the program is still supervised.
  ASSERT_TRUE(tick_until([&] { return status("kv-off").state == PluginState::kRunning; }));
  EXPECT_FALSE(service_status("kv-off").pid);
  EXPECT_EQ(started_pids("kv-off").size(), 1u) << "only the program started";

  // A stop closes the service's input, on which it ends by itself.
  runtime_.block_on(stop_plugin(host_, "kv-svc"));
  EXPECT_TRUE(process_gone(static_cast<int>(*svc.pid)));
  EXPECT_FALSE(service_status("kv-svc").pid);
  EXPECT_TRUE(logged("kv-svc", "[本体] 后台服务已停止"));
  EXPECT_TRUE(logged("kv-svc", "[本体] 已停止"));
}

TEST_F(SupervisorTest, AServiceWhoseStateFolderFailsIsRetried) {
  const fs::path dir = make_foreign("kv-state", {"service"}, true);
  testing::put(dir / store::kStateDir, "a file where the folder goes");
  open_host();
  tick(host_);
  ServiceStatus s = service_status("kv-state");
  EXPECT_EQ(s.failures, 1u);
  EXPECT_EQ(*s.retry_at - now(), 1s);
  EXPECT_EQ(s.restarts, 0u);
  ASSERT_TRUE(s.last_error);
  EXPECT_TRUE(logged("kv-state", fmt::format("[本体] 后台服务启动失败：{}；1 秒后重试", *s.last_error)));
  advance(kRetryEarly - 1ms);
  tick(host_);
  EXPECT_EQ(service_status("kv-state").failures, 1u);
  advance(1ms);
  tick(host_);
  s = service_status("kv-state");
  EXPECT_EQ(s.failures, 2u);
  EXPECT_EQ(*s.retry_at - now(), 2s);
}

TEST_F(SupervisorTest, ASupervisorWhoseTickThrowsIsLoggedAndStopsOnAbort) {
  core::log::ScopedCapture capture;
  host::HostContext context;
  context.blocking = runtime_.blocking();
  context.io = runtime_.executor();
  context.clock = []() -> SteadyTime { throw std::runtime_error("clock broke"); };
  host_ = new_host(data_dir(), "0.2.0", std::move(context));
  SupervisorHandle handle = spawn_supervisor(host_);
  EXPECT_TRUE(eventually(
      [&] { return capture.contains(core::log::Level::kError, "orvanta::plugins", "插件监护异常结束：clock broke"); }));
  handle.abort();
}

TEST_F(SupervisorTest, TheFirstPassStartsEveryEnabledProgramAtOnce) {
  make_plugin("one", {"bin/test_plugin", {"mcp"}, {}});
  make_plugin("two", {"bin/test_plugin", {"mcp"}, {}});
  open_host();
  SupervisorHandle handle = spawn_supervisor(host_);
  EXPECT_TRUE(eventually(
      [&] { return status("one").state == PluginState::kRunning && status("two").state == PluginState::kRunning; }));
  handle.abort();
  const std::vector<int> pids = {started_pids("one").at(0), started_pids("two").at(0)};
  runtime_.block_on(host_->shut_down());
  for (int pid : pids) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << "shut_down ends every program";
  tick(host_);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started_pids("one").size(), 1u) << "a closed host starts nothing";
}

TEST_F(SupervisorTest, ClosingTheHostEndsAStartInProgressAtOnce) {
  make_plugin("silent", {"bin/test_plugin", {"mcp", "no-init"}, {}});
  open_host();
  tick(host_);
  ASSERT_TRUE(eventually([&] { return started_pids("silent").size() == 1; }));
  const auto begun = std::chrono::steady_clock::now();
  runtime_.block_on(host_->shut_down());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s) << "not held for the handshake's 10 s";
  EXPECT_TRUE(eventually([&] { return process_gone(started_pids("silent")[0]); }, 3s)) << "the program is ended";
  EXPECT_EQ(status("silent").failures, 0u) << "a start given up at shutdown is no failure";
}

}  // namespace
}  // namespace vexa::plugins::host
