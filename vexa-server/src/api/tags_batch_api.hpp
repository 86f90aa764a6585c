#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-tags/src/batch_create.hpp"
#include "vexa-tags/src/batch_rename.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The batch endpoints of the tag table: numbered copies of one template
// tag, and renaming a selection of tags by one rule with every reference
// carried along (project::batch_create, project::batch_rename). The
// operations hold the project write lock for their read-check-save; the
// collection pass after a rename runs once it is released.
namespace vexa::server::api {

// The answer of a batch create (201): how many tags were added and their
// names in creation order.
struct BatchCreateResponse {
  std::uint64_t added = 0;
  std::vector<std::string> names;
};

const core::json::RecordOf<BatchCreateResponse>& json_record(std::type_identity<BatchCreateResponse>);

// The answer of an applied batch rename: the tags renamed, the screens
// rewritten (byte order, each once) and, summed over the renames, the alarm
// rules each one changed.
struct BatchRenameResult {
  std::uint64_t renamed = 0;
  std::vector<std::string> touched_screens;
  std::uint64_t touched_alarms = 0;
};

const core::json::RecordOf<BatchRenameResult>& json_record(std::type_identity<BatchRenameResult>);

// POST /api/tags/batch-create.
asio::awaitable<net::Response> batch_create(net::AppState state, net::Request req);
// POST /api/tags/batch-rename/preview: the plan, without the lock.
asio::awaitable<net::Response> batch_rename_preview(net::AppState state, net::Request req);
// POST /api/tags/batch-rename: applies the plan, then runs a collection pass.
asio::awaitable<net::Response> batch_rename(net::AppState state, net::Request req);

}  // namespace vexa::server::api
