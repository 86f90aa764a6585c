#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"

// The built-in tools that change the project: saving and patching screens,
// and proposing and applying change plans. Each takes the tool's
// `arguments` as sent (read leniently, mcp/arguments.hpp; a value that is
// not an object reads as {}) and answers its complete tool result. The screen
// tools hold the project write lock only around their load, check and save
// and make the runtime collect once after releasing it; the plan tools take
// no project lock. Any thread; calls may overlap.
namespace vexa::server::mcp {

// Stores the document in `screen`, creating or replacing the screen:
// refused (the topology refusal object) when its topology check fails,
// unless `allow_topology_errors`; the geometry check never blocks. With
// `sync_tags` (default true) the tags its points bind are added to the tag
// table. With `dry_run` nothing is written and the answer is the change
// plan preview of the save. Answer: {backup, geometry, id, ok, path,
// symbol_misses, synced_tags, title, topology}.
asio::awaitable<core::json::Value> save_screen_tool(net::AppState state, core::json::Value arguments);

// Applies the patch operations `ops` (a non-empty array) to the stored
// screen `id`; refused when the patched document fails its topology check
// (never overridable). `sync_tags` defaults to false; `dry_run` as above.
// Answer: {backup, geometry, id, ok, op_count, path, synced_tags, title,
// topology}.
asio::awaitable<core::json::Value> patch_screen_tool(net::AppState state, core::json::Value arguments);

// The preview of the plan request that the arguments are. A caller that is
// not `local` cannot ask for plug-in or push plans.
asio::awaitable<core::json::Value> plan_change_tool(net::AppState state, core::json::Value arguments, bool local);

// Applies the held plan `plan_id` (trimmed) once. A caller that is not
// `local` cannot apply a plug-in or push plan, which then stays held.
asio::awaitable<core::json::Value> apply_plan_tool(net::AppState state, core::json::Value arguments, bool local);

}  // namespace vexa::server::mcp
