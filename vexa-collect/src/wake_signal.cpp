#include "vexa-collect/src/wake_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vexa::collect {

// The timer of a wait in progress is touched only on the waiter's executor
// (a strand): raise() posts its cancel there. `counter` is raised before the
// post, so a wait that starts before the cancel runs sees the change.
struct WakeSignal::State {
  std::mutex mutex;
  bool subscribed = false;              // guarded by mutex
  std::uint64_t counter = 0;            // guarded by mutex
  std::uint64_t seen = 0;               // guarded by mutex
  asio::any_io_executor executor;       // guarded by mutex
  asio::steady_timer* timer = nullptr;  // guarded by mutex; set while a wait sleeps
};

WakeSignal::WakeSignal() : state_(std::make_shared<State>()) {}
WakeSignal::~WakeSignal() = default;

void WakeSignal::raise() {
  std::lock_guard lock(state_->mutex);
  if (!state_->subscribed) return;
  ++state_->counter;
  if (state_->timer == nullptr) return;
  asio::post(state_->executor, [state = state_] {
    std::lock_guard inner(state->mutex);
    if (state->timer != nullptr) state->timer->cancel();
  });
}

void WakeSignal::subscribe(asio::any_io_executor executor) {
  std::lock_guard lock(state_->mutex);
  state_->subscribed = true;
  state_->executor = std::move(executor);
  state_->seen = state_->counter;
}

void WakeSignal::unsubscribe() {
  std::lock_guard lock(state_->mutex);
  state_->subscribed = false;
  // The executor may belong to a runtime that ends before this signal.
  state_->executor = {};
}

asio::awaitable<bool> WakeSignal::wait(std::chrono::milliseconds timeout) {
  const auto state = state_;
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(timeout);
  // A wait torn down with its task must not leave its timer behind.
  struct Forget {
    State* state;
    ~Forget() {
      std::lock_guard lock(state->mutex);
      state->timer = nullptr;
    }
  } forget{state.get()};
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->counter != state->seen) {
        state->seen = state->counter;
        state->timer = nullptr;
        co_return true;
      }
      state->timer = &timer;
    }
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(state->mutex);
    state->timer = nullptr;
    if (state->counter != state->seen) {
      state->seen = state->counter;
      co_return true;
    }
    // A cancel left over from a raise that an earlier wait already took:
    // sleep on to the same deadline.
    if (!ec) co_return false;
  }
}

}  // namespace vexa::collect
