#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The settings, run, status and maintenance endpoints of the backup family.
// Each reads the request, judges the caller's locality (the backup folder
// only hears the outcome), calls the backup operation on the blocking pool
// and writes the answer.
namespace vexa::server::backup_api {

// PUT /api/backup/config: the settings checked and stored; only a changed
// `dir` is local-only. 200 with the stored settings.
asio::awaitable<Response> put_config(AppState state, Request req);
// POST /api/backup/run: one manual snapshot. 200 {file, summary, unchanged}.
asio::awaitable<Response> run_now(AppState state, Request req);
// GET /api/backup/status.
asio::awaitable<Response> get_status(AppState state, Request req);
// POST /api/backup/open-dir: local-only; the backup folder created and
// opened by the folder launcher. 200 {"ok": true, "path": …}.
asio::awaitable<Response> open_backup_dir(AppState state, Request req);
// POST /api/system/clear-logs: 200 {"deleted": n, "freed_bytes": b}.
asio::awaitable<Response> clear_logs(AppState state, Request req);

}  // namespace vexa::server::backup_api
