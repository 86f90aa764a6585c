/*
 * Runs the whole server in the test process over a temporary data directory and checks what it
 * announces, serves, cleans up and stores. Most tests fill the directory first, start a run on a
 * loopback port picked by the system, and end it by firing a shutdown trigger, either while it
 * serves or before it starts. Progress comes back through the announcement callback, which
 * delivers the bound address, and through captured log events. The tests then look at the run's
 * result and at what is left on disk or in the process table. The last two tests cover starts that
 * fail before any announcement.
 */
#include "vexa-server/src/process/server_run.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/src/session_store.hpp"
#include "vexa-agent/src/turn.hpp"
#include "vexa-agent/tests/fake_model_endpoint.hpp"
#include "vexa-core/version.hpp"
#include "vexa-core/tests/process_state.hpp"
#include "vexa-core/tests/test_support.hpp"

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/package_write.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/tests/http_test_client.hpp"

namespace vexa::server::process {
namespace {

using core::AsyncRuntime;

namespace fs = std::filesystem;
using core::log::Level;
using namespace std::chrono_literals;

class ServerRunTest : public vexa::testing::TempDirTest {
 protected:
  bool logged(std::string_view text) const { return capture_.contains(Level::kInfo, "orvanta", text); }

  // Runs the server over `data` on a free loopback port until `trigger`
  // fires: the run, and the address it serves on (port 0 when it did not
  // start within 10 s).
  // `on_serving`, when given, is the start's.
  static std::pair<std::future<core::Result<void>>, net::SocketAddr> serve(const fs::path& data,
                                                                           const net::ShutdownTrigger& trigger,
                                                                           std::function<void()> on_serving = {}) {
    // Shared because the callback is stored in a copyable std::function while std::promise can
    // only be moved, and because the run may still hold the callback after this function has
    // returned.
    auto started = std::make_shared<std::promise<net::SocketAddr>>();
    ServerStart start{data, net::SocketAddr::v4("127.0.0.1", 0), "console",
                      [started](const net::SocketAddr& bound) { started->set_value(bound); }};
    start.on_serving = std::move(on_serving);
    // Start record and signal are captured by value, since the run goes on after this function
    // returns.
    auto run = std::async(std::launch::async,
                          [start, signal = trigger.signal()] { return run_server_blocking(start, signal); });
    auto bound = started->get_future();
    // A run that fails before announcing also takes the full 10 s: the local pointer keeps the
    // promise alive, so the future never sees it broken. Callers check for port 0 before they use
    // the address.
    if (bound.wait_for(10s) != std::future_status::ready) return {std::move(run), net::SocketAddr{}};
    return {std::move(run), bound.get()};
  }

