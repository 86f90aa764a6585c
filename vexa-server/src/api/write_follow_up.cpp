/*
 * Links the endpoints that write the project to the collection runtime. Before a write, the plain
 * functions hand out the writer and the runtime's current view for its checks; after it, the
 * coroutines bring the runtime up to date. The coroutines take the state by value, so the shared
 * runtime and store stay alive across suspension points.
 */
#include "vexa-server/src/api/write_follow_up.hpp"

#include <utility>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/config_update.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::server::follow_up {

project::ProjectWriter writer_of(const AppState& state) {
  return project::ProjectWriter{state.project, state.write_lock, state.blocking};
}

project::TagChecks tag_checks(const AppState& state) {
  const collect::Runtime& rt = *state.runtime;
  // The plug-in host goes in by address, so the result must not outlive the runtime of `state`.
  return project::TagChecks{collect::runtime::system_tag_values(rt).first, collect::runtime::collect_config(rt),
                            &collect::plugins_of(rt)};
}

model::CollectConfig collect_in_force(const AppState& state) {
  return collect::runtime::collect_config(*state.runtime);
}

asio::awaitable<void> tags_changed(AppState state, TagsChanged what) {
  if (what.wake) collect::runtime::wake_collect_loop(*state.runtime);
  if (what.pass) co_await collect::runtime::collect_now(state.runtime);
}

asio::awaitable<void> screen_deleted(AppState state, std::string screen_id) {
  // Forgetting comes before the pass, and the alarms are judged once that pass has finished.
  collect::runtime::forget_screen(*state.runtime, screen_id);
  co_await collect::runtime::collect_now(state.runtime);
  co_await collect::runtime::reevaluate_alarms(state.runtime);
}

asio::awaitable<void> collect_config_saved(AppState state, model::CollectConfig saved) {
  // `snap` has to stay in scope while `file` is read, because `file` may refer into the snapshot.
  const auto snap = state.project->current();
  const auto& file = snap->collect();
  model::CollectConfig latest = file ? *file : std::move(saved);
  co_await collect::runtime::install_collect_config(state.runtime, std::move(latest));
}

}  // namespace vexa::server::follow_up
