#include "vexa-server/src/api/backup_api.hpp"

#include "vexa-server/src/api/backup_export_api.hpp"
#include "vexa-server/src/api/backup_import_api.hpp"
#include "vexa-server/src/api/backup_settings_api.hpp"
#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::backup_api {

Router routes(const AppState& state) {
  Router table;
  table.get("/backup/status", with_state(state, get_status))
      .put("/backup/config", with_state(state, put_config))
      .post("/backup/run", with_state(state, run_now))
      .post("/backup/open-dir", with_state(state, open_backup_dir))
      .post("/backup/snapshots/{name}/precheck", with_state(state, snapshot_precheck))
      .get("/project/export", with_state(state, export_project))
      .post("/project/import/precheck", with_state(state, import_precheck), api::kPackageLimit, import_precheck_check())
      .post("/project/import/apply", with_state(state, import_apply))
      .post("/system/clear-logs", with_state(state, clear_logs));
  return table;
}

}  // namespace vexa::server::backup_api
