#include "vexa-server/src/api/tags_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::tags_api {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table
      .get("/tags", api::not_built())
      .post("/tags", api::not_built())
      .post("/tags/sync-screens", api::not_built())
      .post("/tags/batch-create", api::not_built())
      .post("/tags/batch-rename/preview", api::not_built())
      .post("/tags/batch-rename", api::not_built())
      .get("/tags/export", api::not_built())
      .post("/tags/import", api::not_built())
      .put("/tags/{name}", api::not_built())
      .del("/tags/{name}", api::not_built())
      .get("/tags/{name}/impact", api::not_built())
      .post("/tags/{name}/read", api::not_built());
  return table;
}

}  // namespace vexa::server::tags_api
