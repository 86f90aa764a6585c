#pragma once

#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_write.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-server/src/app_state.hpp"

// What the runtime does once a project write is saved and its write lock
// released: the one place where the endpoints that change the project reach
// into the runtime. The write is in the store's snapshot by then, so the
// pass these calls run reads it.
namespace vexa::server::follow_up {

// The project writer of the endpoints: the store, the write lock and the
// blocking pool of `state`.
project::ProjectWriter writer_of(const AppState& state);

// The inputs of the tag checks taken from the runtime now: its System_*
// tags, the collect configuration in force and its plug-in host.
project::TagChecks tag_checks(const AppState& state);

// The collect configuration the runtime runs.
model::CollectConfig collect_in_force(const AppState& state);

// After a write of the tag table: with `pass`, one collection pass that the
// answer waits for; with `wake`, the loop is woken for its next cycle.
struct TagsChanged {
  bool pass = false;
  bool wake = false;
};
asio::awaitable<void> tags_changed(AppState state, TagsChanged what);

// After a screen's folder is gone: the runtime forgets the screen's frame
// and closes its live watchers, runs one collection pass, then re-evaluates
// the alarms (those of rules removed with the screen are recovered
// "disabled"). Never fails.
asio::awaitable<void> screen_deleted(AppState state, std::string screen_id);

// After collect.json was saved: the runtime puts in force the configuration
// the store's snapshot holds now (`saved` when that file cannot be used), so
// that of two saves in a row the later one ends in force whichever install
// runs first; then one pass and a wake. Never fails.
asio::awaitable<void> collect_config_saved(AppState state, model::CollectConfig saved);

}  // namespace vexa::server::follow_up
