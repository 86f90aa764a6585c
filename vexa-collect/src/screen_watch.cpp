#include "vexa-collect/src/screen_watch.hpp"

#include <utility>

#include "vexa-core/src/log.hpp"

namespace vexa::collect {

ScreenWatchGuard& ScreenWatchGuard::operator=(ScreenWatchGuard&& other) noexcept {
  if (this != &other) {
    runtime::release_screen_watcher(*this);
    screen_id_ = std::move(other.screen_id_);
    runtime_ = std::move(other.runtime_);
    receiver_ = std::move(other.receiver_);
  }
  return *this;
}

namespace runtime {

namespace {

std::shared_ptr<FrameBroadcaster> broadcaster_of(Runtime& rt, const std::string& screen_id) {
  std::lock_guard lock(rt.frame_senders_mutex);
  auto& sender = rt.frame_senders[screen_id];
  auto broadcaster = std::dynamic_pointer_cast<FrameBroadcaster>(sender);
  if (!broadcaster) {
    broadcaster = std::make_shared<FrameBroadcaster>();
    sender = broadcaster;
  }
  return broadcaster;
}

}  // namespace

ScreenWatchGuard watch_screen(std::shared_ptr<Runtime> rt, std::string screen_id, asio::any_io_executor executor) {
  auto receiver = broadcaster_of(*rt, screen_id)->subscribe(std::move(executor));
  bool first = false;
  {
    std::lock_guard lock(rt->screen_watchers_mutex);
    std::uint64_t& count = rt->screen_watchers[screen_id];
    first = count == 0;
    ++count;
  }
  if (first) {
    core::log::debug(kRuntimeLog, "画面 {} 进入活跃态，立刻唤醒按页采集", screen_id);
    wake_collect_loop(*rt);
  }
  return ScreenWatchGuard(std::move(screen_id), std::move(rt), std::move(receiver));
}

void release_screen_watcher(ScreenWatchGuard& guard) {
  if (!guard.runtime_) return;
  Runtime& rt = *guard.runtime_;
  bool last = false;
  {
    std::lock_guard lock(rt.screen_watchers_mutex);
    const auto it = rt.screen_watchers.find(guard.screen_id_);
    if (it != rt.screen_watchers.end()) {
      if (it->second > 1) {
        --it->second;
      } else {
        rt.screen_watchers.erase(it);
        last = true;
      }
    }
  }
  if (last) {
    core::log::debug(kRuntimeLog, "画面 {} 所有订阅已断开，毫秒级释放按页采集", guard.screen_id_);
    wake_collect_loop(rt);
  }
  guard.receiver_.reset();
  guard.runtime_.reset();
  guard.screen_id_.clear();
}

}  // namespace runtime
}  // namespace vexa::collect
