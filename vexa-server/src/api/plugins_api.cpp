#include "vexa-server/src/api/plugins_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::plugins_api {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table.get("/plugins", api::not_built())
      .get("/plugins/ask", api::not_built())
      .post("/plugins/plan", api::not_built())
      .post("/plugins/apply", api::not_built())
      .post("/plugins/upload", api::not_built(), api::kPluginUploadLimit)
      .get("/plugins/{id}", api::not_built())
      .get("/plugins/{id}/logs", api::not_built())
      .get("/plugins/{id}/icon", api::not_built())
      .post("/plugins/{id}/enabled", api::not_built())
      .post("/plugins/{id}/tools", api::not_built())
      .get("/plugins/{id}/ui", api::not_built())
      .get("/plugins/{id}/ui/", api::not_built())
      .get("/plugins/{id}/ui/{*path}", api::not_built())
      .post("/plugins/{id}/ui-call", api::not_built())
      .post("/plugins/{id}/ui-url", api::not_built())
      .get("/plugin-sources", api::not_built())
      .post("/plugin-sources", api::not_built())
      .post("/plugin-sources/download", api::not_built())
      .post("/plugin-sources/forget-local", api::not_built())
      .post("/plugin-sources/add-local", api::not_built())
      .del("/plugin-sources/{sid}", api::not_built())
      .post("/plugin-sources/{sid}/enabled", api::not_built());
  return table;
}

}  // namespace vexa::server::plugins_api
