#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::api {

// Whether an action on the server's own desktop (writing AI client settings,
// opening folders, launching programs) may be done for a request with
// `headers` on a server in run mode `mode`. Refused (kForbidden), in this
// order: as a Windows service (kClientsAsService); with a
// readable non-empty `Host` (printable ASCII and tabs) when the stamped peer
// is remote or the host is not loopback (net::is_loopback_host), naming the
// host (clients_remote); without such a `Host` when the stamped
// peer is remote, naming no host. A request without a readable peer stamp is
// remote. Pure; any thread.
core::Result<void> check_local_manageable(std::string_view mode, const net::Headers& headers);

// GET /api/clients?mcp_url=: the status of every client for the address
// `mcp_url` (normalised; blank: this server's own), or, for a caller that
// may not manage this machine's clients, the remote cards and the reason.
// 400 for an address the rule refuses, 500 without a home folder.
asio::awaitable<net::Response> list_clients(net::AppState state, net::Request req);
// POST /api/clients/install and /api/clients/uninstall with {"client",
// "mcp_url"?}: the body is read first (415, 413, 400, 422 as every JSON
// reader), then the caller judged (403), the home folder found (500), and
// the change made under AppState::write_lock on the blocking pool (400 with
// its failure). 200 with the ClientMutateResult.
asio::awaitable<net::Response> install_client(net::AppState state, net::Request req);
asio::awaitable<net::Response> uninstall_client(net::AppState state, net::Request req);
// POST /api/clients/launch with {"client"?, "prompt"?, "copy_to_clipboard"?,
// "copy_only"?}: the body read first (415, 413, 400, 422), then the caller
// judged (403, before anything is copied or started), then the prompt
// copied and the client opened through AppState::folders on the blocking
// pool (launch_desktop_client; 400 for a client outside the catalogue). 200
// with the ClientLaunchResult.
asio::awaitable<net::Response> launch_client(net::AppState state, net::Request req);

// The REST routes of the AI desktop clients, paths relative to `/api`.
net::Router clients_routes(const net::AppState& state);

}  // namespace vexa::server::api
