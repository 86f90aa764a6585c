#include "vexa-server/src/follow_up/write_follow_up.hpp"

#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::server::follow_up {

project::ProjectWriter writer_of(const net::AppState& state) {
  return project::ProjectWriter{state.project, state.write_lock, state.blocking};
}

project::ChangeInputs change_inputs(const net::AppState& state) {
  const collect::Runtime& rt = *state.runtime;
  project::ChangeInputs inputs;
  inputs.system_tags = collect::runtime::system_tag_values(rt).first;
  inputs.collect = collect::runtime::collect_config(rt);
  inputs.drivers = &collect::plugins_of(rt);
  if (state.delete_steps) inputs.delete_steps = *state.delete_steps;
  return inputs;
}

model::CollectConfig collect_in_force(const net::AppState& state) {
  return collect::runtime::collect_config(*state.runtime);
}

asio::awaitable<collect::GenerationOutcome> runtime_took_write(net::AppState state) {
  // The store's snapshot of the files as they are now: the one the write
  // installed, or a later one that holds it too, or the one that sees a
  // change made beside the store (a screen folder removed).
  const std::shared_ptr<const net::ProjectStore> store = state.project;
  auto take = [store] { return store->snapshot()->generation; };
  const std::uint64_t generation = co_await state.blocking.run(take);
  co_return co_await collect::runtime::await_generation(state.runtime, generation, kTakeInWait);
}

}  // namespace vexa::server::follow_up
