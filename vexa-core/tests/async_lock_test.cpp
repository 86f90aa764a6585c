#include "vexa-core/src/async_lock.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"

namespace vexa::core {
namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(AsyncLockTest, MutexIsFifoAndHeldAcrossSuspension) {
  AsyncRuntime runtime(1, 1);
  AsyncMutex mutex(runtime.executor());
  std::vector<int> order;
  runtime.block_on([&]() -> asio::awaitable<void> {
    auto first = co_await mutex.lock();
    auto ex = co_await asio::this_coro::executor;
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 5; ++i) {
      waiters.push_back(asio::co_spawn(
          ex,
          [&, i]() -> asio::awaitable<void> {
            auto guard = co_await mutex.lock();
            order.push_back(i);
            co_await sleep_for(std::chrono::milliseconds(1));
          },
          asio::use_future));
      co_await sleep_for(std::chrono::milliseconds(2));  // queue them in this order
    }
    EXPECT_FALSE(mutex.try_lock().has_value());
    first.release();
    co_await sleep_for(std::chrono::milliseconds(100));
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncLockTest, MutexExcludesAcrossThreads) {
  AsyncRuntime runtime(4, 1);
  AsyncMutex mutex(runtime.executor());
  std::atomic<int> inside{0}, overlaps{0}, done{0};
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 40; ++i) {
    tasks.push_back(asio::co_spawn(
        asio::make_strand(runtime.executor()),
        [&]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          if (inside.fetch_add(1) != 0) overlaps++;
          co_await sleep_for(std::chrono::milliseconds(1));
          inside.fetch_sub(1);
          done++;
        },
        asio::use_future));
  }
  for (auto& t : tasks) t.get();
  EXPECT_EQ(done.load(), 40);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(AsyncLockTest, SemaphoreAdmitsTwo) {
  AsyncRuntime runtime(2, 1);
  AsyncSemaphore gate(runtime.executor(), 2);
  auto a = gate.try_acquire();
  auto b = gate.try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(gate.try_acquire().has_value());
  std::atomic<bool> third{false};
  auto waiting = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        auto permit = co_await gate.acquire();
        third = true;
      },
      asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third.load());
  a.reset();
  waiting.get();
  EXPECT_TRUE(third.load());
}

}  // namespace
}  // namespace vexa::core
