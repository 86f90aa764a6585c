#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/process/command_line.hpp"
#include "vexa-server/src/service/service.hpp"

namespace vexa::server::process {

// The service host the commands run against, borrowed for one command.
struct ServicePlatform {
  service::ServiceManager& manager;
  service::ServiceDispatcher& dispatcher;
  service::CollectPresetRenderer collect_preset;  // empty: --zentra-url is refused
  std::function<core::Result<std::filesystem::path>()> program_path = service::current_program_path;
  service::WaitClock clock = service::WaitClock::steady();
};

// The options of the installation from the global options and `args`.
service::ServiceInstallOptions install_options(const Cli& cli, const InstallArgs& args);

// Runs the service sub-command `action` (its progress lines go to `out`)
// and returns the process exit code. `--zentra-url` is refused with
// "此版本暂不提供「ZENTRA 地址预配」功能" before anything is written when the
// platform has no collect preset.
core::Result<int> service_command(const Cli& cli, const ServiceAction& action, ServicePlatform& platform,
                                  std::ostream& out);

// The same on this machine's service host (systemd), with the collect
// preset of render_collect_preset.
core::Result<int> service_command(const Cli& cli, const ServiceAction& action, std::ostream& out);

}  // namespace vexa::server::process
