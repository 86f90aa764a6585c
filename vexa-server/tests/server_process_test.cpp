// Runs the orvanta executable as a child process: start-up line, serving,
// Ctrl-C and the refusals that end the process early.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vexa-core/src/fault_point.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/tests/process_state.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/version.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/export.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/signing.hpp"
#include "vexa-server/src/process/server_run.hpp"

#include "vexa-server/tests/http_test_client.hpp"

extern char** environ;

namespace vexa::server::push {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process with its standard output and error captured.
class Child {
 public:
  // A `nofile` limit above 0 is the child's descriptor limit; `env` adds
  // variables ("NAME=value") to the child's environment.
  explicit Child(std::vector<std::string> args, rlim_t nofile = 0, std::vector<std::string> env = {}) {
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    args.insert(args.begin(), VEXA_ORVANTA_BIN);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // No configuration file is read: the tests pass everything on the command line.
    std::vector<std::string> env_store = {"VEXA_CONFIG= ", "VEXA_LOG=info"};
    env_store.insert(env_store.end(), env.begin(), env.end());
    for (char** e = environ; *e; ++e) {
      const std::string_view kv(*e);
      if (!kv.starts_with("VEXA_")) env_store.emplace_back(kv);
    }
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Soft and hard limit alike, as `ulimit -n` sets them, so that the
    // server cannot raise its way out; only the child gets them.
    const std::string limit_script = "ulimit -n " + std::to_string(nofile) + " && exec \"$0\" \"$@\"";
    if (nofile > 0) {
      argv.insert(argv.begin(),
                  {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(limit_script.c_str())});
    }
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_fd_);
    ::close(err_fd_);
  }

  // Reads standard output until `pattern` matches or `limit` passes.
  std::optional<std::smatch> wait_for_output(const std::regex& pattern, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch m;
      if (std::regex_search(out_, m, pattern)) return m;
      if (!pump(out_fd_, out_, 50)) break;
    }
    std::smatch m;
    if (std::regex_search(out_, m, pattern)) return m;
    return std::nullopt;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // Closes the reading end of the child's standard output, as a console
  // reader that goes away does.
  void close_output() {
    ::close(out_fd_);
    out_fd_ = -1;
  }

  // The exit status, or nullopt when the process is still running after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (pump(out_fd_, out_, 0)) {
        }
        while (pump(err_fd_, err_, 0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pump(out_fd_, out_, 0);
      pump(err_fd_, err_, 0);
      std::this_thread::sleep_for(10ms);
    }
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  static bool pump(int fd, std::string& into, int timeout_ms) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return timeout_ms > 0;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  bool exited_ = false;
  std::string out_, err_;
};

using ServerProcessTest = vexa::testing::TempDirTest;

TEST_F(ServerProcessTest, ServesUntilCtrlCAndLogsTheShutdown) {
  const fs::path data = dir_ / "data";
  Child server({"--data-dir", data.string(), "--listen", "127.0.0.1:0"});
  const std::regex start_line(
      R"(  INFO orvanta: Orvanta 0\.2\.0 已启动（模式 console）：http://127\.0\.0\.1:(\d+)（MCP: http://127\.0\.0\.1:\d+/mcp，数据目录 ([^，]+)，只读模式）\n)");
  const auto started = server.wait_for_output(start_line, 20s);
  ASSERT_TRUE(started) << server.out() << server.err();
  const int port = std::stoi((*started)[1].str());
  EXPECT_NE(port, 0);
  EXPECT_EQ((*started)[2].str(), data.string());

  testing::HttpTestClient client(static_cast<std::uint16_t>(port));
  const auto fallback = client.request("GET", "/api/no-such-thing");  // the web UI's page
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->status, 200);
  EXPECT_EQ(fallback->headers.get("content-type"), "text/html; charset=utf-8");
  testing::HttpTestClient idle(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(idle.request("GET", "/"));  // stays open, keep-alive

  server.signal(SIGINT);
  const auto code = server.wait_exit(15s);
  ASSERT_TRUE(code) << "the server must stop within the drain limit";
  EXPECT_EQ(*code, 0) << server.err();
  const auto stop = server.out().find("收到退出信号，正在停止");
  const auto flushed = server.out().find("服务已优雅刷盘并退出");
  ASSERT_NE(stop, std::string::npos) << server.out();
  ASSERT_NE(flushed, std::string::npos) << server.out();
  EXPECT_LT(stop, flushed);

  std::string log_file;
  for (const auto& e : fs::directory_iterator(data / "logs")) log_file = e.path().filename().string();
  EXPECT_TRUE(std::regex_match(log_file, std::regex(R"(vexa-\d{4}-\d{2}-\d{2}\.log)"))) << log_file;
  std::ifstream in(data / "logs" / log_file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), server.out()) << "the console echo and the day file hold the same lines";
}

