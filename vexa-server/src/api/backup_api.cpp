#include "vexa-server/src/api/backup_api.hpp"

#include "vexa-server/src/api/backup_export_api.hpp"
#include "vexa-server/src/api/backup_import_api.hpp"
#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::backup_api {

Router routes(const AppState& state) {
  Router table;
  table.get("/backup/status", api::not_built())
      .put("/backup/config", api::not_built())
      .post("/backup/run", api::not_built())
      .post("/backup/open-dir", api::not_built())
      .post("/backup/snapshots/{name}/precheck", with_state(state, snapshot_precheck))
      .get("/project/export", with_state(state, export_project))
      .post("/project/import/precheck", with_state(state, import_precheck), api::kPackageLimit)
      .post("/project/import/apply", with_state(state, import_apply))
      .post("/system/clear-logs", api::not_built());
  return table;
}

}  // namespace vexa::server::backup_api
