#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The settings, run, status and maintenance endpoints of the backup family.
// Each reads the request, judges the caller's locality (the backup folder
// only hears the outcome), calls the backup operation on the blocking pool
// and writes the answer.
namespace vexa::server::api {

// PUT /api/backup/config: the settings checked and stored; only a changed
// `dir` is local-only. 200 with the stored settings.
asio::awaitable<net::Response> put_config(net::AppState state, net::Request req);
// POST /api/backup/run: one manual snapshot. 200 {file, summary, unchanged}.
asio::awaitable<net::Response> run_now(net::AppState state, net::Request req);
// GET /api/backup/status.
asio::awaitable<net::Response> get_status(net::AppState state, net::Request req);
// POST /api/backup/open-dir: local-only; the backup folder created and
// opened by the folder launcher. 200 {"ok": true, "path": …}.
asio::awaitable<net::Response> open_backup_dir(net::AppState state, net::Request req);
// POST /api/system/clear-logs: 200 {"deleted": n, "freed_bytes": b}.
asio::awaitable<net::Response> clear_logs(net::AppState state, net::Request req);

}  // namespace vexa::server::api
