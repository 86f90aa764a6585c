#include "vexa-server/src/api/oee_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::oee_api {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table
      .get("/oee/summary", api::not_built())
      .get("/oee/config", api::not_built())
      .put("/oee/config", api::not_built())
      .post("/oee/seed", api::not_built());
  return table;
}

}  // namespace vexa::server::oee_api
