#include "vexa-server/src/api/mcp_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::mcp_api {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table
      .get("/mcp/info", api::not_built());
  return table;
}

}  // namespace vexa::server::mcp_api
