#pragma once

#include <expected>
#include <optional>
#include <string>

#include "vexa-collect/src/zentra_ops.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"

// The data-source settings: the collect configuration in force, saving a new
// one, and checking a gateway address without saving it. Towards the gateway
// only its read paths are asked.
namespace vexa::server::api {

// The compact body of GET /api/datasource: {"config": {mode, zentra_url,
// poll_interval_ms, channels}, "read_only": true}, `channels` written also
// when empty.
std::string datasource_settings_view(const model::CollectConfig& config);

// The compact body of the gateway probe: configured, online, base_url,
// version, time, message, tag_count, tags.
std::string write_gateway_overview(const collect::GatewayOverview& overview);

// The optional body {"zentra_url": text or null} of the probe and heartbeat:
// none without a Content-Type header; else the JSON body reader's refusals
// (415, 413, 400, 422). The address when the body names one.
std::expected<std::optional<std::string>, net::Response> read_zentra_url_body(const net::Request& req);

// GET /api/datasource: the configuration of the runtime; never fails.
asio::awaitable<net::Response> get_datasource(net::AppState state);
// POST /api/datasource/probe: the overview of the given or configured
// gateway address; 200 whatever the gateway does.
asio::awaitable<net::Response> probe_datasource(net::AppState state, net::Request req);
// PUT /api/datasource: the body is the whole collect configuration. Saved
// under the project write lock; once it is released the runtime puts in
// force what the store's snapshot then holds, so that collect.json and the
// runtime end with the same configuration whichever of two saves installs
// first. 200 with the stored configuration after it is in force, 400
// {"error"} when it is refused or cannot be saved.
asio::awaitable<net::Response> update_datasource(net::AppState state, net::Request req);
// POST /api/datasource/heartbeat: one heartbeat of the given or configured
// gateway address; 200 whatever the gateway does.
asio::awaitable<net::Response> datasource_heartbeat(net::AppState state, net::Request req);

// The routes of this family, paths relative to `/api`.
net::Router datasource_routes(const net::AppState& state);

}  // namespace vexa::server::api