TEST_F(ServerProcessTest, SigtermStopsTheServerToo) {
  Child server({"--data-dir", (dir_ / "d").string(), "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_output(std::regex("已启动"), 20s)) << server.err();
  server.signal(SIGTERM);
  const auto code = server.wait_exit(15s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_NE(server.out().find("服务已优雅刷盘并退出"), std::string::npos);
}

// The day file of a data directory, whole.
std::string day_log(const fs::path& data) {
  std::string text;
  for (const auto& e : fs::directory_iterator(data / "logs")) {
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  return text;
}

// A plain blocking loopback connection, for the stalled clients.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The upgrade of a watcher of screen s1.
constexpr std::string_view kWatcherUpgrade =
    "GET /api/ws/screens/s1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A server over a project with screen s1, under a descriptor limit of
// `nofile`: its port, once it has announced itself, and the connection cap
// it announced.
struct LimitedServer {
  LimitedServer(const fs::path& data, rlim_t nofile) : server(prepared(data), nofile) {
    const auto started = server.wait_for_output(std::regex(R"(已启动.*http://127\.0\.0\.1:(\d+))"), 20s);
    EXPECT_TRUE(started) << server.out() << server.err();
    if (started) port = std::stoi((*started)[1].str());
    const auto announced = server.wait_for_output(
        std::regex("文件描述符上限 " + std::to_string(nofile) + R"(，最多同时 (\d+) 个连接)"), 5s);
    EXPECT_TRUE(announced) << server.out();
    if (announced) cap = std::stoi((*announced)[1].str());
  }
  static std::vector<std::string> prepared(const fs::path& data) {
    fs::create_directories(data / "project/screens/s1");
    std::ofstream(data / "project/screens/s1/screen.json") << R"({"id":"s1","title":"锅炉","archetype":"process"})";
    return {"--data-dir", data.string(), "--listen", "127.0.0.1:0"};
  }

  // A new client asking for /api/health is answered 200 within 2 s.
  void expect_a_normal_client_served(std::string_view while_what) {
    testing::HttpTestClient normal(static_cast<std::uint16_t>(port), 2s);
    const auto answer = normal.request("GET", "/api/health");
    ASSERT_TRUE(answer) << "answered within 2 s while " << while_what;
    EXPECT_EQ(answer->status, 200);
  }
  // SIGTERM ends the server with 0, and nothing it ran (the collection loop,
  // the listener) ran out of descriptors.
  void expect_a_clean_stop(const fs::path& data) {
    server.signal(SIGTERM);
    const auto code = server.wait_exit(15s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << server.err();
    const auto log = day_log(data);
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
  }

  Child server;
  int port = 0;
  int cap = 0;
};

TEST_F(ServerProcessTest, StalledConnectionsBeyondTheDescriptorLimitLeaveRoomForANormalRequest) {
  const fs::path data = dir_ / "data";
  LimitedServer limited(data, 128);
  const int port = limited.port;
  ASSERT_NE(port, 0);
  EXPECT_LT(limited.cap, 128);

  // More stalled connections than the server has descriptors: half a head,
  // half a body, idle keep-alive after an answer, a WebSocket that never
  // reads, and ones that send nothing.
  const std::string ws(kWatcherUpgrade);
  const std::vector<std::string> stalls = {
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
      "POST /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc",
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "",
  };
  std::vector<int> stalled;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    const std::string& bytes = i == 0 ? ws : stalls[i % stalls.size()];
    if (!bytes.empty()) {
      ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    if (i == 0) {
      // The upgrade is answered; after that the client never reads.
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1);
      char head[12] = {};
      ASSERT_EQ(::recv(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
      ASSERT_EQ(std::string(head, sizeof head), "HTTP/1.1 101");
    }
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);

  // Every stalled socket is still held on this side.
  limited.expect_a_normal_client_served("all 300 stalled clients are connected");

  for (int fd : stalled) ::close(fd);
  limited.expect_a_clean_stop(data);
}

TEST_F(ServerProcessTest, AtALimitOf64WatchersHoldingTheCapLeaveRoomForANormalClient) {
  const fs::path data = dir_ / "data";
  LimitedServer limited(data, 64);
  const int port = limited.port;
  ASSERT_NE(port, 0);
  // What the process holds at start (logs, databases, the listener) leaves
  // less than the limit less the reserve.
  EXPECT_LT(limited.cap, 48);

  // Watchers that never read, more than there are descriptors.
  const std::string ws(kWatcherUpgrade);
  std::vector<int> watchers;
  int upgraded = 0;
  for (int i = 0; i < 60; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, ws.data(), ws.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ws.size()));
    pollfd p{fd, POLLIN, 0};
    char head[12] = {};
    if (::poll(&p, 1, 5000) == 1 && ::recv(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
        std::string(head, sizeof head) == "HTTP/1.1 101") {
      ++upgraded;
    }
    watchers.push_back(fd);
  }
  EXPECT_EQ(upgraded, 60) << "each new watcher takes the place of the oldest";
  std::this_thread::sleep_for(1s);

  for (int attempt = 0; attempt < 3; ++attempt) limited.expect_a_normal_client_served("watchers hold every place");

  for (int fd : watchers) ::close(fd);
  limited.expect_a_clean_stop(data);
}

TEST_F(ServerProcessTest, ClosedConsoleDoesNotEndTheServer) {
  const fs::path data = dir_ / "data";
  Child server({"--data-dir", data.string(), "--listen", "127.0.0.1:0"});
  const auto started = server.wait_for_output(std::regex(R"(已启动.*http://127\.0\.0\.1:(\d+))"), 20s);
  ASSERT_TRUE(started) << server.err();
  const int port = std::stoi((*started)[1].str());
  server.close_output();
  {
    // A request while the console is gone, so that lines are written to it.
    testing::HttpTestClient client(static_cast<std::uint16_t>(port));
    EXPECT_TRUE(client.request("GET", "/"));
  }
  server.signal(SIGTERM);
  const auto code = server.wait_exit(15s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << "a closed console pipe must not kill the server";
  const auto log = day_log(data);
  EXPECT_NE(log.find("收到退出信号，正在停止"), std::string::npos) << log;
  EXPECT_NE(log.find("服务已优雅刷盘并退出"), std::string::npos) << log;
}

// The pids of the first `count` starts the test plug-in program recorded in
// `state`, waited for up to `limit`; fewer when fewer came.
std::vector<int> plugin_starts(const fs::path& state, std::size_t count, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const std::regex start(R"re(\{"event":"start","pid":(\d+))re");
  std::vector<int> pids;
  do {
    pids.clear();
    std::ifstream in(state / "trace.jsonl");
    std::smatch m;
    for (std::string line; std::getline(in, line) && pids.size() < count;) {
      if (std::regex_search(line, m, start)) pids.push_back(std::stoi(m[1].str()));
    }
    if (pids.size() == count) return pids;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  return pids;
}

// The pid of the first start recorded in `state`; 0 when none came.
int first_plugin_start(const fs::path& state, std::chrono::milliseconds limit) {
  const std::vector<int> pids = plugin_starts(state, 1, limit);
  return pids.empty() ? 0 : pids.front();
}

// Plug-in `id` in `data` whose start script puts a server of its own in the
// background and hands over to the test program with `mcp_args`.
fs::path install_background_plugin(const fs::path& data, const std::string& id, const std::string& mcp_args) {
  const fs::path plugin = data / "plugins" / id;
  fs::create_directories(plugin / "bin");
  std::ofstream(plugin / "plugin.json")
      << R"({"id":")" << id << R"(","name":"后台","description":"测试用","version":"1.0.0",)"
      << R"("run":{"command":"/bin/sh","args":["-c","bin/test_plugin sleep </dev/null >/dev/null 2>&1 & )"
      << R"(exec bin/test_plugin mcp )" << mcp_args << R"("]},"tools":["echo"]})";
  fs::copy_file(VEXA_TEST_PLUGIN_BIN, plugin / "bin" / "test_plugin");
  fs::permissions(plugin / "bin" / "test_plugin", fs::perms::owner_all);
  return plugin;
}

// Whether `pid` has left the process table, reaped (a zombie has not).
bool reaped_within(int pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (fs::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

using vexa::testing::process_ended;

TEST_F(ServerProcessTest, InstalledPluginStartsAtOnceAndEndsWithTheServer) {
  const fs::path data = dir_ / "data";
  const fs::path plugin = data / "plugins" / "demo";
  fs::create_directories(plugin / "bin");
  std::ofstream(plugin / "plugin.json") << R"({"id":"demo","name":"演示","description":"测试用","version":"1.0.0",)"
                                           R"("run":{"command":"bin/test_plugin","args":["mcp"]},"tools":["echo"]})";
  fs::copy_file(VEXA_TEST_PLUGIN_BIN, plugin / "bin" / "test_plugin");
  fs::permissions(plugin / "bin" / "test_plugin", fs::perms::owner_all);

  Child server({"--data-dir", data.string(), "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_output(std::regex("已启动"), 20s)) << server.err();
  const int pid = first_plugin_start(plugin / "state", 10s);
  ASSERT_GT(pid, 0) << "the supervision's first pass starts the program";
  const std::string ready = "[本体] 已就绪（pid " + std::to_string(pid) + "）";
  std::string lines;
  for (int i = 0; i < 500 && lines.find(ready) == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream log(data / "logs" / "plugins" / "demo.log");
    lines.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  ASSERT_NE(lines.find(ready), std::string::npos) << lines;
  EXPECT_FALSE(process_ended(pid));

  server.signal(SIGINT);
  const auto code = server.wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(process::kDrainLimit));
  ASSERT_TRUE(code) << "the server stops within the drain limit";
  EXPECT_EQ(*code, 0) << server.err();
  EXPECT_TRUE(process_ended(pid)) << "no plug-in program outlives the server";
}

TEST_F(ServerProcessTest, WhatAPluginLeftInTheBackgroundEndsWithItsRunAndIsReaped) {
  const fs::path data = dir_ / "data";
  const fs::path plugin = install_background_plugin(data, "bg", "exit-after=2 exit-code=1");
  Child server({"--data-dir", data.string(), "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_output(std::regex("已启动"), 20s)) << server.err();
  const std::vector<int> first_run = plugin_starts(plugin / "state", 2, 20s);
  ASSERT_EQ(first_run.size(), 2u) << "the background server and the program";
  // The program ends after its handshake; the server put in the background
  // goes with it and, come back to the server, is reaped there.
  for (const int pid : first_run) EXPECT_TRUE(reaped_within(pid, 10s)) << "pid " << pid;
  // The program itself is reaped by its own handle, not by the server's
  // reaper of orphans: its end is seen and told.
  std::string log;
  for (int i = 0; i < 500 && log.find("[本体] 插件进程退出（exit code: 1）") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    std::ifstream in(data / "logs" / "plugins" / "bg.log");
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find("[本体] 插件进程退出（exit code: 1）"), std::string::npos) << log;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(process::kDrainLimit) + 10s), 0);
}

TEST_F(ServerProcessTest, AKilledServerLeavesNoPluginProcess) {
  const fs::path data = dir_ / "data";
  const fs::path plugin = install_background_plugin(data, "bg", "");
  Child server({"--data-dir", data.string(), "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_output(std::regex("已启动"), 20s)) << server.err();
  const std::vector<int> pids = plugin_starts(plugin / "state", 2, 20s);
  ASSERT_EQ(pids.size(), 2u) << "the background server and the program";
  for (const int pid : pids) ASSERT_FALSE(process_ended(pid)) << "pid " << pid;
  server.signal(SIGKILL);
  ASSERT_EQ(server.wait_exit(10s), 128 + SIGKILL);
  for (const int pid : pids) {
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = process_ended(pid);
      if (!ended) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(ended) << "pid " << pid << " outlived the killed server by 2 s";
  }
}

// A plug-in whose start leaves a daemon behind (forked twice, in a session
// of its own: neither its group nor its parent is the program's), then
// hands over to the protocol program. Whether the server is switched off
// or killed, nothing of it is left.
TEST_F(ServerProcessTest, WhatAPluginLeftInASessionOfItsOwnEndsWithTheServer) {
  const struct {
    const char* how;
    int signal;
    int exit;
  } cases[] = {{"switched off", SIGINT, 0}, {"killed", SIGKILL, 128 + SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const fs::path data = dir_ / c.how;
    const fs::path plugin = data / "plugins" / "daemon";
    fs::create_directories(plugin / "bin");
    std::ofstream(plugin / "plugin.json")
        << R"({"id":"daemon","name":"守护","description":"测试用","version":"1.0.0",)"
        << R"("run":{"command":"/bin/sh","args":["-c","bin/test_plugin setsid-sleep && exec bin/test_plugin mcp"]},)"
        << R"("tools":["echo"]})";
    fs::copy_file(VEXA_TEST_PLUGIN_BIN, plugin / "bin" / "test_plugin");
    fs::permissions(plugin / "bin" / "test_plugin", fs::perms::owner_all);

    Child server({"--data-dir", data.string(), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(server.wait_for_output(std::regex("已启动"), 20s)) << server.err();
    const std::vector<int> pids = plugin_starts(plugin / "state", 2, 20s);
    ASSERT_EQ(pids.size(), 2u) << "the daemon and the program";
    for (const int pid : pids) ASSERT_FALSE(process_ended(pid)) << "pid " << pid;
    // The guard records what runs below the server twice a second.
    std::this_thread::sleep_for(1500ms);
    server.signal(c.signal);
    ASSERT_EQ(server.wait_exit(std::chrono::duration_cast<std::chrono::milliseconds>(process::kDrainLimit) + 10s),
              c.exit)
        << server.err();
    for (const int pid : pids) {
      bool ended = false;
      for (int i = 0; i < 250 && !ended; ++i) {
        ended = process_ended(pid);
        if (!ended) std::this_thread::sleep_for(20ms);
      }
      EXPECT_TRUE(ended) << "pid " << pid << " outlived the server by 5 s";
      if (!ended) ::kill(pid, SIGKILL);
    }
  }
}

constexpr std::string_view kReceiveKey = "B5LC6YNE4GSA8ZUF";

// A receiving server over `data` (receiving on with kReceiveKey, a project
// of screen s1), started with `env`; its port once it has announced itself.
struct ReceivingServer {
  ReceivingServer(const fs::path& data, std::vector<std::string> env)
      : server({"--data-dir", data.string(), "--listen", "127.0.0.1:0"}, 0, std::move(env)) {
    const auto started = server.wait_for_output(std::regex(R"(已启动.*http://127\.0\.0\.1:(\d+))"), 20s);
    EXPECT_TRUE(started) << server.out() << server.err();
    if (started) port = static_cast<std::uint16_t>(std::stoi((*started)[1].str()));
  }
  static void prepare(const fs::path& data) {
    project::testing::write_file(data / "project/screens/s1/screen.json",
                                 model::screen_file_text(project::testing::screen("s1")));
    const auto lock = push::lock_push_files();
    ASSERT_TRUE(push::save_receive_settings(data, ReceiveSettings{true, std::string(kReceiveKey), "", {}}));
  }

  // One request signed as a sending server signs it; nullopt when no answer
  // came.
  std::optional<testing::ClientResponse> send(const std::string& method, const std::string& target,
                                              const std::string& body = {}) {
    const std::string ts = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The nonce file outlives a restart: the count goes on across servers.
    static unsigned nonces = 0;
    const std::string nonce = fmt::format("{:032x}", ++nonces);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {std::string(kTsHeader), ts},
        {std::string(kNonceHeader), nonce},
        {std::string(kSigHeader), push::sign_request(kReceiveKey, method, target, ts, nonce, body)},
    };
    testing::HttpTestClient client(port, 30s);
    return client.request(method, target, headers, body);
  }

  Child server;
  std::uint16_t port = 0;
};

std::string text_at(const core::json::Value& v, std::string_view key) {
  const core::json::Value* found = v.find(key);
  return found && found->kind() == core::json::Kind::kString ? found->as_string() : std::string();
}

// A push whose apply is killed once the project is written: the receive log
// kept the apply's entry, pending, with its pre-import snapshot, and after a
// restart the sender learns that snapshot from the receiver and undoes the
// push with it.
TEST_F(ServerProcessTest, APushKilledInItsApplyLeavesItsEntryAndTheSnapshotForTheUndo) {
  const fs::path data = dir_ / "data";
  ReceivingServer::prepare(data);
  const fs::path sender = dir_ / "sender";
  project::testing::write_file(sender / "project/screens/s2/screen.json",
                               model::screen_file_text(project::testing::screen("s2")));
  const auto package_path = backup::export_data_dir(sender, backup::ExportOptions{});
  ASSERT_TRUE(package_path) << package_path.error().full();
  std::ifstream in(*package_path, std::ios::binary);
  const std::string package(std::istreambuf_iterator<char>(in), {});

  std::string snapshot;
  {
    ReceivingServer receiver(data, {std::string(core::kFaultPointEnv) + "=import-written"});
    ASSERT_NE(receiver.port, 0);
    const auto checked = receiver.send("POST", "/api/push/in/precheck?keep_comm=0&from=A", package);
    ASSERT_TRUE(checked && checked->status == 200) << (checked ? checked->body : "no answer");
    const auto report = core::json::parse_value(checked->body);
    ASSERT_TRUE(report);
    const std::string token = text_at(*report, "token");
    EXPECT_FALSE(receiver.send("POST", "/api/push/in/apply", fmt::format(R"({{"token":"{}"}})", token)))
        << "the apply dies before it answers";
    ASSERT_EQ(receiver.server.wait_exit(10s), 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(data / "project/screens/s2/screen.json")) << "the pushed project was written";

    const std::vector<ReceiveEvent> events = push::load_receive_settings(data).events;
    ASSERT_FALSE(events.empty());
    const ReceiveEvent& entry = events.front();
    EXPECT_EQ(entry.action, "下发");
    EXPECT_TRUE(entry.pending.has_value());
    ASSERT_TRUE(entry.snapshot.has_value());
    snapshot = *entry.snapshot;
  }

  ReceivingServer restarted(data, {});
  ASSERT_NE(restarted.port, 0);
  const auto last = restarted.send("GET", "/api/push/in/last");
  ASSERT_TRUE(last && last->status == 200) << (last ? last->body : "no answer");
  const auto answer = core::json::parse_value(last->body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_at(*answer, "snapshot"), snapshot);
  EXPECT_EQ(answer->find("pending")->as_bool(), true) << last->body;

  const auto undone = restarted.send("POST", "/api/push/in/undo", fmt::format(R"({{"snapshot":"{}"}})", snapshot));
  ASSERT_TRUE(undone && undone->status == 200) << (undone ? undone->body : "no answer");
  EXPECT_TRUE(fs::exists(data / "project/screens/s1/screen.json"));
  EXPECT_FALSE(fs::exists(data / "project/screens/s2/screen.json"));
  restarted.server.signal(SIGTERM);
  EXPECT_EQ(restarted.server.wait_exit(15s), 0);
}

TEST_F(ServerProcessTest, BusyPortEndsWithExitOne) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string listen = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  Child server({"--data-dir", (dir_ / "d").string(), "--listen", listen});
  const auto code = server.wait_exit(20s);
  ::close(fd);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(server.err(), "Error: 监听 " + listen +
                              " 失败（端口被占用？）\n\nCaused by:\n    Address already in use (os error 98)\n");
  EXPECT_EQ(server.out().find("已启动"), std::string::npos);
}

TEST_F(ServerProcessTest, RefusedCommandLineAndVersion) {
  Child refused({"--listen", "localhost:8620"});
  EXPECT_EQ(refused.wait_exit(10s), 2);
  EXPECT_TRUE(fs::is_empty(dir_));
  Child version({"--version"});
  EXPECT_EQ(version.wait_exit(10s), 0);
  EXPECT_EQ(version.out(), std::string("orvanta ") + core::kVersion + "\n");
  // The version option belongs to the root command only.
  Child late_version({"status", "-V"});
  EXPECT_EQ(late_version.wait_exit(10s), 2);
  EXPECT_EQ(late_version.out(), "");
}

// The dynamic loader lists on standard error every library it maps: the
// program needs none of these libraries to start (fmt and toml++ are
// compiled in, ICU and libcrypto are opened when first used), so the start
// pays for none.
TEST_F(ServerProcessTest, StartingMapsNoIcuFmtTomlOrCryptoLibrary) {
  Child version({"--version"}, 0, {"LD_DEBUG=files"});
  ASSERT_EQ(version.wait_exit(10s), 0);
  ASSERT_NE(version.err().find("libc.so"), std::string::npos) << "the loader listed nothing";
  for (const std::string_view library : {"libicu", "libfmt", "libtomlplusplus", "libcrypto"}) {
    EXPECT_EQ(version.err().find(library), std::string::npos) << library;
  }
}

// A configuration path naming a device or a FIFO ends the start at once with
// the read error: nothing is read from /dev/zero, nobody waits for a writer.
TEST_F(ServerProcessTest, ConfigurationThatIsNoRegularFileIsRefused) {
  const fs::path fifo = dir_ / "config.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> paths = {"/dev/zero", fifo.string()};
  for (const auto& path : paths) {
    Child server({"--config", path, "--data-dir", (dir_ / "data").string()});
    const auto code = server.wait_exit(10s);
    ASSERT_TRUE(code) << path << " still running";
    EXPECT_EQ(*code, 1) << path;
    EXPECT_EQ(server.err(), "Error: 读取配置文件失败：" + path + "\n\nCaused by:\n    not a regular file\n");
  }
}

}  // namespace
}  // namespace vexa::server::push
