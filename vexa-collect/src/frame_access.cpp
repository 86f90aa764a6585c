#include "vexa-collect/src/frame_access.hpp"

#include <utility>

#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/system_tags.hpp"

namespace vexa::collect::runtime {

asio::awaitable<ScreenSnapshot> screen_snapshot(std::shared_ptr<Runtime> rt, core::Screen screen) {
  {
    std::lock_guard lock(rt->collect_state_mutex);
    if (auto frame = rt->collect_state.latest_frame(screen.id)) co_return std::move(*frame);
  }
  std::vector<core::Screen> one;
  one.push_back(std::move(screen));
  auto frames = co_await collect_cycle(rt, std::move(one), false);
  co_return std::move(frames.back());
}

asio::awaitable<core::TagValueMap> current_tag_values(std::shared_ptr<Runtime> rt, std::vector<core::TagDef> tags) {
  bool missing = false;
  {
    std::lock_guard lock(rt->collect_state_mutex);
    if (auto listed = rt->project->list_screens()) {
      for (const auto& summary : *listed) {
        if (!rt->collect_state.frames.contains(summary.id)) {
          missing = true;
          break;
        }
      }
    }
  }
  if (missing) co_await collect_now(rt);
  co_return update_derived_tags(*rt, tags, nullptr);
}

}  // namespace vexa::collect::runtime
