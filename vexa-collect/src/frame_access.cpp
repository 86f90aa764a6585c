#include "vexa-collect/src/frame_access.hpp"

#include <algorithm>
#include <utility>

#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/system_tags.hpp"

namespace vexa::collect::runtime {

asio::awaitable<ScreenSnapshot> screen_snapshot(std::shared_ptr<Runtime> rt, model::Screen screen) {
  {
    std::lock_guard lock(rt->collect_state_mutex);
    if (auto frame = rt->collect_state.latest_frame(screen.id)) co_return std::move(*frame);
  }
  std::vector<model::Screen> one;
  one.push_back(std::move(screen));
  auto frames = co_await collect_cycle(rt, std::move(one), false);
  co_return std::move(frames.back());
}

asio::awaitable<model::TagValueMap> current_tag_values(std::shared_ptr<Runtime> rt, std::vector<model::TagDef> tags) {
  // The listing is read before the lock, as update_derived_tags does: file
  // I/O under the collect-state lock would stall every frame reader.
  bool missing = false;
  const auto project = rt->project->snapshot();
  if (const auto& listed = project->screen_list) {
    std::lock_guard lock(rt->collect_state_mutex);
    missing = std::any_of(listed->begin(), listed->end(),
                          [&](const model::ScreenSummary& s) { return !rt->collect_state.frames.contains(s.id); });
  }
  if (missing) co_await collect_now(rt);
  co_return update_derived_tags(*rt, tags, nullptr);
}

}  // namespace vexa::collect::runtime
