#include "vexa-server/src/api/clients_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::clients_api {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table
      .get("/clients", api::not_built())
      .post("/clients/install", api::not_built())
      .post("/clients/uninstall", api::not_built())
      .post("/clients/launch", api::not_built());
  return table;
}

}  // namespace vexa::server::clients_api
