#include "vexa-server/src/api/api_router.hpp"

#include "vexa-server/src/api/access_api.hpp"
#include "vexa-server/src/api/agent_api.hpp"
#include "vexa-server/src/api/alarms_api.hpp"
#include "vexa-server/src/api/backup_api.hpp"
#include "vexa-server/src/api/channels_api.hpp"
#include "vexa-server/src/api/clients_api.hpp"
#include "vexa-server/src/api/datasource_api.hpp"
#include "vexa-server/src/api/history_api.hpp"
#include "vexa-server/src/api/mcp_api.hpp"
#include "vexa-server/src/api/notify_api.hpp"
#include "vexa-server/src/api/oee_api.hpp"
#include "vexa-server/src/api/plugins_api.hpp"
#include "vexa-server/src/api/push_api.hpp"
#include "vexa-server/src/api/screens_api.hpp"
#include "vexa-server/src/api/system_api.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-server/src/api/update_api.hpp"

namespace vexa::server::api {

net::Router api_router(const net::AppState& state) {
  net::Router table;
  table.merge(system_routes(state))
      .merge(screens_routes(state))
      .merge(datasource_routes(state))
      .merge(tags_routes(state))
      .merge(alarms_routes(state))
      .merge(notify_routes(state))
      .merge(channels_routes(state))
      .merge(history_routes(state))
      .merge(oee_routes(state))
      .merge(mcp_routes(state))
      .merge(clients_routes(state))
      .merge(plugins_routes(state))
      .merge(backup_routes(state))
      .merge(update_routes(state))
      .merge(agent_routes(state))
      .merge(push_routes(state))
      .merge(access_routes(state));
  return table;
}

}  // namespace vexa::server::api
