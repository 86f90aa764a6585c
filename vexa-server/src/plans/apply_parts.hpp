#pragma once

#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/plans/store.hpp"

// The executors of apply_plan(), one per plan kind. Each applies its change
// as a project::Change (which re-checks it on the project as it is then and
// writes it under the project write lock), waits for its runtime refresh
// after the lock is released and then builds the summary and details.
namespace vexa::server::plans {

struct Applied {
  std::string summary;
  core::json::Value details;
};

using Outcome = core::Result<Applied>;

asio::awaitable<Outcome> execute(net::AppState state, action::SaveScreen plan);
asio::awaitable<Outcome> execute(net::AppState state, action::PatchScreen plan);
asio::awaitable<Outcome> execute(net::AppState state, action::DeleteScreen plan);
asio::awaitable<Outcome> execute(net::AppState state, action::AutoBind plan);

asio::awaitable<Outcome> execute(net::AppState state, action::RenameTag plan);
asio::awaitable<Outcome> execute(net::AppState state, action::DeleteTag plan);
asio::awaitable<Outcome> execute(net::AppState state, action::UpsertTags plan);
asio::awaitable<Outcome> execute(net::AppState state, action::UpsertAlarmRule plan);
asio::awaitable<Outcome> execute(net::AppState state, action::UpsertChannel plan);
asio::awaitable<Outcome> execute(net::AppState state, action::DeleteChannel plan);

}  // namespace vexa::server::plans
