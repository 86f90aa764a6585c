/*
 * Lays the command-line values over the loaded configuration and writes the resolved data
 * directory back before creating it, so callers receive the path that was actually created.
 */
#include "vexa-server/src/process/start_settings.hpp"

#include "vexa-server/src/process/data_dir.hpp"

namespace vexa::server::process {

core::Result<ServerConfig> prepare_settings(const Cli& cli) {
  auto cfg = load_server_config(cli.config);
  if (!cfg) return cfg;
  trust_configured_keys(*cfg);
  if (cli.listen) cfg->listen = *cli.listen;
  cfg->data_dir = resolve_data_dir(*cfg, cli.data_dir);
  if (auto created = create_data_dir(cfg->data_dir); !created) return core::fail(created.error());
  return cfg;
}

}  // namespace vexa::server::process
