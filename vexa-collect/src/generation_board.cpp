#include "vexa-collect/src/generation_board.hpp"

#include <algorithm>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-core/src/channel.hpp"

namespace vexa::collect {

namespace {

using Bell = core::ConcurrentChannel<void(boost::system::error_code)>;

struct Waiter {
  Waiter(const asio::any_io_executor& executor, std::uint64_t gen) : bell(executor, 1), generation(gen) {}
  Bell bell;  // thread-safe: rung from any thread
  const std::uint64_t generation;
};

}  // namespace

// The passed generation and the open waits. A leaf lock: nothing else is
// taken while it is held (ringing a bell only queues a message).
struct GenerationBoard::Waiters {
  mutable std::mutex mutex;
  std::uint64_t passed = 0;                   // guarded by mutex
  bool stopped = false;                       // guarded by mutex
  std::vector<std::shared_ptr<Waiter>> open;  // guarded by mutex

  void ring_due() {
    for (const auto& w : open) {
      if (stopped || w->generation <= passed) w->bell.try_send(boost::system::error_code{});
    }
  }
};

GenerationBoard::GenerationBoard() : waiters_(std::make_shared<Waiters>()) {}
GenerationBoard::~GenerationBoard() = default;

void GenerationBoard::passed(std::uint64_t generation) {
  std::lock_guard lock(waiters_->mutex);
  waiters_->passed = std::max(waiters_->passed, generation);
  waiters_->ring_due();
}

void GenerationBoard::stop() {
  std::lock_guard lock(waiters_->mutex);
  waiters_->stopped = true;
  waiters_->ring_due();
}

void GenerationBoard::restart() {
  std::lock_guard lock(waiters_->mutex);
  waiters_->stopped = false;
}

GenerationOutcome GenerationBoard::outcome_now(GenerationOutcome::Status status) const {
  GenerationOutcome out;
  out.status = status;
  {
    std::lock_guard lock(waiters_->mutex);
    out.generation = waiters_->passed;
  }
  out.config_error = taken_.read([](const TakenIn& t) { return t.config_error; });
  return out;
}

namespace {

// Takes a waiter off the open list of `List` when it goes out of scope.
template <typename List>
struct OpenListExit {
  std::shared_ptr<List> waiters;
  std::shared_ptr<Waiter> waiter;
  OpenListExit(std::shared_ptr<List> w, std::shared_ptr<Waiter> one) : waiters(std::move(w)), waiter(std::move(one)) {}
  OpenListExit(const OpenListExit&) = delete;
  OpenListExit& operator=(const OpenListExit&) = delete;
  ~OpenListExit() {
    std::lock_guard lock(waiters->mutex);
    std::erase(waiters->open, waiter);
  }
};

}  // namespace

asio::awaitable<GenerationOutcome> GenerationBoard::wait(std::uint64_t generation, std::chrono::milliseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>(executor, generation);
  const std::shared_ptr<Waiters> waiters = waiters_;
  {
    std::lock_guard lock(waiters->mutex);
    if (waiters->passed >= generation) {
      waiter.reset();
    } else if (waiters->stopped) {
      waiter.reset();
    } else {
      waiters->open.push_back(waiter);
    }
  }
  if (waiter) {
    // The wait leaves the open list however it ends, also when its executor
    // goes away with the wait still pending: a waiter left behind would hold
    // that executor past its context.
    const OpenListExit leave{waiters, waiter};
    // The timer rings the same bell: whichever comes first ends the wait.
    auto timer = std::make_shared<asio::steady_timer>(executor);
    timer->expires_after(timeout);
    timer->async_wait([waiter](boost::system::error_code ec) {
      if (!ec) waiter->bell.try_send(boost::system::error_code{});
    });
    auto [ec] = co_await waiter->bell.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    timer->cancel();
  }
  GenerationOutcome::Status status = GenerationOutcome::Status::kSeen;
  {
    std::lock_guard lock(waiters->mutex);
    if (waiters->passed < generation) {
      status = waiters->stopped ? GenerationOutcome::Status::kStopped : GenerationOutcome::Status::kTimedOut;
    }
  }
  co_return outcome_now(status);
}

}  // namespace vexa::collect
