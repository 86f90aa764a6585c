#pragma once

// The service host of the operating system, as the service commands and the
// service run see it: a service manager that registers, configures, starts,
// stops, queries and removes services, and a dispatcher that connects a
// running service process to the host. Every error returned by these
// interfaces is the host's own (system) error; the callers put their
// messages in front of it.
// The vocabulary (states, start types, error codes, texts) is that of the
// Windows service manager on every platform; on Linux, systemd hosts it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"

namespace vexa::server::service {

// Service states by their numeric value.
enum class ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// The state of `value`; nullopt outside 1..7.
std::optional<ServiceState> service_state_from(std::uint32_t value);

// "Stopped", "StartPending", ... as the commands print them.
std::string_view state_name(ServiceState state);

// Start types by their numeric value.
enum class StartType : std::uint32_t { kBootStart = 0, kSystemStart = 1, kAutoStart = 2, kOnDemand = 3, kDisabled = 4 };

// "BootStart", "SystemStart", "AutoStart", "OnDemand", "Disabled"; the number
// itself for any other value.
std::string start_type_name(std::uint32_t start_type);

// A status query's answer. `state` is the raw value: a value outside 1..7 is
// the caller's error to report.
struct ServiceStatus {
  std::uint32_t state = static_cast<std::uint32_t>(ServiceState::kStopped);
  std::uint32_t pid = 0;
};

// A configuration query's answer.
struct ServiceConfigInfo {
  std::string display_name;
  std::uint32_t start_type = static_cast<std::uint32_t>(StartType::kAutoStart);
  std::string image_path;  // the command line exactly as the host stores it
};

// What create and change_config register: an automatically started service
// in its own process, running `program` with `args`.
struct ServiceSpec {
  std::string name;
  std::string display_name;
  std::filesystem::path program;
  std::vector<std::string> args;
  std::string image_path;  // program and args as one command line (quote_command_line)
};

// What the host does when the service fails.
struct FailureActions {
  std::chrono::seconds reset_period{0};
  std::vector<std::chrono::milliseconds> restart_delays;  // first, second, later failures
  bool non_crash_failures = false;                        // a stop with a non-zero exit code counts as a failure
};

// The rights asked of the manager: connect only, or connect and create.
enum class ManagerAccess { kConnect, kCreate };

// The service manager. The calls block; one caller at a time.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Opens the manager with `access`.
  virtual core::Result<void> connect(ManagerAccess access) = 0;
  // Succeeds when the service `name` is registered and may be opened.
  virtual core::Result<void> open(const std::string& name) = 0;
  virtual core::Result<void> create(const ServiceSpec& spec) = 0;
  virtual core::Result<void> change_config(const ServiceSpec& spec) = 0;
  virtual core::Result<void> describe(const std::string& name, const std::string& description) = 0;
  virtual core::Result<void> set_failure_actions(const std::string& name, const FailureActions& actions) = 0;
  virtual core::Result<ServiceStatus> query_status(const std::string& name) = 0;
  virtual core::Result<ServiceConfigInfo> query_config(const std::string& name) = 0;
  // Sends the stop request; does not wait.
  virtual core::Result<void> stop(const std::string& name) = 0;
  // Asks the host to start the service; does not wait.
  virtual core::Result<void> start(const std::string& name) = 0;
  // Asks the host to stop the service (when it runs) and start it again, as
  // one job of the host's own, so that a caller inside the service may end
  // with it; does not wait.
  virtual core::Result<void> restart(const std::string& name) = 0;
  virtual core::Result<void> remove(const std::string& name) = 0;
};

// A request the host sends to a running service.
enum class ServiceControl { kStop, kShutdown, kInterrogate, kPause, kContinue, kParamChange };

// The handler's answer to a request.
enum class ControlAnswer { kNoError, kCallNotImplemented };

// Called by the dispatcher for each request, on the dispatcher's thread.
using ControlHandler = std::function<ControlAnswer(ServiceControl)>;

// One status report of the running service.
struct StatusReport {
  ServiceState state = ServiceState::kStartPending;
  bool accepts_stop = false;  // stop and shutdown requests accepted
  std::uint32_t exit_code = 0;
  std::chrono::milliseconds wait_hint{0};
};

// Where a running service reports its state. Any thread may report.
class StatusHandle {
 public:
  virtual ~StatusHandle() = default;
  virtual core::Result<void> report(const StatusReport& status) = 0;
};

// Connects the process to the host when the host started it as a service.
class ServiceDispatcher {
 public:
  using ServiceMain = std::function<void(const std::vector<std::string>& args)>;

  virtual ~ServiceDispatcher() = default;
  // Runs `service_main` with the host's arguments on a thread of its own and
  // delivers the host's requests to the registered handler on the calling
  // thread until `service_main` has returned. Returns the exit code the
  // process must end with. Error: the process was not started by the host.
  virtual core::Result<int> run(const std::string& name, ServiceMain service_main) = 0;
  // Registers the request handler of the running service and returns the
  // handle its status is reported through.
  virtual core::Result<std::shared_ptr<StatusHandle>> register_handler(const std::string& name,
                                                                       ControlHandler handler) = 0;
};

}  // namespace vexa::server::service
