#include "vexa-server/src/dispatch.hpp"
#include "vexa-server/src/logging.hpp"
#include "vexa-server/src/unavailable.hpp"

namespace vexa::server {

core::Result<void> console_start(const Cli& cli) {
  auto cfg = main::prepare_settings(cli);
  if (!cfg) return core::fail(cfg.error());
  logging::init_logging(cfg->data_dir, cfg->log_level, cfg->log_retention_days, true);
  return core::fail(not_available("HTTP 服务"));
}

}  // namespace vexa::server
