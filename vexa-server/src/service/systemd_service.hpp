#pragma once

// The service host on Linux: systemd. A service is a unit file
// <unit_dir>/<name>.service (Type=notify, restarted on failure, wanted by
// multi-user.target); systemctl starts, stops, enables and queries it. The
// running service tells systemd its state over the notify socket and is
// stopped by SIGTERM.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-server/src/service/platform.hpp"

namespace vexa::server::service {

inline constexpr const char* kSystemdUnitDir = "/etc/systemd/system";
inline constexpr const char* kSystemctl = "/bin/systemctl";

// Where the service commands find the unit files: VEXA_SYSTEMD_UNIT_DIR when
// it is set and not empty (a test host), else kSystemdUnitDir.
std::filesystem::path systemd_unit_dir();
// The systemctl the service commands run: the first on PATH, else kSystemctl.
std::filesystem::path systemctl_program();

// True for a name that makes a plain unit name: 1 to 200 characters of
// letters, digits, ':', '_', '.' and '-', not starting with '.'.
bool valid_unit_name(std::string_view name);

// One word of an ExecStart line: unchanged when it holds only letters,
// digits and "/._:,+=@-"; otherwise double-quoted with backslash, quote and
// control characters escaped, '%' written "%%" and '$' written "$$".
std::string systemd_quote(std::string_view word);

// The state systemd's ActiveState and SubState stand for: active and
// reloading Running; activating StartPending (also while waiting to restart
// after a failure); deactivating StopPending; inactive and failed Stopped;
// anything else 0, which the callers refuse.
std::uint32_t state_from_systemd(std::string_view active_state, std::string_view sub_state);

// The start type of `systemctl is-enabled`'s answer: enabled AutoStart,
// disabled and masked Disabled, anything else OnDemand.
StartType start_type_from_systemd(std::string_view is_enabled);

// The service manager over systemd. `unit_dir` holds the unit files;
// `systemctl` is the program run (directly, with an argument list) for
// daemon-reload, enable, disable, start, stop, show and is-enabled.
class SystemdServiceManager : public ServiceManager {
 public:
  explicit SystemdServiceManager(std::filesystem::path unit_dir = kSystemdUnitDir,
                                 std::filesystem::path systemctl = kSystemctl);

  core::Result<void> connect(ManagerAccess access) override;
  core::Result<void> open(const std::string& name) override;
  core::Result<void> create(const ServiceSpec& spec) override;
  core::Result<void> change_config(const ServiceSpec& spec) override;
  core::Result<void> describe(const std::string& name, const std::string& description) override;
  core::Result<void> set_failure_actions(const std::string& name, const FailureActions& actions) override;
  core::Result<ServiceStatus> query_status(const std::string& name) override;
  core::Result<ServiceConfigInfo> query_config(const std::string& name) override;
  core::Result<void> stop(const std::string& name) override;
  core::Result<void> start(const std::string& name) override;
  core::Result<void> restart(const std::string& name) override;
  core::Result<void> remove(const std::string& name) override;

  std::filesystem::path unit_path(const std::string& name) const;

 private:
  core::Result<std::string> systemctl(std::initializer_list<std::string> args, bool allow_failure = false) const;
  core::Result<void> reload_and_enable(const std::string& name) const;

  // Constant after construction.
  std::filesystem::path unit_dir_;
  std::filesystem::path systemctl_;
};

// Whether systemd started this process: INVOCATION_ID or NOTIFY_SOCKET is set.
bool started_by_systemd();

// The dispatcher under systemd. run() refuses a process that systemd did
// not start (started_by_systemd()); otherwise it runs
// the service main on a thread of its own while the calling thread turns
// SIGTERM into the stop request. The exit code is the one of the last
// stopped report (1 when none was made), so that Restart=on-failure sees it.
class SystemdDispatcher : public ServiceDispatcher {
 public:
  SystemdDispatcher();
  ~SystemdDispatcher() override;

  core::Result<int> run(const std::string& name, ServiceMain service_main) override;
  core::Result<std::shared_ptr<StatusHandle>> register_handler(const std::string& name,
                                                               ControlHandler handler) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Sends one notify message ("READY=1", ...) to systemd's NOTIFY_SOCKET;
// nothing when the variable is not set. Error: the system error of the send.
core::Result<void> systemd_notify(std::string_view message);

}  // namespace vexa::server::service
