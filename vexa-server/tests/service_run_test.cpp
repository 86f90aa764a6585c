/*
 * Drives the service control handler, the service main and the dispatcher start inside the test
 * process, with an in-process dispatcher in the place of the Windows one. The fixture runs the
 * service main on a second thread; a test waits for the Running state, sends controls through the
 * dispatcher, and reads the recorded state reports once the run has ended. Log events caught by a
 * scoped capture are the second channel of evidence, since failures and stop requests show up
 * there. The expected error texts carry Linux error numbers, and the busy port is made with POSIX
 * sockets.
 */
#include "vexa-server/src/process/service_run.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

#include "vexa-core/src/log.hpp"
#include "vexa-server/tests/in_process_service.hpp"

namespace vexa::server::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::log::Level;
using service::ControlAnswer;
using service::ServiceControl;
using service::ServiceState;
using service::testing::InProcessDispatcher;

constexpr const char* kStopLine = "收到 Windows SCM 停止/关机通知，正在优雅刷盘退出…";

// Compares whole messages, not substrings, and counts since the capture began. A test that shares
// one capture between cases has to subtract an earlier count.
std::size_t count_lines(const core::log::ScopedCapture& capture, std::string_view message) {
  std::size_t n = 0;
  for (const auto& e : capture.events()) n += e.message == message ? 1 : 0;
  return n;
}

// A listening socket on a loopback port chosen by the system.
class BusyPort {
 public:
  BusyPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves sin_port at 0, so bind picks a free port and getsockname has to
    // read back which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // The port stays taken until here, so the object must outlive the run that is meant to fail on
  // it.
  ~BusyPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Stop and shutdown share one path: log the line, then use up the sender. Interrogate is answered
// without an error but must leave the sender alone.
TEST(ServiceControlHandler, StopAndShutdownSendOnceOtherRequestsAreNotImplemented) {
  core::log::ScopedCapture capture;
  struct Case {
    ServiceControl control;
    ControlAnswer answer;
    bool logs;
  };
  const Case cases[] = {
      {ServiceControl::kInterrogate, ControlAnswer::kNoError, false},
      {ServiceControl::kPause, ControlAnswer::kCallNotImplemented, false},
      {ServiceControl::kContinue, ControlAnswer::kCallNotImplemented, false},
      {ServiceControl::kParamChange, ControlAnswer::kCallNotImplemented, false},
      {ServiceControl::kStop, ControlAnswer::kNoError, true},
      {ServiceControl::kShutdown, ControlAnswer::kNoError, true},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, because a stop empties the sender and would spoil the next
    // case.
    HandlerState state;
    state.sender.emplace();
    const std::size_t before = count_lines(capture, kStopLine);
    EXPECT_EQ(service_control_handler(c.control, state), c.answer);
    EXPECT_EQ(count_lines(capture, kStopLine) - before, c.logs ? 1u : 0u);
    EXPECT_EQ(state.sender.has_value(), !c.logs);
  }

  // A second stop logs again and finds nothing left to send.
  HandlerState state;
  state.sender.emplace();
  const std::size_t before = count_lines(capture, kStopLine);
  EXPECT_EQ(service_control_handler(ServiceControl::kStop, state), ControlAnswer::kNoError);
  EXPECT_EQ(service_control_handler(ServiceControl::kShutdown, state), ControlAnswer::kNoError);
  EXPECT_EQ(count_lines(capture, kStopLine) - before, 2u);
  EXPECT_FALSE(state.sender.has_value());
}

// The thread uses the members below through this. A future from std::async waits in its
// destructor, so even a test that returns early on a failed ASSERT cannot destroy them under a
// running service main.
class ServiceMainTest : public vexa::testing::TempDirTest {
 protected:
  fs::path write_config(const std::string& text) {
    const fs::path path = dir_ / "cfg" / "config.toml";
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is handed out.
    std::ofstream(path) << text;
    return path;
  }
  // Runs the service main the way the dispatcher does, on a thread of its own.
  std::future<void> start(const fs::path& config) {
    // Set before the thread starts, because the lambda reads the context from the fixture and not
    // from an argument.
    context_ = ServiceRunContext{"Line1", config};
    return std::async(std::launch::async, [this] { run_service_main(context_, dispatcher_); });
  }
  // Filters by target as well as level, so an error logged under another target is not counted.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& e : capture_.events()) {
      if (e.level == Level::kError && e.target == kPlatformTarget) out.push_back(e.message);
    }
    return out;
  }

  core::log::ScopedCapture capture_;
  InProcessDispatcher dispatcher_;
  std::optional<ServiceRunContext> context_;
};

