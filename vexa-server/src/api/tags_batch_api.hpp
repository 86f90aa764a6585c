#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-tags/src/batch_create.hpp"
#include "vexa-tags/src/batch_rename.hpp"
#include "vexa-server/src/api/tags_project.hpp"
#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The batch operations of the tag table: numbered copies of one template
// tag, and renaming a selection of tags by one rule with every reference
// carried along. The writing handlers hold the project write lock from their
// first read until the answer is built; project files are read and written
// on the blocking pool.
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

// Steps of a batch create after the lock is taken: loads tags.json, makes the
// copies, checks their addresses against their channels and the formulas of
// the whole new table (System_* tags count as existing), saves. 201 with the
// BatchCreateResponse, else the TagsApiError reply; nothing is saved unless
// the answer is 201. Blocks.
Response create_tags(const AppState& state, const tags::batch::BatchCreateRequest& request);

// Steps of a batch rename apply after the lock is taken, over `project` as
// loaded: plans, refuses any item error (400), renames all pairs at once
// (chains and exchanges within the selection follow their tags), checks the
// formulas (System_* tags count as existing) and saves the changed files
// all or nothing. 200 with the BatchRenameResult, else the TagsApiError
// reply; nothing is saved unless the answer is 200. Blocks.
Response apply_batch_rename(const AppState& state, const tags::batch::BatchRenameRequest& request,
                            tags_api::TagProject project);

// POST /api/tags/batch-create.
asio::awaitable<Response> batch_create(AppState state, Request req);
// POST /api/tags/batch-rename/preview: the plan, without the lock.
asio::awaitable<Response> batch_rename_preview(AppState state, Request req);
// POST /api/tags/batch-rename: applies the plan, then runs a collection pass.
asio::awaitable<Response> batch_rename(AppState state, Request req);

}  // namespace vexa::server::api
