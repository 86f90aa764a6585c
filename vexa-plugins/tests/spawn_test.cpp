// Starting plug-in programs (the test plug-in program in plug-in folders of
// a temporary data root): the environment in its order, the working folder,
// the data variables only for granted scopes, the choice between a file of
// the plug-in and the search path, the start's errors, a flooding program's
// standard error, and background services.

#include "vexa-plugins/src/spawn.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "vexa-core/version.hpp"
#include "vexa-plugins/src/api_base.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::TestRun;
namespace json = core::json;

// A field missing from the trace gives an empty list, so a comparison fails with a message instead
// of following a null pointer.
Strings strings_of(const json::Value* v) {
  Strings out;
  if (v == nullptr) return out;
  for (const json::Value& s : v->as_array()) out.push_back(s.as_string());
  return out;
}

// The variables of `env` ("NAME=value" entries) named `name`.
Strings named(const Strings& env, std::string_view name) {
  Strings out;
  for (const std::string& e : env) {
    // The "=" keeps longer names with the same beginning out. Repeated entries are all kept, so
    // that callers can check that a name occurs once.
    if (e.starts_with(std::string(name) + "=")) out.push_back(e);
  }
  return out;
}

// The end of `child` within `limit`, none while it runs; a failed wait fails the test.
std::optional<core::ExitStatus> status_after(core::ChildProcess& child, std::chrono::milliseconds limit) {
  auto got = child.wait_for(limit);
  EXPECT_TRUE(got) << (got ? "" : got.error().full());
  // Two levels: `got` tells whether the wait worked, `*got` holds the exit status and is empty
  // when the limit passed first.
  return got ? *got : std::nullopt;
}

