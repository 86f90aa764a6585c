#pragma once

#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/plans/store.hpp"

// The executors of apply_plan(), one per plan kind. Each receives the held
// project write lock: it re-checks without writing, writes, releases the
// lock right after its last write, waits for its runtime refresh and then
// builds the summary and details. On a failure it may return with the lock
// still held; the caller releases it.
namespace vexa::server::mcp_plan::apply {

using WriteGuard = core::AsyncMutex::Guard;

struct Applied {
  std::string summary;
  core::json::Value details;
};

using Outcome = core::Result<Applied>;

asio::awaitable<Outcome> save_screen(AppState state, action::SaveScreen plan, WriteGuard& lock);
asio::awaitable<Outcome> patch_screen(AppState state, action::PatchScreen plan, WriteGuard& lock);
asio::awaitable<Outcome> delete_screen(AppState state, action::DeleteScreen plan, WriteGuard& lock);
asio::awaitable<Outcome> auto_bind(AppState state, action::AutoBind plan, WriteGuard& lock);

asio::awaitable<Outcome> rename_tag(AppState state, action::RenameTag plan, WriteGuard& lock);
asio::awaitable<Outcome> delete_tag(AppState state, action::DeleteTag plan, WriteGuard& lock);
asio::awaitable<Outcome> upsert_tags(AppState state, action::UpsertTags plan, WriteGuard& lock);
asio::awaitable<Outcome> upsert_alarm_rule(AppState state, action::UpsertAlarmRule plan, WriteGuard& lock);
asio::awaitable<Outcome> upsert_channel(AppState state, action::UpsertChannel plan, WriteGuard& lock);
asio::awaitable<Outcome> delete_channel(AppState state, action::DeleteChannel plan, WriteGuard& lock);

}  // namespace vexa::server::mcp_plan::apply
