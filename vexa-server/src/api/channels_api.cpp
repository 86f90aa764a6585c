#include "vexa-server/src/api/channels_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::channels {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table
      .get("/channels", api::not_built())
      .post("/channels", api::not_built())
      .put("/channels/{id}", api::not_built())
      .del("/channels/{id}", api::not_built())
      .post("/channels/{id}/probe", api::not_built());
  return table;
}

}  // namespace vexa::server::channels
