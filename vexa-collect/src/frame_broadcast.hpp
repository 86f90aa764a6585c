#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/snapshot.hpp"
#include "vexa-core/src/async.hpp"

// The fan-out of one screen's live frames to its watchers. Each watcher holds
// a receiver with room for one frame: a newer frame replaces one it has not
// taken yet, so a slow watcher skips to the newest frame without notice and
// costs at most one pending frame, however far behind it is.
namespace vexa::collect {

// One published frame, shared by every receiver it reaches: the frame is
// copied once per publication, and its JSON text is written at most once.
class PublishedFrame {
 public:
  explicit PublishedFrame(ScreenSnapshot frame) : frame_(std::move(frame)) {}
  const ScreenSnapshot& frame() const { return frame_; }
  // The compact JSON form (ScreenSnapshot::write_json_text), written on first
  // use. Thread-safe.
  const std::string& text() const;

 private:
  ScreenSnapshot frame_;
  mutable std::once_flag once_;
  mutable std::string text_;
};

// The receiving end of one watcher. Thread-safe; next() has one caller at a
// time.
class FrameReceiver {
 public:
  struct State;
  explicit FrameReceiver(asio::any_io_executor executor);
  ~FrameReceiver();
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;

  // Waits for a frame that arrived after the last one taken (the newest, when
  // several came meanwhile); nullptr once the receiver is closed, also when a
  // frame was still pending. Cancelling the waiting coroutine withdraws the
  // wait.
  asio::awaitable<std::shared_ptr<const PublishedFrame>> next();
  // Keeps `frame` as the pending one and wakes the waiter; ignored once closed.
  void deliver(std::shared_ptr<const PublishedFrame> frame);
  // Ends the receiver and wakes the waiter.
  void close();

 private:
  std::shared_ptr<State> state_;
};

// The frame sender of one screen in the runtime's table (FrameSender).
// Receivers are held weakly: one that its watcher dropped leaves the set at
// the next send. Thread-safe.
class FrameBroadcaster final : public FrameSender {
 public:
  // A receiver of every frame sent from now on, waking on `executor`. After
  // close(), a receiver that is closed already.
  std::shared_ptr<FrameReceiver> subscribe(asio::any_io_executor executor);
  // Hands one shared copy of `frame` to every live receiver. The set is
  // copied under the lock and delivered to outside it; never blocks.
  void send(ScreenSnapshot frame) override;
  // As send(), copying the frame only when a receiver is there.
  void send_copy(const ScreenSnapshot& frame) override;
  // Closes every receiver; later subscriptions are closed at once.
  void close() override;
  // Receivers still held by their watchers.
  std::size_t receiver_count() const;

 private:
  // The receivers still held, dropping the others from the set.
  std::vector<std::shared_ptr<FrameReceiver>> live_receivers();

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<FrameReceiver>> receivers_;  // guarded by mutex_
  bool closed_ = false;                                  // guarded by mutex_
};

}  // namespace vexa::collect
