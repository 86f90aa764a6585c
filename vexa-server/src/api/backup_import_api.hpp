#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/backup/precheck.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"

// The import endpoints of the backup family: the prechecks of an uploaded
// package and of a stored snapshot, and the apply of a precheck's token.
// Each only reads the request, calls the backup operation and writes the
// answer; all three are local-only, the request's readers coming first.
namespace vexa::server::api {

// A precheck report as a 200 answer (the push receiver answers it too).
net::Response write_precheck_report(const backup::PrecheckReport& report);

// POST /api/project/import/precheck?filename=: the body is the package.
asio::awaitable<net::Response> import_precheck(net::AppState state, net::Request req);
// Its head check: the query reader's refusal, then the local test.
net::HeadCheck import_precheck_check();
// POST /api/backup/snapshots/{name}/precheck.
asio::awaitable<net::Response> snapshot_precheck(net::AppState state, net::Request req);
// POST /api/project/import/apply with {"token": …}.
asio::awaitable<net::Response> import_apply(net::AppState state, net::Request req);

}  // namespace vexa::server::api
