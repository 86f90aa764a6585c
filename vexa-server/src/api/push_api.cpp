#include "vexa-server/src/api/push_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::push_api {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table.get("/push/in/hello", api::not_built())
      .post("/push/in/precheck", api::not_built(), api::kPackageLimit)
      .post("/push/in/apply", api::not_built())
      .post("/push/in/undo", api::not_built())
      .get("/push/receive", api::not_built())
      .put("/push/receive", api::not_built())
      .post("/push/receive/rotate", api::not_built())
      .get("/push/targets", api::not_built())
      .post("/push/targets", api::not_built())
      .del("/push/targets/{id}", api::not_built())
      .post("/push/targets/{id}/hello", api::not_built())
      .post("/push/out/precheck", api::not_built())
      .post("/push/out/apply", api::not_built())
      .post("/push/out/undo", api::not_built());
  return table;
}

}  // namespace vexa::server::push_api
