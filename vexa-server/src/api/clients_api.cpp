#include "vexa-server/src/api/clients_api.hpp"

#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::clients_api {

namespace {

using api::local_only::refusal;

}  // namespace

core::Result<void> check_local_manageable(std::string_view mode, const Headers& headers) {
  if (mode == "windows_service") return core::fail(refusal(api::local_only::kClientsAsService));
  const bool remote_peer = peer::is_remote_peer(headers);
  const auto host = peer::readable_host(headers);
  if (host && !host->empty()) {
    // A loopback peer is not enough: a page of another site that a local
    // browser reaches through a name resolving to 127.0.0.1 carries that
    // name as its Host, which is why only loopback literals and
    // "localhost" pass here.
    if (remote_peer || !peer::is_loopback_host(*host)) {
      return core::fail(refusal(api::local_only::clients_remote(*host)));
    }
    return {};
  }
  if (remote_peer) return core::fail(refusal(api::local_only::clients_remote("")));
  return {};
}

Response error_response(int status, std::string message) { return api::error_response(status, std::move(message)); }

Router routes(const AppState& state) {
  (void)state;  // the handlers of this family are not built yet
  Router table;
  table.get("/clients", api::not_built())
      .post("/clients/install", api::not_built())
      .post("/clients/uninstall", api::not_built())
      .post("/clients/launch", api::not_built());
  return table;
}

}  // namespace vexa::server::clients_api
