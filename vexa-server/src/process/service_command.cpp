#include "vexa-server/src/process/service_command.hpp"

#include <string_view>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/service/systemd_service.hpp"
#include "vexa-server/src/process/service_install.hpp"
#include "vexa-server/src/process/service_run.hpp"
#include "vexa-server/src/process/server_run.hpp"

namespace vexa::server::process {

namespace {

// The error of an action that this build does not offer.
core::Error not_available(std::string_view what) {
  return core::Error(fmt::format("此版本暂不提供「{}」功能", what), core::ErrorKind::kInternal);
}

core::Result<int> exit_zero(core::Result<void> r) {
  if (!r) return core::fail(r.error());
  return 0;
}

}  // namespace

service::ServiceInstallOptions install_options(const Cli& cli, const InstallArgs& args) {
  return service::ServiceInstallOptions{args.service_name, args.display_name, cli.config,    cli.data_dir,
                                        args.zentra_url,   cli.listen,        !args.no_start};
}

core::Result<int> service_command(const Cli& cli, const ServiceAction& action, ServicePlatform& platform,
                                  std::ostream& out) {
  service::ServiceHost host{platform.manager, out, platform.program_path, platform.collect_preset, platform.clock};
  const std::string& name = action.service_name;
  switch (action.kind) {
    case ServiceAction::Kind::kInstall: {
      const service::ServiceInstallOptions options = install_options(cli, action.install);
      const bool preset = options.zentra_url && !core::trim_unicode(*options.zentra_url).empty();
      if (preset && !platform.collect_preset) return core::fail(not_available("ZENTRA 地址预配"));
      return exit_zero(install_service(options, host));
    }
    case ServiceAction::Kind::kUninstall: return exit_zero(service::uninstall_service(name, host));
    case ServiceAction::Kind::kStart: return exit_zero(service::start_service(name, host));
    case ServiceAction::Kind::kStop: return exit_zero(service::stop_service(name, host));
    case ServiceAction::Kind::kRestart: return exit_zero(service::restart_service(name, host));
    case ServiceAction::Kind::kStatus: return exit_zero(service::show_service_status(name, host));
    case ServiceAction::Kind::kRun: return run_service_dispatcher(name, cli.config, platform.dispatcher);
  }
  return 0;
}

core::Result<int> service_command(const Cli& cli, const ServiceAction& action, std::ostream& out) {
  service::SystemdServiceManager manager(service::systemd_unit_dir(), service::systemctl_program());
  service::SystemdDispatcher dispatcher;
  ServicePlatform platform{manager, dispatcher, render_collect_preset};
  // Only a run that the service host started is the server's process; a
  // `service run` typed in a console is refused by the dispatcher.
  if (action.kind == ServiceAction::Kind::kRun && service::started_by_systemd()) guard_process_programs();
  return service_command(cli, action, platform, out);
}

}  // namespace vexa::server::process
