#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "vexa-core/src/async.hpp"

// The wake-up signal of the collection loop: a counter that anyone may raise
// and one waiter watches. Raises while nobody is subscribed change nothing;
// several raises before the waiter looks wake it once (they coalesce).
// Thread-safe; raising never blocks on the waiter.
namespace vexa::collect {

class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Raises the counter when a waiter is subscribed and wakes it.
  void raise();
  // Makes `executor` the waiter's executor; raises before this call are not
  // seen. Only one waiter at a time.
  void subscribe(asio::any_io_executor executor);
  // Drops the subscription and the executor; later raises change nothing.
  void unsubscribe();
  // Waits up to `timeout`; true when a raise happened since the last wait
  // returned (or since subscribe), false when the time ran out. Must run on
  // the subscribed executor; one wait at a time.
  asio::awaitable<bool> wait(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vexa::collect
