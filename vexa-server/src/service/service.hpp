#pragma once

// The service commands: register (or update in place), start, stop,
// restart, query and remove the server's service, and settle its
// configuration file and data directory at installation.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/socket_addr.hpp"
#include "vexa-server/src/service/platform.hpp"

namespace vexa::server::service {

// The input of install_service.
struct ServiceInstallOptions {
  std::string service_name = "Orvanta";
  std::string display_name = "Orvanta Service";
  std::optional<std::filesystem::path> config;    // global --config
  std::optional<std::filesystem::path> data_dir;  // global --data-dir
  std::optional<std::string> zentra_url;
  std::optional<net::SocketAddr> listen;  // global --listen
  bool start = true;
};

// Builds the collect configuration that presets the gateway `address`
// (already trimmed): mode "zentra", that address, a poll interval of 2000 ms
// and no channels; normalises it and returns its pretty JSON text without a
// final line feed. An address that normalisation refuses is an error of kind
// ErrorKind::kInvalid whose message is the refusal's display text; any other
// error (serialisation) is passed on unchanged.
using CollectPresetRenderer = std::function<core::Result<std::string>(std::string_view address)>;

// The time source of the state waits.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  // The monotonic clock and a real sleep.
  static WaitClock steady();
};

// The path of the running executable. Error: "获取当前可执行文件路径失败" with
// the system error as cause.
core::Result<std::filesystem::path> current_program_path();

// What the service commands work with. Borrowed for one command.
struct ServiceHost {
  ServiceManager& manager;
  std::ostream& out;  // the progress lines, one per line feed
  std::function<core::Result<std::filesystem::path>()> program_path = current_program_path;
  CollectPresetRenderer collect_preset;  // may be empty when no preset is asked for
  WaitClock clock = WaitClock::steady();
};

inline constexpr std::string_view kServiceDescription =
    "Orvanta 常驻监控服务端（只读采集、点表、双表报警、多天历史、班次 OEE 与 HTTP MCP）";

// The registered failure actions: counters reset after a day; restart after
// 5 s, 5 s, then 15 s; a non-zero exit code counts as a failure.
FailureActions service_failure_actions();

// One part of a command line: written unchanged unless it is empty or holds
// a blank, tab, line feed, vertical tab or double quote; then enclosed in
// double quotes, inner quotes escaped by a backslash and the backslashes
// before a quote or before the closing quote doubled.
std::string quote_argument(std::string_view part);

// The program and its arguments as one command line, parts quoted by
// quote_argument and separated by one blank.
std::string quote_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

// Opens the manager. Error: "打开 Windows 服务管理器失败（请使用「以管理员身份运行」执行）"
// with the system error as cause.
core::Result<void> open_service_manager(ServiceManager& manager, ManagerAccess access);

// Polls the state every 350 ms until it equals `target`. Error on time-out:
// "等待服务进入 {} 状态超时（当前 {}）" (target, last state); a failed query
// or a state value outside 1..7 ends the wait at once with that error.
core::Result<void> wait_for_service_state(ServiceManager& manager, const std::string& name, ServiceState target,
                                          std::chrono::seconds timeout, const WaitClock& clock);

// The operations of the service commands (installation:
// process/service_install.hpp). Each prints its own progress lines to
// host.out and returns the first error.
core::Result<void> uninstall_service(const std::string& name, ServiceHost& host);
core::Result<void> start_service(const std::string& name, ServiceHost& host);
core::Result<void> stop_service(const std::string& name, ServiceHost& host);
core::Result<void> restart_service(const std::string& name, ServiceHost& host);
core::Result<void> show_service_status(const std::string& name, ServiceHost& host);

}  // namespace vexa::server::service
