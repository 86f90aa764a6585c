#include "vexa-server/src/api/api_router.hpp"

#include "vexa-server/src/api/agent_api.hpp"
#include "vexa-server/src/api/alarms_api.hpp"
#include "vexa-server/src/api/backup_api.hpp"
#include "vexa-server/src/api/channels_api.hpp"
#include "vexa-server/src/api/clients_api.hpp"
#include "vexa-server/src/api/datasource_api.hpp"
#include "vexa-server/src/api/history_api.hpp"
#include "vexa-server/src/api/mcp_api.hpp"
#include "vexa-server/src/api/oee_api.hpp"
#include "vexa-server/src/api/plugins_api.hpp"
#include "vexa-server/src/api/push_api.hpp"
#include "vexa-server/src/api/screens_api.hpp"
#include "vexa-server/src/api/system_api.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-server/src/api/update_api.hpp"

namespace vexa::server::api {

Router api_router(const AppState& state) {
  Router table;
  table.merge(system_routes(state))
      .merge(screens_routes(state))
      .merge(datasource_routes(state))
      .merge(tags_api::routes(state))
      .merge(alarms_api::routes(state))
      .merge(channels::routes(state))
      .merge(history_api::routes(state))
      .merge(oee_api::routes(state))
      .merge(mcp_api::routes(state))
      .merge(clients_api::routes(state))
      .merge(plugins_api::routes(state))
      .merge(backup_api::routes(state))
      .merge(update_api::routes(state))
      .merge(agent_api::routes(state))
      .merge(push_api::routes(state));
  return table;
}

}  // namespace vexa::server::api
