#include "vexa-server/src/api/history_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::history_api {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table
      .get("/history/config", api::not_built())
      .post("/history/groups", api::not_built())
      .put("/history/groups/{id}", api::not_built())
      .del("/history/groups/{id}", api::not_built())
      .post("/history/purge", api::not_built())
      .get("/history/query", api::not_built())
      .get("/history/export", api::not_built());
  return table;
}

}  // namespace vexa::server::history_api
