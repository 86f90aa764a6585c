// The service run under systemd, with the real executable as a child: the
// notify messages it sends, SIGTERM as the stop request, and its exit code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

#include "vexa-server/src/service/systemd_service.hpp"
#include "vexa-server/tests/notify_socket.hpp"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace vexa::server::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vexa::server::testing::NotifySocket;

// `orvanta service run` started as systemd would start it.
pid_t spawn_service(const fs::path& config, const fs::path& notify) {
  // The first word is the path of the executable itself, as a program expects in argv[0].
  std::vector<std::string> args = {VEXA_ORVANTA_BIN, "service",  "run",          "--service-name",
                                   "Line1",          "--config", config.string()};
  // These two are set here, and the loop leaves out inherited variables of the same names, so the
  // child never sees two values for one name. VEXA_ variables are dropped as well, to keep
  // settings of the calling shell from changing the child's behaviour.
  std::vector<std::string> env = {"INVOCATION_ID=0123456789abcdef", "NOTIFY_SOCKET=" + notify.string()};
  for (char** e = environ; *e; ++e) {
    const std::string_view kv(*e);
    if (!kv.starts_with("VEXA_") && !kv.starts_with("NOTIFY_SOCKET=") && !kv.starts_with("INVOCATION_ID=")) {
      env.emplace_back(kv);
    }
  }
  return vexa::server::testing::spawn_with_environment(std::move(args), std::move(env));
}

// The exit status, or -1 when the child has not ended within `limit`
// (it is killed then).
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running, so the loop polls every 20
  // ms until it ends or the deadline passes.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The child was killed and then waited for, so no zombie process remains.
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  // A child ended by a signal has no exit code and also gives -1, so a caller cannot tell it from
  // a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Joins the text of all files in the folder, so the tests need not know the log file's name. A
// folder that cannot be opened sets ec and gives an empty string, which then fails the searches
// for expected text.
std::string day_log(const fs::path& logs) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logs, ec)) {
    std::ifstream in(e.path());
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

class SystemdRun : public vexa::testing::TempDirTest {
 protected:
  fs::path config(const std::string& listen) {
    const fs::path path = dir_ / "config.toml";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before a child can read it.
    std::ofstream(path) << fmt::format("listen = \"{}\"\ndata_dir = \"data\"\n", listen);
    return path;
  }
};

TEST_F(SystemdRun, SigtermStopsTheServiceWithExitCodeZero) {
  // The socket has to exist before the child starts, or its first message would have nowhere to
  // go.
  NotifySocket notify(dir_ / "n.sock");
  // Port 0 lets the kernel pick a free port, so this run cannot collide with another program.
  const pid_t pid = spawn_service(config("127.0.0.1:0"), notify.path());
  EXPECT_EQ(notify.next(10s), "STATUS=StartPending");
  // SIGTERM is sent after this message, which makes it a stop of a running service and not of one
  // still starting.
  EXPECT_EQ(notify.next(10s), "READY=1\nSTATUS=Running");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(notify.next(10s), "STOPPING=1\nSTATUS=Stopped");
  EXPECT_EQ(wait_exit(pid, 10s), 0);
  // Read after the child has ended, when nothing more can be appended.
  const std::string log = day_log(dir_ / "data" / "logs");
  EXPECT_NE(log.find("（模式 windows_service）"), std::string::npos) << log;
  EXPECT_NE(log.find("orvanta::win_service::platform: 收到 Windows SCM 停止/关机通知，正在优雅刷盘退出…"),
            std::string::npos);
  EXPECT_NE(log.find("服务已优雅刷盘并退出"), std::string::npos);
  EXPECT_EQ(log.find("ERROR"), std::string::npos);
}

TEST_F(SystemdRun, BusyPortEndsWithExitCodeOne) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed sin_port asks for any free port, and getsockname then tells which one it is. The
  // socket stays open until the child has exited, so the port is busy for the child's whole life.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string listen = fmt::format("127.0.0.1:{}", ntohs(addr.sin_port));

  NotifySocket notify(dir_ / "n.sock");
  const pid_t pid = spawn_service(config(listen), notify.path());
  EXPECT_EQ(notify.next(10s), "STATUS=StartPending");
  // No READY=1 comes in between: a service that cannot listen goes straight from starting to
  // stopped.
  EXPECT_EQ(notify.next(10s), "STOPPING=1\nSTATUS=Stopped");
  EXPECT_EQ(wait_exit(pid, 10s), 1);
  ::close(holder);
  // The searched text ends at the colon, because the system's own reason follows it.
  EXPECT_NE(day_log(dir_ / "data" / "logs")
                .find(fmt::format(
                    "ERROR orvanta::win_service::platform: Windows 服务运行异常退出：监听 {} 失败（端口被占用？）: ",
                    listen)),
            std::string::npos);
}

