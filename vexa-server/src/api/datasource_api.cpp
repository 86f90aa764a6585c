#include "vexa-server/src/api/datasource_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::api {

Router datasource_routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table.get("/datasource", not_built())
      .put("/datasource", not_built())
      .post("/datasource/probe", not_built())
      .post("/datasource/heartbeat", not_built());
  return table;
}

}  // namespace vexa::server::api
