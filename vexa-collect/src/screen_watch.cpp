/*
 * Ties each subscription to a screen's frames to one count in the frame hub and wakes the
 * collection loop when a screen gains its first watcher or loses its last. The guard gives its
 * count back on destruction or when it is assigned over, and its runtime handle is the sign that a
 * watch is held.
 */
#include "vexa-collect/src/screen_watch.hpp"

#include <utility>

#include "vexa-core/src/log.hpp"

namespace vexa::collect {

ScreenWatchGuard& ScreenWatchGuard::operator=(ScreenWatchGuard&& other) noexcept {
  if (this != &other) {
    // The watch already held is given back before the members are overwritten; otherwise its count
    // would stay in the hub.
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
  return rt.frames.with_sender_slot(screen_id, [](std::shared_ptr<FrameSender>& sender) {
    auto broadcaster = std::dynamic_pointer_cast<FrameBroadcaster>(sender);
    if (!broadcaster) {
      broadcaster = std::make_shared<FrameBroadcaster>();
      sender = broadcaster;
    }
    return broadcaster;
  });
}

}  // namespace

ScreenWatchGuard watch_screen(std::shared_ptr<Runtime> rt, std::string screen_id, asio::any_io_executor executor) {
  // Subscribing comes before counting, so the receiver is in place when the woken loop produces a
  // frame.
  auto receiver = broadcaster_of(*rt, screen_id)->subscribe(std::move(executor));
  if (rt->frames.add_watcher(screen_id)) {
    core::log::debug(kRuntimeLog, "画面 {} 进入活跃态，立刻唤醒按页采集", screen_id);
    wake_collect_loop(*rt);
  }
  return ScreenWatchGuard(std::move(screen_id), std::move(rt), std::move(receiver));
}

void release_screen_watcher(ScreenWatchGuard& guard) {
  if (!guard.runtime_) return;
  Runtime& rt = *guard.runtime_;
  if (rt.frames.remove_watcher(guard.screen_id_)) {
    core::log::debug(kRuntimeLog, "画面 {} 所有订阅已断开，毫秒级释放按页采集", guard.screen_id_);
    wake_collect_loop(rt);
  }
  guard.receiver_.reset();
  // `rt` refers to the object this handle keeps alive, so it is dropped only after the last use.
  // The null handle turns a second release into a no-op.
  guard.runtime_.reset();
  guard.screen_id_.clear();
}

}  // namespace runtime
}  // namespace vexa::collect
