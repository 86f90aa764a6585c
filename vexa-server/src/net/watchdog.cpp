#include "vexa-server/src/net/watchdog.hpp"

#include <boost/asio/post.hpp>

namespace vexa::server::net {

using Clock = std::chrono::steady_clock;

struct Watchdog::State {
  explicit State(const Strand& strand) : timer(strand) {}

  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Strand> timer;
  Clock::time_point deadline = Clock::time_point::max();
  // A re-armed timer completes its old wait with operation_aborted; only the
  // wait of the current generation acts.
  std::uint64_t generation = 0;
  bool waiting = false;
  bool expired = false;
  std::function<void()> action;
};

namespace {

void wait(const std::shared_ptr<Watchdog::State>& s);

void on_timer(const std::shared_ptr<Watchdog::State>& s, std::uint64_t generation) {
  if (generation != s->generation) return;
  s->waiting = false;
  if (s->deadline == Clock::time_point::max()) return;
  if (Clock::now() < s->deadline) {
    s->timer.expires_at(s->deadline);
    wait(s);
    return;
  }
  s->expired = true;
  s->deadline = Clock::time_point::max();
  if (s->action) s->action();
}

void wait(const std::shared_ptr<Watchdog::State>& s) {
  s->waiting = true;
  const auto generation = ++s->generation;
  s->timer.async_wait([s, generation](const error_code&) { on_timer(s, generation); });
}

}  // namespace

Watchdog::Watchdog(const Strand& strand) : state_(std::make_shared<State>(strand)) {}

Watchdog::~Watchdog() {
  // The owner may go on any thread; the timer belongs to the strand. An
  // expiry that runs first finds its owner gone through its weak pointer.
  asio::post(state_->timer.get_executor(), [s = state_] {
    s->action = nullptr;
    s->deadline = Clock::time_point::max();
    s->timer.cancel();
  });
}

void Watchdog::on_expiry(std::function<void()> action) { state_->action = std::move(action); }

void Watchdog::arm(Clock::duration limit) {
  auto& s = *state_;
  s.expired = false;
  s.deadline = Clock::now() + limit;
  // A later deadline is picked up when the timer fires; only an earlier one
  // needs the timer moved.
  if (!s.waiting || s.deadline < s.timer.expiry()) {
    s.timer.expires_at(s.deadline);
    wait(state_);
  }
}

void Watchdog::disarm() { state_->deadline = Clock::time_point::max(); }

bool Watchdog::expired() const { return state_->expired; }

}  // namespace vexa::server::net