TEST_F(ServiceMainTest, StopRequestEndsTheRunWithExitCodeZero) {
  auto run = start(write_config("listen = \"127.0.0.1:0\"\ndata_dir = \"data\"\n"));
  // The stop must not be sent earlier: the test expects a Running report between StartPending and
  // Stopped.
  ASSERT_TRUE(dispatcher_.wait_for(ServiceState::kRunning, 10s));
  EXPECT_EQ(dispatcher_.registered_name(), "Line1");
  EXPECT_TRUE(fs::is_directory(dir_ / "cfg" / "data"));  // relative to the configuration file
  EXPECT_TRUE(capture_.contains(Level::kInfo, "orvanta", "（模式 windows_service）"));

  EXPECT_EQ(dispatcher_.control(ServiceControl::kStop), ControlAnswer::kNoError);
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(dispatcher_.control(ServiceControl::kStop), ControlAnswer::kNoError);  // late: logged, nothing sent

  // Read after the future is ready, when the service main has returned and its last report is in.
  const auto reports = dispatcher_.reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].state, ServiceState::kStartPending);
  EXPECT_EQ(reports[0].wait_hint, 10000ms);
  EXPECT_FALSE(reports[0].accepts_stop);
  EXPECT_EQ(reports[1].state, ServiceState::kRunning);
  EXPECT_TRUE(reports[1].accepts_stop);
  EXPECT_EQ(reports[2].state, ServiceState::kStopped);
  EXPECT_EQ(reports[2].exit_code, 0u);
  EXPECT_FALSE(reports[2].accepts_stop);

  // Two stop requests were sent, one during the run and one after it, and each logs the line: 1 +
  // 1 = 2.
  EXPECT_EQ(count_lines(capture_, kStopLine), 2u);
  EXPECT_EQ(count_lines(capture_, "服务已优雅刷盘并退出"), 1u);
  EXPECT_EQ(count_lines(capture_, "收到退出信号，正在停止"), 0u);
  EXPECT_TRUE(errors().empty());
}

// A failed bind goes from StartPending straight to Stopped, with no Running report in between. No
// stop request is needed for the run to end.
TEST_F(ServiceMainTest, BusyPortReportsStoppedWithExitCodeOne) {
  BusyPort busy;
  auto run = start(write_config(fmt::format("listen = \"127.0.0.1:{}\"\ndata_dir = \"data\"\n", busy.port())));
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  const auto reports = dispatcher_.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].state, ServiceState::kStartPending);
  EXPECT_EQ(reports[1].state, ServiceState::kStopped);
  EXPECT_EQ(reports[1].exit_code, 1u);
  EXPECT_EQ(
      errors(),
      std::vector<std::string>{fmt::format(
          "Windows 服务运行异常退出：监听 127.0.0.1:{} 失败（端口被占用？）: Address already in use (os error 98)",
          busy.port())});
}

TEST_F(ServiceMainTest, FailuresBeforeTheServerRunsReportStoppedWithExitCodeOne) {
  // A regular file where a parent folder is needed: creating file/data below it fails with error
  // 20 on Linux.
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    const char* what;
    std::string config;
    std::string error_start;
  };
  const Case cases[] = {
      {"invalid configuration", "port = 1\n", "Windows 服务运行异常退出：配置文件格式不对："},
      {"uncreatable data directory", fmt::format("data_dir = \"{}\"\n", (dir_ / "file" / "data").string()),
       "Windows 服务运行异常退出：Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new dispatcher starts with no reports, while the log capture is shared by the cases; hence
    // the count taken before each run.
    InProcessDispatcher dispatcher;
    const auto before = errors().size();
    run_service_main(ServiceRunContext{"Line1", write_config(c.config)}, dispatcher);
    const auto reports = dispatcher.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].state, ServiceState::kStopped);
    EXPECT_EQ(reports[1].exit_code, 1u);
    ASSERT_EQ(errors().size(), before + 1);
    // rfind with position 0 is a prefix test; what follows the prefix is left open and printed on
    // failure.
    EXPECT_EQ(errors().back().rfind(c.error_start, 0), 0u) << errors().back();
  }
}

// Both failures come before the first state report, so the log is the one place where they show.
TEST_F(ServiceMainTest, NoContextOrRefusedRegistrationReportsNothing) {
  run_service_main(std::nullopt, dispatcher_);
  EXPECT_TRUE(dispatcher_.reports().empty());
  EXPECT_EQ(errors(), std::vector<std::string>{"Windows 服务运行异常退出：缺少 Windows 服务运行上下文"});

  InProcessDispatcher refusing;
  refusing.refuse_registration = true;
  // The empty context does no harm here: the refused registration is the error that comes out, not
  // a missing configuration file.
  run_service_main(ServiceRunContext{}, refusing);
  EXPECT_TRUE(refusing.reports().empty());
  // The error of the first run is still in the capture, so only the last one is compared.
  EXPECT_EQ(errors().back(), "Windows 服务运行异常退出：Permission denied (os error 13)");
}

// The returned error joins the context and the dispatcher's own cause with a colon. The empty
// report list shows that the service main did not get as far as reporting a state.
TEST_F(ServiceMainTest, DispatcherRefusalIsTheConnectError) {
  dispatcher_.hosted = false;
  const auto result = run_service_dispatcher("Orvanta", std::nullopt, dispatcher_);
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().full(),
      "连接 Windows 服务调度器失败（`service run` 仅由 Windows SCM 启动调用）: the process was not started as a service");
  EXPECT_TRUE(dispatcher_.reports().empty());
}

}  // namespace
}  // namespace vexa::server::process
