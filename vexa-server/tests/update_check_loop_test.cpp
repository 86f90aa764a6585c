#include "vexa-server/src/update/check_loop.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/tests/update_release_server.hpp"

namespace vexa::server::update {
namespace {

using namespace std::chrono_literals;

// A clock whose first `instant` waits end at once; each wait is recorded
// with the release requests made before it. Later waits last for good
// (until the loop is aborted).
class FakeCheckClock final : public CheckClock {
 public:
  struct Wait {
    std::chrono::seconds delay;
    std::size_t requests_before;
  };
  FakeCheckClock(testing::ReleaseServer& server, std::size_t instant) : server_(server), instant_(instant) {}

  asio::awaitable<void> sleep_for(std::chrono::seconds delay) const override {
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(Wait{delay, server_.manifest_requests()});
      n = waits_.size();
    }
    if (n <= instant_) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  std::vector<Wait> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  testing::ReleaseServer& server_;
  const std::size_t instant_;
  mutable std::mutex mutex_;
  mutable std::vector<Wait> waits_;  // guarded by mutex_
};

class CheckLoopTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    shared_ = load_last_update(dir_, runtime_.blocking(), std::nullopt);
  }

  // Runs the loop until it waits for the `count`-th time (or 10 s pass).
  std::vector<FakeCheckClock::Wait> run_until_wait(std::size_t count) {
    for (int i = 0; i < 1000 && clock_->waits().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return clock_->waits();
  }

  core::AsyncRuntime runtime_{1, 2};
  testing::ReleaseServer server_;
  vexa::testing::ScopedEnv address_{"VEXA_UPDATE_URL", server_.manifest_url().c_str()};
  vexa::testing::ScopedEnv proxy_{"http_proxy", nullptr};
  std::shared_ptr<FakeCheckClock> clock_ = std::make_shared<FakeCheckClock>(server_, 2);
  std::shared_ptr<UpdateShared> shared_;
};

TEST_F(CheckLoopTest, ChecksAfterTheFirstDelayThenOncePerPeriod) {
  CheckLoopHandle handle = spawn_check_loop(shared_, runtime_.executor(), clock_);
  const auto waits = run_until_wait(3);
  ASSERT_EQ(waits.size(), 3u);
  // Nothing is fetched before the first delay; each period starts after a
  // whole check (manifest and signature).
  EXPECT_EQ(waits[0].delay, 60s);
  EXPECT_EQ(waits[0].requests_before, 0u);
  EXPECT_EQ(waits[1].delay, 21'600s);
  EXPECT_EQ(waits[1].requests_before, 2u);
  EXPECT_EQ(waits[2].delay, 21'600s);
  EXPECT_EQ(waits[2].requests_before, 4u);
  const UpdateStatus state = shared_->copy();
  EXPECT_EQ(state.latest, "0.3.0");
  EXPECT_TRUE(state.available);
  EXPECT_FALSE(state.checking);

  // An aborted loop ends and lets go of the shared state.
  handle.abort();
  for (int i = 0; i < 1000 && shared_.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shared_.use_count(), 1);
  EXPECT_EQ(server_.manifest_requests(), 4u);
}

TEST_F(CheckLoopTest, AFailedCheckKeepsThePeriod) {
  server_.http().on(std::string(testing::kManifestPath), vexa::testing::FakeAnswer{.status = 503});
  CheckLoopHandle handle = spawn_check_loop(shared_, runtime_.executor(), clock_);
  const auto waits = run_until_wait(3);
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[1].delay, 21'600s);
  EXPECT_EQ(waits[2].delay, 21'600s);
  EXPECT_EQ(waits[2].requests_before, 2u);  // one manifest request per check, no retry
  EXPECT_TRUE(shared_->copy().error.has_value());
  handle.abort();
}

}  // namespace
}  // namespace vexa::server::update
