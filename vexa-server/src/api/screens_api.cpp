#include "vexa-server/src/api/screens_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::api {

Router screens_routes(const AppState& state) {
  (void)state;
  Router table;
  table.get("/screens", not_built())
      .get("/screens/{id}", not_built())
      .del("/screens/{id}", not_built())
      .get("/screens/{id}/delete-check", not_built())
      .get("/screens/{id}/live", not_built())
      .get("/ws/screens/{id}", not_built());
  return table;
}

}  // namespace vexa::server::api
