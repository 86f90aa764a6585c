/*
 * Passes each frame from one sender to many waiting coroutines through a one-frame slot per
 * receiver. send() and send_copy() gather the live receivers under the broadcaster's lock, wrap
 * the frame once and fill each slot outside that lock; a ring of the receiver's bell then wakes
 * next(), which empties the slot. Closing runs the same way and is final on both sides: a closed
 * receiver ignores deliveries, and a closed broadcaster hands out closed receivers.
 */
#include "vexa-collect/src/frame_broadcast.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-core/src/channel.hpp"

namespace vexa::collect {

const std::string& PublishedFrame::text() const {
  // Watchers on several threads may ask at once: one writes the text while the others wait, and
  // nothing changes it afterwards, so the returned reference holds as long as the frame does.
  std::call_once(once_, [this] { text_ = frame_.write_json_text(); });
  return text_;
}

// The bell holds at most one ring, so any number of deliveries before the
// waiter looks wake it once; the waiter always re-checks `pending` and
// `closed` under the mutex, so a ring is never lost and a stale one only
// costs a look.
struct FrameReceiver::State {
  explicit State(asio::any_io_executor executor) : bell(std::move(executor), 1) {}

  core::ConcurrentChannel<void(boost::system::error_code)> bell;
  std::mutex mutex;
  std::shared_ptr<const PublishedFrame> pending;  // guarded by mutex
  bool closed = false;                            // guarded by mutex

  void ring() { bell.try_send(boost::system::error_code{}); }
};

FrameReceiver::FrameReceiver(asio::any_io_executor executor) : state_(std::make_shared<State>(std::move(executor))) {}

FrameReceiver::~FrameReceiver() = default;

asio::awaitable<std::shared_ptr<const PublishedFrame>> FrameReceiver::next() {
  // This copy keeps the mutex and the bell alive while the coroutine is suspended, even if the
  // receiver itself is destroyed meanwhile.
  const std::shared_ptr<State> state = state_;
  while (true) {
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) co_return nullptr;
      // Taking a frame leaves its ring in the bell. The next call then finds the slot empty,
      // receives that old ring at once, finds the slot empty again and really waits.
      if (state->pending) co_return std::exchange(state->pending, nullptr);
    }
    // The lock is released before this wait, or deliver() could not fill the slot. Errors,
    // cancellation included, come back as `ec` instead of being thrown.
    auto [ec] = co_await state->bell.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return nullptr;
  }
}

void FrameReceiver::deliver(std::shared_ptr<const PublishedFrame> frame) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->pending = std::move(frame);
  }
  state_->ring();
}

void FrameReceiver::close() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->pending.reset();
  }
  state_->ring();
}

std::shared_ptr<FrameReceiver> FrameBroadcaster::subscribe(asio::any_io_executor executor) {
  auto receiver = std::make_shared<FrameReceiver>(std::move(executor));
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    // The flag is read and the receiver added under one lock, so a concurrent close() either finds
    // the receiver in the set or is noticed here.
    closed = closed_;
    if (!closed) receivers_.push_back(receiver);
  }
  if (closed) receiver->close();
  return receiver;
}

std::vector<std::shared_ptr<FrameReceiver>> FrameBroadcaster::live_receivers() {
  std::vector<std::shared_ptr<FrameReceiver>> live;
  std::lock_guard lock(mutex_);
  if (closed_) return live;
  live.reserve(receivers_.size());
  // One pass drops the expired entries and takes strong pointers to the rest, which keep those
  // receivers alive until the delivery is done.
  std::erase_if(receivers_, [&live](const std::weak_ptr<FrameReceiver>& weak) {
    auto receiver = weak.lock();
    if (!receiver) return true;
    live.push_back(std::move(receiver));
    return false;
  });
  return live;
}

void FrameBroadcaster::send(ScreenSnapshot frame) {
  const auto live = live_receivers();
  if (live.empty()) return;
  const auto shared = std::make_shared<const PublishedFrame>(std::move(frame));
  for (const auto& receiver : live) receiver->deliver(shared);
}

void FrameBroadcaster::send_copy(const ScreenSnapshot& frame) {
  const auto live = live_receivers();
  if (live.empty()) return;
  const auto shared = std::make_shared<const PublishedFrame>(frame);
  for (const auto& receiver : live) receiver->deliver(shared);
}

void FrameBroadcaster::close() {
  std::vector<std::weak_ptr<FrameReceiver>> receivers;
  {
    // The set is taken out whole, so receivers are closed without holding the broadcaster's lock.
    std::lock_guard lock(mutex_);
    closed_ = true;
    receivers.swap(receivers_);
  }
  for (const auto& weak : receivers) {
    if (auto receiver = weak.lock()) receiver->close();
  }
}

std::size_t FrameBroadcaster::receiver_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(receivers_.begin(), receivers_.end(), [](const auto& weak) { return !weak.expired(); }));
}

}  // namespace vexa::collect
