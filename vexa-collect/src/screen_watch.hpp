#pragma once

#include <memory>
#include <string>

#include "vexa-collect/src/frame_broadcast.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async.hpp"

// The watchers of the screens: every open live view of a screen counts as one
// watcher and receives the screen's frames. The first watcher of a screen and
// the departure of its last one wake the collection loop, so that collection
// bound to open pages starts and stops at once.
namespace vexa::collect {

class ScreenWatchGuard;

namespace runtime {

// Subscribes to the screen's frames and counts one watcher. The screen's
// broadcaster is created and registered when it has none (a sender of
// another kind is replaced); it stays registered until the screen is
// forgotten. The first watcher logs "画面 {} 进入活跃态，立刻唤醒按页采集" at
// debug level and wakes the loop. The receiver wakes on `executor`.
// Takes the frame hub's lock twice, one after the other.
ScreenWatchGuard watch_screen(std::shared_ptr<Runtime> rt, std::string screen_id, asio::any_io_executor executor);

// Ends the watch of `guard` (a guard that holds none is left alone): counts
// one watcher less; the last one removes the screen's entry, logs
// "画面 {} 所有订阅已断开，毫秒级释放按页采集" at debug level and wakes the
// loop. Then drops the guard's screen id, runtime handle and receiver.
void release_screen_watcher(ScreenWatchGuard& guard);

}  // namespace runtime

// What one watcher holds while it watches. Move-only; its destructor
// releases a watch that is still held, so the release runs exactly once on
// every way out of the watcher.
class ScreenWatchGuard {
 public:
  ScreenWatchGuard() = default;
  ScreenWatchGuard(ScreenWatchGuard&& other) noexcept = default;
  ScreenWatchGuard& operator=(ScreenWatchGuard&& other) noexcept;
  ScreenWatchGuard(const ScreenWatchGuard&) = delete;
  ScreenWatchGuard& operator=(const ScreenWatchGuard&) = delete;
  ~ScreenWatchGuard() { runtime::release_screen_watcher(*this); }

  bool held() const { return runtime_ != nullptr; }
  const std::string& screen_id() const { return screen_id_; }
  // The receiver of the screen's frames; null unless held().
  const std::shared_ptr<FrameReceiver>& receiver() const { return receiver_; }

 private:
  friend ScreenWatchGuard runtime::watch_screen(std::shared_ptr<Runtime>, std::string, asio::any_io_executor);
  friend void runtime::release_screen_watcher(ScreenWatchGuard&);
  ScreenWatchGuard(std::string screen_id, std::shared_ptr<Runtime> rt, std::shared_ptr<FrameReceiver> receiver)
      : screen_id_(std::move(screen_id)), runtime_(std::move(rt)), receiver_(std::move(receiver)) {}

  std::string screen_id_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<FrameReceiver> receiver_;
};

}  // namespace vexa::collect