  core::log::ScopedCapture capture_;
};

TEST_F(ServerRunTest, AnnouncesServesAndStopsInOrder) {
  // The data directory slot belongs to the whole process, and an earlier test in the same process
  // may have filled it. The checks below therefore expect the old value if there was one, and this
  // test's directory otherwise.
  const auto before = process_data_dir();
  const fs::path data = dir_ / "nested" / "data";
  net::ShutdownTrigger trigger;
  // Told once, after the announcement: the runtime's pools grow then.
  std::atomic<int> serving_calls{0};
  std::promise<bool> serving;
  auto [run, bound] = serve(data, trigger, [&] {
    // The log is searched inside the callback, so the promise records whether the announcement was
    // already there at that moment. The counter lets only the first call set the promise, as a
    // second set_value would throw; an extra call shows up in the count checked later.
    if (serving_calls++ == 0) serving.set_value(logged("已启动"));
  });
  ASSERT_NE(bound.port, 0);
  auto told = serving.get_future();
  ASSERT_EQ(told.wait_for(10s), std::future_status::ready) << "the run never said that it serves";
  EXPECT_TRUE(told.get()) << "said to serve before the announcement";
  EXPECT_TRUE(fs::is_directory(data));
  // Positional arguments let the port appear twice: {0} is the port, {1} the data directory and
  // {2} the version.
  EXPECT_TRUE(
      logged(fmt::format("Orvanta {2} 已启动（模式 console）：http://127.0.0.1:{0}（MCP: "
                         "http://127.0.0.1:{0}/mcp，数据目录 {1}，只读模式）",
                         bound.port, data.string(), core::kVersion)));

  {
    testing::HttpTestClient client(bound.port);
    auto unknown = client.request("GET", "/api/no-such-thing");  // no REST route: the web UI answers
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 200);
    EXPECT_EQ(unknown->headers.get("content-type"), "text/html; charset=utf-8");
    auto cross_site = client.request("POST", "/mcp", {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(cross_site);
    EXPECT_EQ(cross_site->status, 403);
  }
  // This connection stays open with no request under way when the stop comes. The run has to close
  // it and still end within 5 s instead of waiting for the client to leave.
  testing::HttpTestClient idle(bound.port);
  ASSERT_TRUE(idle.request("GET", "/"));

  trigger.fire();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  const auto result = run.get();
  // The streamed text is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(result.has_value()) << result.error().full();
  EXPECT_TRUE(idle.wait_closed());
  EXPECT_EQ(serving_calls, 1);

  const auto events = capture_.events();
  // The size of the list stands for "not found". With 5 events, announcement at 1 and exit at 4,
  // both checks hold (1 < 4 < 5); a missing announcement gives 5 < 4 and a missing exit gives 5 <
  // 5, so either one fails.
  std::size_t start_at = events.size(), exit_at = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].message.find("已启动") != std::string::npos) start_at = i;
    if (events[i].message == "服务已优雅刷盘并退出") exit_at = i;
  }
  EXPECT_LT(start_at, exit_at);
  EXPECT_LT(exit_at, events.size());
  EXPECT_EQ(process_data_dir(), before ? before : std::optional<fs::path>(data));

  // A later run in the same process leaves the slot alone.
  net::ShutdownTrigger at_once;
  // A trigger fired beforehand does not skip the start: the run still announces itself and then
  // ends, which lets it be called on the test's own thread.
  at_once.fire();
  ServerStart second{dir_ / "other", net::SocketAddr::v4("127.0.0.1", 0), "windows_service", {}};
  EXPECT_TRUE(run_server_blocking(second, at_once.signal()).has_value());
  EXPECT_EQ(process_data_dir(), before ? before : std::optional<fs::path>(data));
  EXPECT_TRUE(logged("（模式 windows_service）"));
}

// The project loads beside the rest of the start-up: the first requests,
// sent the moment the server is up, see all of it.
TEST_F(ServerRunTest, TheFirstRequestsSeeTheWholeProject) {
  constexpr int kScreens = 41;
  const fs::path data = dir_ / "data";
  std::string listed;
  for (int i = 0; i < kScreens; ++i) {
    // Two digits with a leading zero make alphabetical order equal numeric order (line-02 before
    // line-10), so the expected list can be built in loop order.
    const std::string id = fmt::format("line-{:02}", i);
    project::testing::write_file(data / "project" / "screens" / id / "screen.json",
                                 model::screen_file_text(project::testing::screen(id)));
    listed += fmt::format(R"("id":"{}")", id);
  }
  // Not valid JSON, so this folder must neither raise the count above 41 nor appear among the
  // listed ids.
  project::testing::write_file(data / "project" / "screens" / "broken" / "screen.json", "{");
  net::ShutdownTrigger trigger;
  auto [run, bound] = serve(data, trigger);
  ASSERT_NE(bound.port, 0);
  {
    testing::HttpTestClient client(bound.port);
    auto health = client.request("GET", "/api/health");
    ASSERT_TRUE(health);
    // The comma after the number is part of the searched text, so 41 cannot match the beginning of
    // 410.
    EXPECT_NE(health->body.find(fmt::format(R"("screen_count":{},)", kScreens)), std::string::npos) << health->body;
    auto screens = client.request("GET", "/api/screens");
    ASSERT_TRUE(screens);
    std::string ids;
    for (std::size_t at = screens->body.find(R"("id":")"); at != std::string::npos;
         at = screens->body.find(R"("id":")", at + 1)) {
      // The marker is 6 characters long, so the search for the closing quote begins at the id
      // itself. With the marker at 10 and the id line-00, the quote is at 23 and 23 + 1 - 10 = 14
      // characters are copied, quotes included.
      ids += screens->body.substr(at, screens->body.find('"', at + 6) + 1 - at);
    }
    EXPECT_EQ(ids, listed) << screens->body;
  }
  trigger.fire();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(run.get().has_value());
}