TEST_F(SystemdRun, NotifyWithoutASocketDoesNothing) {
  // The three ScopedEnv objects override one another in turn. No socket at all counts as success,
  // since a program started by hand has nobody to notify, while a path that is not absolute is an
  // error.
  vexa::testing::ScopedEnv unset("NOTIFY_SOCKET", nullptr);
  EXPECT_TRUE(systemd_notify("READY=1"));
  NotifySocket notify(dir_ / "n.sock");
  vexa::testing::ScopedEnv set("NOTIFY_SOCKET", notify.path().c_str());
  EXPECT_TRUE(systemd_notify("STATUS=x"));
  EXPECT_EQ(notify.next(1s), "STATUS=x");
  vexa::testing::ScopedEnv relative("NOTIFY_SOCKET", "relative.sock");
  EXPECT_FALSE(systemd_notify("STATUS=x"));
}

// SIGTERM aimed at the dispatching thread before the service main has
// registered its handler is kept and delivered on registration; the exit
// code is the one of the last stopped report, 1 without one.
TEST(SystemdDispatcher, EarlySigtermAndExitCodes) {
  vexa::testing::ScopedEnv invocation("INVOCATION_ID", "test");
  vexa::testing::ScopedEnv notify("NOTIFY_SOCKET", nullptr);
  for (const bool report_stopped : {true, false}) {
    SCOPED_TRACE(report_stopped);
    SystemdDispatcher dispatcher;
    // The two promises fix the order: the service main reports that it runs, the signal is sent,
    // and then the handler is registered.
    std::promise<void> started, sent;
    std::vector<ServiceControl> controls;
    std::vector<std::string> main_args;
    std::optional<core::Result<int>> result;
    std::thread dispatching([&] {
      result = dispatcher.run("Line1", [&](const std::vector<std::string>& args) {
        main_args = args;
        started.set_value();
        sent.get_future().wait();
        auto status = dispatcher.register_handler("Line1", [&](ServiceControl c) {
          controls.push_back(c);
          return ControlAnswer::kNoError;
        });
        ASSERT_TRUE(status);
        if (report_stopped) (void)(*status)->report(StatusReport{ServiceState::kStopped, false, 0, {}});
      });
    });
    started.get_future().wait();
    // Aimed at the one thread instead of the process, so the signal cannot land on the thread that
    // runs the test.
    ASSERT_EQ(pthread_kill(dispatching.native_handle(), SIGTERM), 0);
    // The sleep makes the early case likely but the result does not hang on it: a signal taken
    // after registration must also give exactly one kStop.
    std::this_thread::sleep_for(50ms);  // usually the signal is taken before the handler exists
    sent.set_value();
    // The thread writes result, controls and main_args without a lock, so they may be read after
    // the join and not before.
    dispatching.join();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, report_stopped ? 0 : 1);
    EXPECT_EQ(controls, std::vector<ServiceControl>{ServiceControl::kStop});
    EXPECT_EQ(main_args, std::vector<std::string>{"Line1"});
  }
}

}  // namespace
}  // namespace vexa::server::service
