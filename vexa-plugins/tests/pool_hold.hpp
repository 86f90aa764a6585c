#pragma once

// Holding every thread of a blocking pool, so that the work posted
// meanwhile waits: a plug-in log's lane then falls behind as a slow disk
// would make it.

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "vexa-core/src/blocking_pool.hpp"

namespace vexa::plugins::testing {

class PoolHold {
 public:
  // Occupies `threads` threads of `pool` (all it has) and returns once they are held.
  PoolHold(const core::BlockingPool& pool, unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      pool.post([state = state_] {
        state->held.fetch_add(1);
        state->released.wait();
      });
    }
    while (state_->held.load() < threads) std::this_thread::yield();
  }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;
  ~PoolHold() { release(); }

  // Lets the pool go on (once).
  void release() {
    if (!state_->open.exchange(true)) state_->gate.set_value();
  }

 private:
  struct State {
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
    std::atomic<unsigned> held{0};
    std::atomic<bool> open{false};
  };
  // Shared with the held threads, which may wake after this is gone.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vexa::plugins::testing
