#include "vexa-server/src/api/backup_api.hpp"

#include "vexa-server/src/api/backup_export_api.hpp"
#include "vexa-server/src/api/backup_import_api.hpp"
#include "vexa-server/src/api/backup_settings_api.hpp"
#include "vexa-server/src/api/route_kit.hpp"

namespace vexa::server::api {

net::Router backup_routes(const net::AppState& state) {
  net::Router table;
  table.get("/backup/status", net::with_state(state, get_status))
      .put("/backup/config", net::with_state(state, put_config))
      .post("/backup/run", net::with_state(state, run_now))
      .post("/backup/open-dir", net::with_state(state, open_backup_dir))
      .post("/backup/snapshots/{name}/precheck", net::with_state(state, snapshot_precheck))
      .get("/project/export", net::with_state(state, export_project))
      .post("/project/import/precheck", net::with_state(state, import_precheck), kPackageLimit, import_precheck_check())
      .post("/project/import/apply", net::with_state(state, import_apply))
      .post("/system/clear-logs", net::with_state(state, clear_logs));
  return table;
}

}  // namespace vexa::server::api