TEST_F(ServerRunTest, TemporariesOfEndedProcessesAreRemovedAtStart) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);  // its id now names no process
  // The doubled braces survive the first formatting as a placeholder for the file name. For child
  // 4242 this gives ".{}.4242.7.tmp", and "config.toml" then turns it into
  // ".config.toml.4242.7.tmp". The pattern is built at run time, hence fmt::runtime below.
  const std::string stale = fmt::format(".{{}}.{}.7.tmp", child);
  const fs::path root = dir_ / "root", data = root / "data";
  const std::vector<fs::path> left = {
      root / fmt::format(fmt::runtime(stale), "config.toml"),
      data / fmt::format(fmt::runtime(stale), "agent-model.json"),
      data / fmt::format(fmt::runtime(stale), "request-body"),
      data / "pending-plans" / fmt::format(fmt::runtime(stale), "plan-1.json"),
      data / "project" / fmt::format(fmt::runtime(stale), "tags.json"),
      data / "project" / "screens" / "s1" / fmt::format(fmt::runtime(stale), "screen.json")};
  const fs::path kept = data / fmt::format(".agent-model.json.{}.7.tmp", ::getppid());  // a writer still alive
  // An ofstream does not create parent directories, so they must exist before the files are
  // written.
  fs::create_directories(data / "pending-plans");
  fs::create_directories(data / "project" / "screens" / "s1");
  for (const fs::path& p : left) std::ofstream(p) << "x";
  std::ofstream(kept) << "x";
  net::ShutdownTrigger trigger;
  trigger.fire();
  // Gone before the server is announced, and so before anything is served.
  std::vector<fs::path> there_when_announced;
  ServerStart start{data,
                    net::SocketAddr::v4("127.0.0.1", 0),
                    "console",
                    [&](const net::SocketAddr&) {
                      for (const fs::path& p : left) {
                        if (fs::exists(p)) there_when_announced.push_back(p);
                      }
                    },
                    {},
                    root};
  ASSERT_TRUE(run_server_blocking(start, trigger.signal()).has_value());
  EXPECT_TRUE(logged("已启动"));
  // Comparing with an empty list, not just its size, prints the paths that were still there on
  // failure.
  EXPECT_EQ(there_when_announced, std::vector<fs::path>{});
  for (const fs::path& p : left) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(kept));
}

// The package writer killed at its rename, as a crash there would end it.
class KilledAtRename : public core::AtomicFileOps {
 public:
  // SIGKILL cannot be caught, so no destructor or clean-up code runs and the written file stays
  // under its temporary name. The return value only satisfies the signature.
  int rename(const fs::path&, const fs::path&) override {
    ::raise(SIGKILL);
    return -EINTR;
  }
};

