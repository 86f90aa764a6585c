#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"

// The communication channels of the collect configuration: the channel page's
// list, the probe of one channel, and creating, replacing and removing
// channels (project/channel_ops.hpp). The writes hold the project write lock
// through the save; the runtime puts the saved file in force and runs its
// collection pass after the lock is released. Nothing here writes to a
// device.
namespace vexa::server::api {

// GET /api/channels: waits once in the server's life for a first collection
// cycle, then the channels, their healths, the protocol catalogue, the
// default channel, the allowed poll intervals and `read_only`. Never fails.
asio::awaitable<net::Response> list_channels(net::AppState state);
// POST /api/channels/{id}/probe: 200 with what the source answered, 404 for
// an unknown id, 400 for a driver channel without plug-in id.
asio::awaitable<net::Response> probe_channel(net::AppState state, net::Request req);
// POST /api/channels: creates or replaces the channel of the body's id.
asio::awaitable<net::Response> create_channel(net::AppState state, net::Request req);
// PUT /api/channels/{id}: the same for the path's id (the body's is ignored).
asio::awaitable<net::Response> update_channel(net::AppState state, net::Request req);
// DELETE /api/channels/{id}?force=: removes the channel; see
// project::delete_channel for the refusals.
asio::awaitable<net::Response> delete_channel(net::AppState state, net::Request req);

// The REST routes of the communication channels, paths relative to `/api`.
net::Router channels_routes(const net::AppState& state);

}  // namespace vexa::server::api
