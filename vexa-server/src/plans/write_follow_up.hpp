#pragma once

#include <chrono>

#include "vexa-collect/src/generation_board.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_write.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-server/src/app_state.hpp"

// What the endpoints that change the project take from the runtime before a
// write, and how they wait for it after: the one place where those
// endpoints reach into the runtime. The runtime learns of a write from the
// snapshot the write installs (its collect configuration put in force, its
// vanished screens forgotten, then a collection pass over it); the endpoint
// only waits for that, after the project write lock is released.
namespace vexa::server::follow_up {

// The project writer of the endpoints: the store, the write lock and the
// blocking pool of `state`.
project::ProjectWriter writer_of(const AppState& state);

// The inputs of the tag checks taken from the runtime now: its System_*
// tags, the collect configuration in force and its plug-in host.
project::TagChecks tag_checks(const AppState& state);

// The collect configuration the runtime runs.
model::CollectConfig collect_in_force(const AppState& state);

// How long an endpoint waits for the runtime to take in its write.
inline constexpr std::chrono::seconds kTakeInWait{30};

// After a write of the project: takes the store's snapshot of the files as
// they are now and waits until the runtime has taken in that snapshot (or a
// later one) and a collection pass over it has finished, so that the answer and the next reads see the
// write in the runtime too; a stopped collection loop or `kTakeInWait`
// ends the wait sooner. Call it without the project write lock.
asio::awaitable<collect::GenerationOutcome> runtime_took_write(AppState state);

}  // namespace vexa::server::follow_up
