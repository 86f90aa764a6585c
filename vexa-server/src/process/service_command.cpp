#include "vexa-server/src/process/service_command.hpp"

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/service/systemd_service.hpp"
#include "vexa-server/src/plans/unavailable.hpp"
#include "vexa-server/src/process/service_run.hpp"
#include "vexa-server/src/process/server_run.hpp"

namespace vexa::server::win_service {

namespace {

core::Result<int> exit_zero(core::Result<void> r) {
  if (!r) return core::fail(r.error());
  return 0;
}

}  // namespace

ServiceInstallOptions install_options(const Cli& cli, const InstallArgs& args) {
  return ServiceInstallOptions{args.service_name, args.display_name, cli.config,    cli.data_dir,
                               args.zentra_url,   cli.listen,        !args.no_start};
}

core::Result<int> service_command(const Cli& cli, const ServiceAction& action, ServicePlatform& platform,
                                  std::ostream& out) {
  ServiceHost host{platform.manager, out, platform.program_path, platform.collect_preset, platform.clock};
  const std::string& name = action.service_name;
  switch (action.kind) {
    case ServiceAction::Kind::kInstall: {
      const ServiceInstallOptions options = install_options(cli, action.install);
      const bool preset = options.zentra_url && !core::trim_unicode(*options.zentra_url).empty();
      if (preset && !platform.collect_preset) return core::fail(not_available("ZENTRA 地址预配"));
      return exit_zero(install_service(options, host));
    }
    case ServiceAction::Kind::kUninstall: return exit_zero(uninstall_service(name, host));
    case ServiceAction::Kind::kStart: return exit_zero(start_service(name, host));
    case ServiceAction::Kind::kStop: return exit_zero(stop_service(name, host));
    case ServiceAction::Kind::kRestart: return exit_zero(restart_service(name, host));
    case ServiceAction::Kind::kStatus: return exit_zero(show_service_status(name, host));
    case ServiceAction::Kind::kRun: return run_service_dispatcher(name, cli.config, platform.dispatcher);
  }
  return 0;
}

core::Result<int> service_command(const Cli& cli, const ServiceAction& action, std::ostream& out) {
  SystemdServiceManager manager(systemd_unit_dir(), systemctl_program());
  SystemdDispatcher dispatcher;
  ServicePlatform platform{manager, dispatcher, render_collect_preset};
  // Only a run that the service host started is the server's process; a
  // `service run` typed in a console is refused by the dispatcher.
  if (action.kind == ServiceAction::Kind::kRun && started_by_systemd()) guard_process_programs();
  return service_command(cli, action, platform, out);
}

}  // namespace vexa::server::win_service
