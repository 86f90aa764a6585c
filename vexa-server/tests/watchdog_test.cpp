/*
 * Checks when a watchdog expires, using real timers and short deadlines. The test thread posts
 * each call to the strand and sleeps outside it, so the timer can fire meanwhile; the expiry
 * handler only counts in expiries_, which the tests read afterwards.
 */
#include "vexa-server/src/net/watchdog.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"

namespace vexa::server::net {
namespace {

using namespace std::chrono_literals;

// Drives one watchdog on its strand: each step runs on the strand, then the
// test waits `after` before the next.
class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest()
      : strand_(*runtime_.executor().target<asio::io_context::executor_type>()),
        dog_(std::make_unique<Watchdog>(strand_)) {
    on_strand([this] { dog_->on_expiry([this] { ++expiries_; }); });
  }
  // The watchdog is destroyed on its strand, like every other use of it, while the runtime still
  // runs.
  ~WatchdogTest() override {
    on_strand([this] { dog_.reset(); });
  }
  template <typename F>
  void on_strand(F f, std::chrono::milliseconds after = 0ms) {
    // The handler uses `f` and `done` by reference, which holds because this call waits for it.
    // Calling it from the strand itself would block forever.
    std::promise<void> done;
    asio::post(strand_, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
    std::this_thread::sleep_for(after);
  }
  bool expired() {
    bool out = false;
    on_strand([&] { out = dog_->expired(); });
    return out;
  }

  core::AsyncRuntime runtime_{2, 1};
  Strand strand_;
  std::unique_ptr<Watchdog> dog_;
  std::atomic<int> expiries_{0};
};

TEST_F(WatchdogTest, ExpiresOnceWhenNotRearmed) {
  on_strand([this] { dog_->arm(50ms); }, 1s);
  EXPECT_EQ(expiries_.load(), 1);
  EXPECT_TRUE(expired());
  on_strand([this] { dog_->arm(1h); });
  EXPECT_FALSE(expired()) << "a new arm clears the expiry";
}

TEST_F(WatchdogTest, DisarmAndProgressPreventExpiry) {
  on_strand([this] { dog_->arm(300ms); }, 30ms);
  on_strand([this] { dog_->disarm(); }, 600ms);
  EXPECT_EQ(expiries_.load(), 0);
  // Twenty arms 30 ms apart span 600 ms, twice the deadline, so a deadline that stayed put would
  // have expired.
  for (int i = 0; i < 20; ++i) on_strand([this] { dog_->arm(300ms); }, 30ms);
  EXPECT_EQ(expiries_.load(), 0) << "each arm moved the deadline on";
  on_strand([this] { dog_->disarm(); });
}

TEST_F(WatchdogTest, AnEarlierDeadlineMovesTheTimer) {
  on_strand([this] { dog_->arm(1h); });
  on_strand([this] { dog_->arm(50ms); }, 1s);
  EXPECT_EQ(expiries_.load(), 1);
}

}  // namespace
}  // namespace vexa::server::net
