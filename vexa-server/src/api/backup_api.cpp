#include "vexa-server/src/api/backup_api.hpp"

#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::backup_api {

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table.get("/backup/status", api::not_built())
      .put("/backup/config", api::not_built())
      .post("/backup/run", api::not_built())
      .post("/backup/open-dir", api::not_built())
      .post("/backup/snapshots/{name}/precheck", api::not_built())
      .get("/project/export", api::not_built())
      .post("/project/import/precheck", api::not_built(), api::kPackageLimit)
      .post("/project/import/apply", api::not_built())
      .post("/system/clear-logs", api::not_built());
  return table;
}

}  // namespace vexa::server::backup_api