// Looks 250 times, 20 ms apart, so for about 5 seconds. An ended child keeps its /proc entry until
// its parent has collected it, so true means ended and collected.
bool gone_within_seconds(int pid) {
  for (int i = 0; i < 250; ++i) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class SpawnTest : public testing::PluginFixture {
 protected:
  // No scopes and no address by default; a test that wants the data variables sets both.
  SpawnEnv env_for(const fs::path& dir) const { return SpawnEnv{dir / "state", {}, core::kVersion, std::nullopt}; }

  // Starts the plug-in in `dir`, closes its standard input at once (after
  // writing `input`), and returns the start record of its trace.
  json::Value run_traced(const fs::path& dir, const SpawnEnv& env, const std::string& input = "") {
    // The folder's name serves as the plug-in's id.
    auto program = spawn(runtime_.executor(), dir.filename().string(), dir, load_manifest(dir), env, LogSink::memory());
    EXPECT_TRUE(program) << program.error().full();
    // ASSERT_TRUE cannot be used in a function that returns a value, hence the check by hand
    // before `program` is used.
    if (!program) return {};
    if (!input.empty()) asio::write(program->input, asio::buffer(input));
    program->input.close();
    EXPECT_TRUE(wait_for_event(env.state_dir, "eof"));
    const auto end = status_after(program->process, 10s);
    // A program still running after 10 seconds shows up as "running" in the failure, and the empty
    // status is not read.
    EXPECT_EQ(end ? end->text() : "running", "exit code: 0");
    return wait_for_event(env.state_dir, "start").value_or(json::Value());
  }
};

TEST_F(SpawnTest, TheProgramGetsItsFolderAndTheEnvironmentInOrder) {
  // Set in the test's own process, which stands for the server: the first two must be replaced for
  // the program, the third must reach it unchanged.
  vexa::testing::ScopedEnv server_base("VEXA_API_BASE", "http://elsewhere/api");
  vexa::testing::ScopedEnv server_scopes("VEXA_DATA_ACCESS", "everything");
  vexa::testing::ScopedEnv server_own("SERVER_ONLY", "kept");
  const fs::path dir = make_plugin(
      "demo", {"bin/test_plugin", {"trace", "two words"}, {{"ZED", "z"}, {"ALPHA", "a"}, {"PYTHONUNBUFFERED", "0"}}});
  SpawnEnv env = env_for(dir);
  env.data_access = {"history", "alarms"};
  env.api_base = "http://127.0.0.1:8080/api";
  const json::Value start = run_traced(dir, env, "hello\n");
  ASSERT_TRUE(start.find("env")) << json::to_compact(start);

  // The program reports its folder with links resolved, so the expected path is resolved too.
  // VEXA_PLUGIN_DIR below is compared with the path as it was given.
  EXPECT_EQ(start.find("cwd")->as_string(), fs::canonical(dir).string());
  EXPECT_EQ(strings_of(start.find("args")), (Strings{"trace", "two words"}));
  const Strings env_seen = strings_of(start.find("env"));
  // The manifest's variables come first and by name, although ZED was given before ALPHA. The
  // fixed ones follow, then the two data variables. The manifest's PYTHONUNBUFFERED=0 is missing
  // because the fixed value 1 takes its place.
  const Strings tail{"ALPHA=a",
                     "ZED=z",
                     "VEXA_PLUGIN_ID=demo",
                     "VEXA_PLUGIN_DIR=" + dir.string(),
                     "VEXA_PLUGIN_STATE=" + (dir / "state").string(),
                     std::string("VEXA_APP_VERSION=") + core::kVersion,
                     "PYTHONIOENCODING=utf-8",
                     "PYTHONUNBUFFERED=1",
                     "VEXA_API_BASE=http://127.0.0.1:8080/api",
                     "VEXA_DATA_ACCESS=history,alarms"};
  // Without enough entries, the iterator below would point before the beginning.
  ASSERT_GE(env_seen.size(), tail.size());
  EXPECT_EQ(Strings(env_seen.end() - static_cast<std::ptrdiff_t>(tail.size()), env_seen.end()), tail);
  EXPECT_EQ(named(env_seen, "SERVER_ONLY"), Strings{"SERVER_ONLY=kept"});
  // With two entries of one name, it would be up to the program's runtime which value it sees.
  for (const char* once : {"PYTHONUNBUFFERED", "VEXA_API_BASE", "VEXA_DATA_ACCESS"}) {
    EXPECT_EQ(named(env_seen, once).size(), 1u) << once;
  }
  const auto read_line = wait_for_event(env.state_dir, "stdin");
  ASSERT_TRUE(read_line);
  EXPECT_EQ(read_line->find("line")->as_string(), "hello");
}

TEST_F(SpawnTest, DataVariablesNeedScopesAndAnAddress) {
  // With these set in the parent, an empty result below shows that inherited values are removed,
  // not merely that none are added.
  vexa::testing::ScopedEnv server_base("VEXA_API_BASE", "http://elsewhere/api");
  vexa::testing::ScopedEnv server_scopes("VEXA_DATA_ACCESS", "everything");
  // Each row lacks either the scopes or the address. The last one asks api_base() while the bound
  // address is unknown, which must come out like no address at all.
  const struct {
    const char* id;
    Strings scopes;
    std::optional<std::string> api_base;
  } cases[] = {
      {"no-scopes", {}, "http://127.0.0.1:8080/api"},
      {"no-address", {"history"}, std::nullopt},
      {"unknown-address", {"history"}, api_base([] { return std::optional<BoundAddress>(); })},
  };
  for (const auto& c : cases) {
    const fs::path dir = make_plugin(c.id, {"bin/test_plugin", {"trace"}, {}});
    SpawnEnv env = env_for(dir);
    env.data_access = c.scopes;
    env.api_base = c.api_base;
    const Strings seen = strings_of(run_traced(dir, env).find("env"));
    // A missing trace would give an empty list and let the two checks below pass for nothing.
    ASSERT_FALSE(seen.empty()) << c.id;
    EXPECT_EQ(named(seen, "VEXA_API_BASE"), Strings{}) << c.id;
    EXPECT_EQ(named(seen, "VEXA_DATA_ACCESS"), Strings{}) << c.id;
  }
}

TEST_F(SpawnTest, AFileOfThePluginIsStartedFromItsFolderOtherNamesFromThePath) {
  const fs::path on_path = dir_ / "path-bin";
  // The same name also lies in the plug-in folder, so the bare name has two candidates and the one
  // in the folder must win.
  put_program(on_path / "test_plugin");
  put_program(on_path / "runtime_on_path");
  // The old search path stays behind the new folder; an unset PATH counts as empty, as a string
  // cannot be built from null.
  const std::string search = on_path.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  vexa::testing::ScopedEnv path("PATH", search.c_str());
  const struct {
    const char* id;
    const char* command;
    fs::path started;  // relative to the plug-in folder, or absolute
  } cases[] = {
      {"bare-in-folder", "test_plugin", "test_plugin"},
      {"backslash", "bin\\test_plugin", "bin/test_plugin"},
      {"on-path", "runtime_on_path", on_path / "runtime_on_path"},
  };
  for (const auto& c : cases) {
    const fs::path dir = make_plugin(c.id, {c.command, {"trace"}, {}});
    put_program(dir / "test_plugin");
    const json::Value start = run_traced(dir, env_for(dir));
    ASSERT_TRUE(start.find("exe")) << c.id;
    // Joining with an absolute path yields that path alone, so the on-path row is compared with
    // the program in path-bin.
    EXPECT_EQ(start.find("exe")->as_string(), fs::canonical(dir / c.started).string()) << c.id;
    EXPECT_EQ(start.find("cwd")->as_string(), fs::canonical(dir).string()) << c.id;
  }
}

TEST_F(SpawnTest, AStartThatFailsSaysWhy) {
  const fs::path dir = make_plugin("broken", {"bin/missing", {}, {}});
  const fs::path blocked = dir / "a-file";
  // A regular file where a folder would be needed: making `state` below it fails with ENOTDIR.
  std::ofstream(blocked) << "x";
  // Built from the errno, since the wording belongs to the system.
  const std::string not_found = core::Error::from_errno(ENOENT).message();
  // A command with a folder part is reported with its full path, a bare name that is found nowhere
  // as it was written.
  const struct {
    std::optional<TestRun> run;  // none: a manifest without run
    fs::path state_dir;
    std::string error;
  } cases[] = {
      {TestRun{"bin/missing", {}, {}}, dir / "state",
       "启动插件程序失败（" + (dir / "bin/missing").string() + "）：" + not_found},
      {TestRun{"no-such-program-here", {}, {}}, dir / "state",
       "启动插件程序失败（no-such-program-here）：" + not_found},
      {std::nullopt, dir / "state", "说明书没有 run"},
      {TestRun{}, blocked / "state", core::Error::from_errno(ENOTDIR).message()},
  };
  for (const auto& c : cases) {
    manifest::Manifest m = load_manifest(dir);
    m.run.reset();
    if (c.run) m.run = manifest::RunSpec{c.run->command, c.run->args, {}, {}, {}, {}};
    SpawnEnv env = env_for(dir);
    // In the last row the expected text is the system's message alone, without the words about
    // starting the program.
    env.state_dir = c.state_dir;
    const auto program = spawn(runtime_.executor(), "broken", dir, m, env, LogSink::memory());
    ASSERT_FALSE(program) << c.error;
    EXPECT_EQ(program.error().message(), c.error);
  }
}

TEST_F(SpawnTest, AFloodOnStandardErrorNeverStallsTheProgram) {
  constexpr int kLines = 10'000;
  const fs::path dir = make_plugin("flood", {"bin/test_plugin", {"flood", std::to_string(kLines), "10000"}, {}});
  const SpawnEnv env = env_for(dir);
  // Uses the plug-in's log file instead of memory, so that the flood passes through the real
  // writing of the log.
  auto program = spawn(runtime_.executor(), "flood", dir, load_manifest(dir), env,
                       log_sink_for(paths_, "flood", runtime_.blocking()));
  ASSERT_TRUE(program) << program.error().full();
  // A pump that stopped reading would leave the program blocked on a full pipe.
  const auto done = wait_for_event(env.state_dir, "flood-done", 60s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("lines")->as_double(), kLines);
  ASSERT_TRUE(status_after(program->process, 10s));
  std::size_t logged = 0;
  std::string last;
  // The program's end does not mean that its last lines are in the file yet, so the file is read
  // again for up to 30 seconds (3000 times 10 ms).
  for (int i = 0; i < 3000 && logged < kLines; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(store::log_path(paths_, "flood"));
    // Each round reads the whole file, so the count starts over.
    logged = 0;
    for (std::string line; std::getline(in, line); ++logged) last = line;
  }
  EXPECT_EQ(logged, static_cast<std::size_t>(kLines));
  // Lines are numbered from 0, so the last of 10,000 is 9999; finding it at the end also shows
  // that the order was kept.
  EXPECT_TRUE(last.ends_with(" flood line 9999")) << last;
}

TEST_F(SpawnTest, AServiceEndsWithItsInputOrWithItsHandle) {
  const fs::path dir = make_plugin("kv-demo");
  SpawnEnv env = env_for(dir);
  // Scopes and address are both given, so their absence from the environment below comes from this
  // being a service.
  env.data_access = {"history"};
  env.api_base = "http://127.0.0.1:8080/api";
  const LogSink sink = LogSink::memory();
  // The spaces around the command are deliberate: it must start all the same.
  auto service = spawn_service(runtime_.executor(), "kv-demo", dir,
                               manifest::KvService{"  bin/test_plugin ", {"service"}, "后台", true}, env, sink);
  ASSERT_TRUE(service) << service.error().full();
  const auto start = wait_for_event(env.state_dir, "start");
  ASSERT_TRUE(start);
  const Strings seen = strings_of(start->find("env"));
  EXPECT_EQ(named(seen, "VEXA_PLUGIN_ID"), Strings{"VEXA_PLUGIN_ID=kv-demo"});
  EXPECT_EQ(named(seen, "VEXA_API_BASE"), Strings{});
  EXPECT_EQ(named(seen, "VEXA_DATA_ACCESS"), Strings{});
  EXPECT_EQ(status_after(service->process, 300ms), std::nullopt);  // it waits for its input to end
  service->input.close();
  const auto end = status_after(service->process, 10s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->text(), "exit code: 0");
  // Output can arrive after the exit was seen, so the two lines get up to 5 seconds.
  for (int i = 0; i < 500 && sink.lines().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  Strings lines = sink.lines();
  // Standard output and standard error are separate streams, so the order in which their lines
  // arrive is not fixed.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Strings{"[服务] service err", "[服务] service out"}));

  const fs::path stubborn_dir = make_plugin("kv-stubborn");
  const SpawnEnv stubborn_env = env_for(stubborn_dir);
  auto stubborn = spawn_service(runtime_.executor(), "kv-stubborn", stubborn_dir,
                                manifest::KvService{"bin/test_plugin", {"service-ignore-eof"}, "", true}, stubborn_env,
                                LogSink::memory());
  ASSERT_TRUE(stubborn) << stubborn.error().full();
  // Moved into an optional so that reset() can destroy the handle at a chosen point while the test
  // goes on.
  std::optional<ServiceProgram> held(std::move(*stubborn));
  held->input.close();
  // Shows that the program has seen its input end; the wait after it then proves that it stays on
  // regardless.
  ASSERT_TRUE(wait_for_event(stubborn_env.state_dir, "eof"));
  EXPECT_EQ(status_after(held->process, 300ms), std::nullopt);
  // Read before reset(), after which there is no handle left to ask.
  const int pid = held->process.pid();
  held.reset();
  EXPECT_TRUE(gone_within_seconds(pid));
}

TEST_F(SpawnTest, AServiceThatCannotStartSaysSo) {
  const fs::path dir = make_plugin("kv-missing");
  const auto service = spawn_service(runtime_.executor(), "kv-missing", dir,
                                     manifest::KvService{"bin/nothing", {}, "", true}, env_for(dir), LogSink::memory());
  ASSERT_FALSE(service);
  // The relative command appears as a full path in the plug-in folder, under wording that differs
  // from that of a plug-in program.
  EXPECT_EQ(service.error().message(),
            "启动后台服务失败（" + (dir / "bin/nothing").string() + "）：" + core::Error::from_errno(ENOENT).message());
}

}  // namespace
}  // namespace vexa::plugins::host
