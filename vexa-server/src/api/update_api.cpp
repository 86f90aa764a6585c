#include "vexa-server/src/api/update_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::update {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table.get("/update", api::not_built())
      .post("/update/check", api::not_built())
      .post("/update/apply", api::not_built());
  return table;
}

}  // namespace vexa::server::update
