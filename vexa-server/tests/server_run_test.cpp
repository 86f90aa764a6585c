#include "vexa-server/src/server_run.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/version.hpp"
#include "vexa-core/tests/test_support.hpp"

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/tests/http_test_client.hpp"

namespace vexa::server {
namespace {

using core::AsyncRuntime;

namespace fs = std::filesystem;
using core::log::Level;
using namespace std::chrono_literals;

class ServerRunTest : public vexa::testing::TempDirTest {
 protected:
  bool logged(std::string_view text) const { return capture_.contains(Level::kInfo, "orvanta", text); }

  core::log::ScopedCapture capture_;
};

TEST_F(ServerRunTest, AnnouncesServesAndStopsInOrder) {
  const auto before = process_data_dir();
  const fs::path data = dir_ / "nested" / "data";
  ShutdownTrigger trigger;
  std::promise<SocketAddr> started;
  ServerStart start{data, SocketAddr::v4("127.0.0.1", 0), "console",
                    [&](const SocketAddr& bound) { started.set_value(bound); }};
  auto run = std::async(std::launch::async, [&] { return run_server_blocking(start, trigger.signal()); });
  auto bound_future = started.get_future();
  ASSERT_EQ(bound_future.wait_for(10s), std::future_status::ready);
  const SocketAddr bound = bound_future.get();
  EXPECT_NE(bound.port, 0);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(logged(fmt::format("Orvanta {2} 已启动（模式 console）：http://127.0.0.1:{0}（MCP: "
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
  testing::HttpTestClient idle(bound.port);
  ASSERT_TRUE(idle.request("GET", "/"));

  trigger.fire();
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  const auto result = run.get();
  EXPECT_TRUE(result.has_value()) << result.error().full();
  EXPECT_TRUE(idle.wait_closed());

  const auto events = capture_.events();
  std::size_t start_at = events.size(), exit_at = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].message.find("已启动") != std::string::npos) start_at = i;
    if (events[i].message == "服务已优雅刷盘并退出") exit_at = i;
  }
  EXPECT_LT(start_at, exit_at);
  EXPECT_LT(exit_at, events.size());
  EXPECT_EQ(process_data_dir(), before ? before : std::optional<fs::path>(data));

  // A later run in the same process leaves the slot alone.
  ShutdownTrigger at_once;
  at_once.fire();
  ServerStart second{dir_ / "other", SocketAddr::v4("127.0.0.1", 0), "windows_service", {}};
  EXPECT_TRUE(run_server_blocking(second, at_once.signal()).has_value());
  EXPECT_EQ(process_data_dir(), before ? before : std::optional<fs::path>(data));
  EXPECT_TRUE(logged("（模式 windows_service）"));
}

TEST_F(ServerRunTest, TemporariesOfEndedProcessesAreRemovedAtStart) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);  // its id now names no process
  const std::string stale = fmt::format(".{{}}.{}.7.tmp", child);
  const fs::path root = dir_ / "root", data = root / "data";
  const std::vector<fs::path> left = {root / fmt::format(fmt::runtime(stale), "config.toml"),
                                      data / fmt::format(fmt::runtime(stale), "agent-model.json"),
                                      data / fmt::format(fmt::runtime(stale), "request-body"),
                                      data / "pending-plans" / fmt::format(fmt::runtime(stale), "plan-1.json")};
  const fs::path kept = data / fmt::format(".agent-model.json.{}.7.tmp", ::getppid());  // a writer still alive
  fs::create_directories(data / "pending-plans");
  for (const fs::path& p : left) std::ofstream(p) << "x";
  std::ofstream(kept) << "x";
  ShutdownTrigger trigger;
  trigger.fire();
  ServerStart start{data, SocketAddr::v4("127.0.0.1", 0), "console", {}, {}, root};
  ASSERT_TRUE(run_server_blocking(start, trigger.signal()).has_value());
  for (const fs::path& p : left) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(ServerRunTest, BusyPortEndsBeforeAnythingStarts) {
  AsyncRuntime runtime(1, 1);
  auto holder = HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0));
  ASSERT_TRUE(holder);
  const SocketAddr taken = (*holder)->local_address();
  ShutdownTrigger trigger;
  const auto result = run_server_blocking(ServerStart{dir_ / "data", taken, "console", {}}, trigger.signal());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), fmt::format("监听 127.0.0.1:{} 失败（端口被占用？）", taken.port));
  ASSERT_EQ(result.error().causes().size(), 1u);
  EXPECT_NE(result.error().causes()[0].find("os error 98"), std::string::npos);
  EXPECT_FALSE(logged("已启动"));
}

TEST_F(ServerRunTest, DataDirectoryThatCannotBeCreated) {
  std::ofstream(dir_ / "file") << "x";
  const fs::path data = dir_ / "file" / "data";
  ShutdownTrigger trigger;
  const auto result = run_server_blocking(ServerStart{data, SocketAddr::v4("127.0.0.1", 0), "console", {}}, trigger.signal());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "创建数据目录失败：" + data.string());
  EXPECT_EQ(result.error().causes().size(), 1u);
  EXPECT_FALSE(logged("已启动"));
}

}  // namespace
}  // namespace vexa::server
