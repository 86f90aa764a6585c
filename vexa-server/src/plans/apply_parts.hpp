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

asio::awaitable<Outcome> execute(net::AppState state, SaveScreenAction plan);
asio::awaitable<Outcome> execute(net::AppState state, PatchScreenAction plan);
asio::awaitable<Outcome> execute(net::AppState state, DeleteScreenAction plan);
asio::awaitable<Outcome> execute(net::AppState state, AutoBindAction plan);

asio::awaitable<Outcome> execute(net::AppState state, RenameTagAction plan);
asio::awaitable<Outcome> execute(net::AppState state, DeleteTagAction plan);
asio::awaitable<Outcome> execute(net::AppState state, UpsertTagsAction plan);
asio::awaitable<Outcome> execute(net::AppState state, UpsertAlarmRuleAction plan);
asio::awaitable<Outcome> execute(net::AppState state, UpsertChannelAction plan);
asio::awaitable<Outcome> execute(net::AppState state, DeleteChannelAction plan);

}  // namespace vexa::server::plans
