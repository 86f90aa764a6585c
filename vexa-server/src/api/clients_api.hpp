#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::clients_api {

// Whether an action on the server's own desktop (writing AI client settings,
// opening folders, launching programs) may be done for a request with
// `headers` on a server in run mode `mode`. Refused (kForbidden), in this
// order: as a Windows service (local_only::kClientsAsService); with a
// readable non-empty `Host` (printable ASCII and tabs) when the stamped peer
// is remote or the host is not loopback (peer::is_loopback_host), naming the
// host (local_only::clients_remote); without such a `Host` when the stamped
// peer is remote, naming no host. A request without a readable peer stamp is
// remote. Pure; any thread.
core::Result<void> check_local_manageable(std::string_view mode, const Headers& headers);

// The error reply of the AI client endpoints: `status` with the compact
// body {"error": message} (api::error_response).
Response error_response(int status, std::string message);

// The REST routes of the AI desktop clients, paths relative to `/api`.
Router routes(const AppState& state);

}  // namespace vexa::server::clients_api
