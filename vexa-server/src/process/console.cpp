#include "vexa-server/src/process/dispatch.hpp"
#include "vexa-server/src/process/start_settings.hpp"
#include "vexa-server/src/process/logging.hpp"
#include "vexa-server/src/process/server_run.hpp"

namespace vexa::server::process {

core::Result<void> console_start(const Cli& cli) {
  auto cfg = prepare_settings(cli);
  if (!cfg) return core::fail(cfg.error());
  init_logging(cfg->data_dir, cfg->log_level, cfg->log_retention_days, true);
  guard_process_programs();
  return run_console_server(
      ServerStart{cfg->data_dir, cfg->listen, "console", nullptr, cfg->allowed_hosts, cfg->base_dir});
}

}  // namespace vexa::server::process
