#pragma once

#include <chrono>

#include "vexa-collect/src/generation_board.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_write.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-server/src/net/app_state.hpp"

// How the server writes the project: a project::Change applied with the
// store, the write lock and the pool of the application state and with the
// inputs of its checks taken from the runtime, and how a writer waits for
// the runtime after: the one place where the writers (the REST endpoints,
// the MCP tools, the change plans) reach into the runtime. The runtime
// learns of a write from the snapshot the write installs (its collect
// configuration put in force, its vanished screens forgotten, then a
// collection pass over it); the writer only waits for that, after the
// project write lock is released.
namespace vexa::server::follow_up {

// The project writer of the endpoints: the store, the write lock and the
// blocking pool of `state`.
project::ProjectWriter writer_of(const net::AppState& state);

// The collect configuration the runtime runs.
model::CollectConfig collect_in_force(const net::AppState& state);

// The inputs of the change checks taken from the runtime now: its System_*
// tags, the collect configuration in force and its plug-in host.
project::ChangeInputs change_inputs(const net::AppState& state);

// How long an endpoint waits for the runtime to take in its write.
inline constexpr std::chrono::seconds kTakeInWait{30};

// After a write of the project: takes the store's snapshot of the files as
// they are now and waits until the runtime has taken in that snapshot (or a
// later one) and a collection pass over it has finished, so that the answer and the next reads see the
// write in the runtime too; a stopped collection loop or `kTakeInWait`
// ends the wait sooner. Call it without the project write lock.
asio::awaitable<collect::GenerationOutcome> runtime_took_write(net::AppState state);

// Applies `change` (project::apply) with the writer and the inputs of
// `state`; the caller follows up as its kind asks.
template <typename Kind>
asio::awaitable<project::OpResult<typename Kind::Outcome>> apply(net::AppState state, Kind change) {
  project::ChangeInputs inputs = change_inputs(state);
  co_return co_await project::apply(writer_of(state), std::move(change), std::move(inputs));
}

// apply(), then runtime_took_write() whenever the project was written (a
// failure after a first write included).
template <typename Kind>
asio::awaitable<project::OpResult<typename Kind::Outcome>> write(net::AppState state, Kind change) {
  auto done = co_await apply(state, std::move(change));
  if (done || done.error().written) co_await runtime_took_write(state);
  co_return done;
}

}  // namespace vexa::server::follow_up
