#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-model/src/channel.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-tags/src/batch_refs.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/views/tag_view.hpp"
#include "vexa-server/src/net/router.hpp"

// The JSON answer forms of the tag endpoints: compact, members in declared
// order, absent optional members left out. The writers append to an answer
// the caller is writing (a sink of the kApi number form); they keep no state
// and may run on any thread.
namespace vexa::server::api {

// One channel as the tag page shows it: identity, whether it is online and
// the address hint of its protocol (empty when it has none).
struct TagChannelEntry {
  std::string id;
  std::string name;
  model::ChannelKind kind = model::ChannelKind::kSim;
  std::string protocol;
  bool enabled = true;
  bool online = false;
  std::string address_hint;
};

const core::json::RecordOf<TagChannelEntry>& json_record(std::type_identity<TagChannelEntry>);

// Writes the member `allowed_poll_intervals_ms` of the tag listing: the
// intervals given, in order.
void serialize_allowed_poll_intervals(core::json::Sink& sink, std::span<const std::uint64_t> intervals);

// The answer of a tag create or update: the tag as saved, and what the
// rename of an update rewrote (nothing for a create or a kept name).
struct TagWriteResult {
  model::TagDef tag;
  std::vector<std::string> touched_screens;
  std::uint64_t touched_alarms = 0;

  // The whole answer body.
  std::string serialize() const;
};

const core::json::RecordOf<TagWriteResult>& json_record(std::type_identity<TagWriteResult>);

}  // namespace vexa::server::api

namespace vexa::server::api {

// The REST routes of the tag table, paths relative to `/api`.
net::Router tags_routes(const net::AppState& state);

// The handlers of the single-tag routes, adapters of the tag operations
// (project/tag_ops.hpp). Every refusal is a TagsApiError body with the
// status of its kind; storage failures answer 500 with the store's message.
// The operations hold the project write lock for their read-check-save; the
// collection pass an answer waits for runs after it is released.

// GET /tags: every tag with its live value, uses and collect policy, the
// system tags, channels, groups and counters. Renews the tag-list interest.
// The text of an unchanged listing is kept, and compressed once for the
// clients that accept gzip (`client_accepts_gzip`).
asio::awaitable<net::Response> list_tags(net::AppState state, bool client_accepts_gzip);
// Makes what GET /tags derives from the current project (its tag index,
// the listing's text of every tag, the collect policies) without renewing
// the interest, so that the first request after start finds it made.
// Never fails.
asio::awaitable<void> warm_tag_list(net::AppState state);
// POST /tags: adds the tag of the body (name trimmed); 201, then one
// collection pass before the answer.
asio::awaitable<net::Response> create_tag(net::AppState state, net::Request req);
// PUT /tags/{name}: replaces the tag; a new name is carried through screens,
// formulas, alarm rules, history groups and OEE equipment in one
// all-or-nothing save; one collection pass before the answer.
asio::awaitable<net::Response> update_tag(net::AppState state, net::Request req);
// DELETE /tags/{name}: removes a tag that nothing uses; 409 with the impact
// otherwise.
asio::awaitable<net::Response> delete_tag(net::AppState state, net::Request req);
// POST /tags/sync-screens: adds the tags that screen points bind but the
// table lacks.
asio::awaitable<net::Response> sync_screen_tags(net::AppState state);
// GET /tags/{name}/impact?action=&to=: the deletion check or rename preview.
asio::awaitable<net::Response> tag_impact(net::AppState state, net::Request req);
// POST /tags/{name}/read: reads the tag from its channel now.
asio::awaitable<net::Response> read_tag_now(net::AppState state, net::Request req);

}  // namespace vexa::server::api
