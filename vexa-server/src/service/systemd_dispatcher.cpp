// The running service under systemd: SIGTERM is the stop request, the state
// goes to systemd over the notify socket.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "vexa-server/src/service/systemd_service.hpp"

namespace vexa::server::service {

namespace {

// Wakes the dispatching thread when the service main has returned.
constexpr int kDoneSignal = SIGUSR2;

std::string_view notify_text(ServiceState state) {
  switch (state) {
    case ServiceState::kRunning: return "READY=1\nSTATUS=Running";
    case ServiceState::kStopped: return "STOPPING=1\nSTATUS=Stopped";
    case ServiceState::kStopPending: return "STOPPING=1\nSTATUS=StopPending";
    default: return "STATUS=StartPending";
  }
}

}  // namespace

struct SystemdDispatcher::State {
  std::mutex mutex;
  ControlHandler handler;     // guarded by mutex
  bool stop_pending = false;  // guarded by mutex: SIGTERM came before the handler
  std::atomic<int> exit_code{1};
};

namespace {

class NotifyStatus : public StatusHandle {
 public:
  explicit NotifyStatus(std::shared_ptr<SystemdDispatcher::State> state) : state_(std::move(state)) {}
  core::Result<void> report(const StatusReport& status) override {
    if (status.state == ServiceState::kStopped) state_->exit_code = static_cast<int>(status.exit_code);
    return systemd_notify(notify_text(status.state));
  }

 private:
  std::shared_ptr<SystemdDispatcher::State> state_;
};

void deliver_stop(SystemdDispatcher::State& state) {
  ControlHandler handler;
  {
    std::lock_guard lock(state.mutex);
    if (!state.handler) {
      state.stop_pending = true;
      return;
    }
    handler = state.handler;
  }
  handler(ServiceControl::kStop);
}

}  // namespace

core::Result<void> systemd_notify(std::string_view message) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || *path == '\0') return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t len = std::strlen(path);
  if (len >= sizeof addr.sun_path || (path[0] != '/' && path[0] != '@')) {
    return core::fail(core::Error::from_errno(EINVAL));
  }
  std::memcpy(addr.sun_path, path, len);
  if (path[0] == '@') addr.sun_path[0] = '\0';  // an abstract socket
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::fail(core::Error::from_errno(errno));
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  const ssize_t sent =
      ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), size);
  const int err = errno;
  ::close(fd);
  if (sent < 0) return core::fail(core::Error::from_errno(err));
  return {};
}

SystemdDispatcher::SystemdDispatcher() : state_(std::make_shared<State>()) {}

SystemdDispatcher::~SystemdDispatcher() = default;

bool started_by_systemd() { return std::getenv("INVOCATION_ID") != nullptr || std::getenv("NOTIFY_SOCKET") != nullptr; }

core::Result<int> SystemdDispatcher::run(const std::string& name, ServiceMain service_main) {
  if (!started_by_systemd()) {
    return core::fail("not started by systemd (neither INVOCATION_ID nor NOTIFY_SOCKET is set)",
                      core::ErrorKind::kInternal);
  }
  // Blocked here, before any other thread exists, so every thread of the
  // process inherits the mask and only this thread takes the signals.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, kDoneSignal);
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) return core::fail(core::Error::from_errno(rc));

  std::atomic<bool> done{false};
  const pthread_t dispatching = pthread_self();
  std::thread worker([&] {
    service_main({name});
    done = true;
    pthread_kill(dispatching, kDoneSignal);
  });
  while (!done) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (signal == SIGTERM) deliver_stop(*state_);
  }
  worker.join();
  // The signals stay blocked: a SIGTERM that arrives from here on must not
  // replace the exit code the process is about to end with.
  return state_->exit_code.load();
}

core::Result<std::shared_ptr<StatusHandle>> SystemdDispatcher::register_handler(const std::string&,
                                                                                ControlHandler handler) {
  bool pending = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->handler = handler;
    pending = std::exchange(state_->stop_pending, false);
  }
  if (pending) handler(ServiceControl::kStop);
  return std::make_shared<NotifyStatus>(state_);
}

}  // namespace vexa::server::service