TEST_F(ServerRunTest, SnapshotWritesKilledMidWayLeaveNothingAfterARestart) {
  const fs::path data = dir_ / "data", backups = data / "backups";
  // The writer runs in a child, so that the kill ends the child and not the test process.
  const pid_t child = ::fork();
  if (child == 0) {
    KilledAtRename ops;
    (void)backup::write_package(backups / "project-20260601-080000-manual.vexa.zip", backup::BackupKind::kManual,
                                {{"tags.json", "[]"}}, {}, {}, ops);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the rename was reached: a writer that returned earlier would end through _exit(0),
  // which is not a death by signal.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::vector<fs::path> parts;
  for (const auto& entry : fs::directory_iterator(backups)) parts.push_back(entry.path());
  // The single entry is the temporary file; the package's final name is absent because the rename
  // never happened.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].filename().string().ends_with(".part")) << parts[0];
  const fs::path alive = backups / fmt::format(".project-20260601-090000-manual.vexa.zip.{}-3.part", ::getppid());
  std::ofstream(alive) << "x";

  net::ShutdownTrigger trigger;
  trigger.fire();
  ASSERT_TRUE(
      run_server_blocking(ServerStart{data, net::SocketAddr::v4("127.0.0.1", 0), "console", {}}, trigger.signal())
          .has_value());
  EXPECT_FALSE(fs::exists(parts[0]));
  EXPECT_TRUE(fs::exists(alive)) << "a writer still alive keeps its file";
}

// A chat turn that waits for its model when the server is told to stop is
// stopped as a user's stop would stop it: its stream ends with the stopped
// turn's "done", its answer is stored, and the run ends without waiting for
// the model.
TEST_F(ServerRunTest, StopsTheRunningChatTurnsFirst) {
  agent::testing::FakeModelEndpoint model;
  // The answer is held back for 30 s, twice the 15 s allowed for the run to end below, so a run
  // that waited for the model would fail the test.
  model.script("chat/completions", {agent::testing::FakeAnswer{.body = "{}", .head_delay = 30s}});
  const fs::path data = dir_ / "data";
  fs::create_directories(data);
  agent::model::AgentModelConfig config;
  config.model.base_url = model.base_url();
  config.model.model_id = "test-model";
  config.model.enabled = true;
  config.model.supports_tools = true;
  ASSERT_TRUE(agent::model::save_model_config(data, config));

  net::ShutdownTrigger trigger;
  auto [run, bound] = serve(data, trigger);
  ASSERT_NE(bound.port, 0);
  testing::HttpTestClient client(bound.port, 20s);
  const std::string body = R"({"message":"说点什么"})";
  // The length is counted in bytes, as HTTP requires: the four Chinese characters take 12 bytes in
  // UTF-8, which makes the body 26 bytes long. The request is sent raw so that the streamed
  // response can be read piece by piece.
  ASSERT_TRUE(
      client.send_raw(fmt::format("POST /api/agent/chat HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                                  "content-type: application/json\r\ncontent-length: {}\r\n\r\n{}",
                                  body.size(), body)));
  ASSERT_TRUE(client.read_until(R"("title")"));
  // Waits up to 10 s (500 times 20 ms) for the model to receive the request. Firing the trigger
  // earlier could stop the turn before it was waiting for the model.
  for (int i = 0; i < 500 && model.requests("chat/completions").empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(model.requests("chat/completions").size(), 1u);

  trigger.fire();
  const auto rest = client.read_until(R"("stopped":true)");
  ASSERT_TRUE(rest) << "the stream ended without the stopped turn's done event";
  EXPECT_NE(rest->find(R"("type":"done")"), std::string::npos) << *rest;
  EXPECT_EQ(rest->find(R"("type":"error")"), std::string::npos) << *rest;
  ASSERT_EQ(run.wait_for(15s), std::future_status::ready) << "the run waited for the model";
  EXPECT_TRUE(run.get().has_value());

  // Opened only after the run has returned, so it shows what the stop left on disk.
  auto sessions = agent::store::open_session_database((data / "agent-sessions.sqlite").string());
  ASSERT_TRUE(sessions) << sessions.error().full();
  const auto listed = (*sessions)->list_sessions().value();
  ASSERT_EQ(listed.size(), 1u);
  const auto detail = (*sessions)->get_session(listed[0].id).value().value();
  // The user's message and the stored answer of the stopped turn.
  ASSERT_EQ(detail.messages.size(), 2u);
  EXPECT_EQ(detail.messages[1].role, "assistant");
  EXPECT_EQ(detail.messages[1].content, agent::harness::kStoppedText);
}

// A plug-in installed in the data directory is started by the run, learns
// the server's own address when it was granted data, and ends with the run.
TEST_F(ServerRunTest, SupervisesThePluginsAndEndsTheirPrograms) {
  // Writing to a pipe whose reader has ended would otherwise kill the test process; ignored, the
  // write fails with EPIPE instead. The setting applies to the whole process and stays after this
  // test.
  std::signal(SIGPIPE, SIG_IGN);  // this process writes to plug-in programs
  const fs::path data = dir_ / "data";
  const fs::path plugin = data / "plugins" / "demo";
  fs::create_directories(plugin / "bin");
  std::ofstream(plugin / "plugin.json") << R"({"id":"demo","name":"演示","description":"测试用","version":"1.0.0",)"
                                           R"("run":{"command":"bin/test_plugin","args":["mcp"]},"tools":["echo"]})";
  std::ofstream(data / "plugins" / ".settings.json")
      << R"({"plugins":{"demo":{"enabled":true,"tools":{},"data_access":["history"],"installed_at":"","source":""}}})";
  fs::copy_file(VEXA_TEST_PLUGIN_BIN, plugin / "bin" / "test_plugin");
  fs::permissions(plugin / "bin" / "test_plugin", fs::perms::owner_all);

  // On a runtime of the test's own, which outlives the run: what ends a
  // program must be the run, not the runtime's end.
  AsyncRuntime runtime(2, 4);
  net::ShutdownTrigger trigger;
  auto started = std::make_shared<std::promise<net::SocketAddr>>();
  ServerStart start_record{data, net::SocketAddr::v4("127.0.0.1", 0), "console",
                           [started](const net::SocketAddr& bound) { started->set_value(bound); }};
  // Captures by reference, so the runtime, trigger and start record must be declared before the
  // future: its destructor waits for the task, and locals are destroyed in reverse order.
  auto run = std::async(std::launch::async, [&] {
    return runtime.block_on(run_server(start_record, trigger.signal(), runtime.blocking(), runtime.outward()));
  });
  auto announced = started->get_future();
  ASSERT_EQ(announced.wait_for(10s), std::future_status::ready);
  const net::SocketAddr bound = announced.get();
  std::string start;
  // The first trace line is the sign that the program runs. The file is opened afresh on each try,
  // since it may not exist yet, for up to 10 s.
  for (int i = 0; i < 500 && start.empty(); ++i) {
    std::ifstream trace(plugin / "state" / "trace.jsonl");
    std::getline(trace, start);
    if (start.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(start.empty()) << "the program was not started";
  // The address holds the port that was really bound, not the 0 that was asked for.
  EXPECT_NE(start.find(fmt::format(R"("VEXA_API_BASE=http://127.0.0.1:{}/api")", bound.port)), std::string::npos)
      << start;
  const auto pid_at = start.find(R"("pid":)");
  ASSERT_NE(pid_at, std::string::npos);
  // The marker is 6 characters long, and stoi stops at the first character that is not a digit.
  const int pid = std::stoi(start.substr(pid_at + 6));

  trigger.fire();
  ASSERT_EQ(run.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(run.get().has_value());
  // Ended before the run returned.
  EXPECT_TRUE(vexa::testing::process_ended(pid));
  // Signal 0 sends nothing and only tests whether the id exists. An ended process keeps its id
  // until it is reaped, so the check is repeated for up to 2 s.
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(pid, 0), 0) << "and reaped";
}

TEST_F(ServerRunTest, BusyPortEndsBeforeAnythingStarts) {
  AsyncRuntime runtime(1, 1);
  // Binding to port 0 and keeping the holder alive gives a port that is certain to be taken,
  // without a fixed number.
  auto holder = net::HttpServer::bind(runtime.executor(), net::SocketAddr::v4("127.0.0.1", 0));
  ASSERT_TRUE(holder);
  const net::SocketAddr taken = (*holder)->local_address();
  net::ShutdownTrigger trigger;
  // The trigger is never fired here, so this call returns only because the start itself fails.
  const auto result = run_server_blocking(ServerStart{dir_ / "data", taken, "console", {}}, trigger.signal());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), fmt::format("监听 127.0.0.1:{} 失败（端口被占用？）", taken.port));
  ASSERT_EQ(result.error().causes().size(), 1u);
  // 98 is EADDRINUSE on Linux, so the system's own reason must survive as the cause beneath the
  // message.
  EXPECT_NE(result.error().causes()[0].find("os error 98"), std::string::npos);
  EXPECT_FALSE(logged("已启动"));
}

TEST_F(ServerRunTest, DataDirectoryThatCannotBeCreated) {
  // A regular file as the parent makes creating the directory fail for any user, root included,
  // which removed permissions would not do.
  std::ofstream(dir_ / "file") << "x";
  const fs::path data = dir_ / "file" / "data";
  net::ShutdownTrigger trigger;
  const auto result =
      run_server_blocking(ServerStart{data, net::SocketAddr::v4("127.0.0.1", 0), "console", {}}, trigger.signal());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "创建数据目录失败：" + data.string());
  EXPECT_EQ(result.error().causes().size(), 1u);
  EXPECT_FALSE(logged("已启动"));
}

}  // namespace
}  // namespace vexa::server::process
