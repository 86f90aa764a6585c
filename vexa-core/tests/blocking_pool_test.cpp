#include "vexa-core/src/blocking_pool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"

namespace vexa::core {
namespace {

TEST(BlockingPoolTest, RunsOffTheIoThreadAndResumesOnIt) {
  AsyncRuntime runtime(1, 2);
  const auto pool = runtime.blocking();
  runtime.block_on([&]() -> asio::awaitable<void> {
    const auto io_thread = std::this_thread::get_id();
    const auto worker = co_await pool.run([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, io_thread);
    EXPECT_EQ(std::this_thread::get_id(), io_thread);

    int local = 1;
    co_await pool.run([&] { local = 42; });
    EXPECT_EQ(local, 42);

    EXPECT_EQ(co_await pool.run([] { return std::string("ok"); }), "ok");
    bool thrown = false;
    try {
      co_await pool.run([]() -> int { throw std::runtime_error("disk"); });
    } catch (const std::runtime_error& e) {
      thrown = std::string(e.what()) == "disk";
    }
    EXPECT_TRUE(thrown);
  }());
}

TEST(BlockingPoolTest, BlockingWorkDoesNotStallIo) {
  AsyncRuntime runtime(1, 2);
  const auto pool = runtime.blocking();
  std::atomic<bool> release{false};
  auto blocked = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        co_await pool.run([&] {
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
      },
      asio::use_future);
  // The single I/O thread still runs other work meanwhile.
  runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
  release = true;
  blocked.get();
}

// Calls handed to one lane from many coroutines at once run one at a time, in
// the order they were made, and never on an I/O thread; the plain pool would
// run them side by side.
TEST(BlockingPoolTest, SerialLaneRunsCallsInOrderOffTheIoThreads) {
  AsyncRuntime runtime(2, 4);
  const auto lane = runtime.blocking().serial();
  const auto io = *runtime.executor().target<asio::io_context::executor_type>();
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> on_io_thread{false};
  // The callers start one after another on one strand of the I/O threads, so
  // the order in which they reach the lane is the loop's order.
  auto callers = asio::make_strand(runtime.executor());
  std::vector<std::future<void>> calls;
  for (int i = 0; i < 24; ++i) {
    calls.push_back(asio::co_spawn(
        callers,
        [&, i]() -> asio::awaitable<void> {
          auto job = [&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            if (io.running_in_this_thread()) on_io_thread = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            {
              std::lock_guard lock(mutex);
              order.push_back(i);
            }
            inside.fetch_sub(1);
          };
          co_await lane.run(std::move(job));
        },
        asio::use_future));
  }
  for (auto& call : calls) call.get();
  std::vector<int> expected(24);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_io_thread);
}

// Work posted to a lane returns to the caller at once and runs later, in
// order, one call at a time; a call that throws does not stop the lane.
asio::awaitable<void> hold_lane_and_wait(BlockingPool lane, std::atomic<bool>& waiting) {
  asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
  waiting = true;
  co_await never.async_wait(asio::use_awaitable);
  (void)lane;
}

// A task that waits on the I/O context while it holds a lane of the pool
// (as an output pump holds its log sink's lane) is dropped with the runtime.
TEST(BlockingPoolTest, ATaskHoldingALaneIsDroppedWithTheRuntime) {
  std::atomic<bool> waiting = false;
  {
    AsyncRuntime runtime(1, 2);
    asio::co_spawn(runtime.executor(), hold_lane_and_wait(runtime.blocking().serial(), waiting), asio::detached);
    while (!waiting) std::this_thread::yield();
  }
  EXPECT_TRUE(waiting);
}

asio::awaitable<void> wait_on_lane(BlockingPool lane, std::atomic<int>& started) {
  co_await lane.run([&started] {
    ++started;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
}

// A task whose work waits in a lane's queue when the runtime ends (its frame
// is then destroyed from the dropped work) is dropped with the runtime too.
TEST(BlockingPoolTest, ATaskQueuedOnALaneIsDroppedWithTheRuntime) {
  std::atomic<int> started = 0;
  {
    AsyncRuntime runtime(1, 2);
    const BlockingPool lane = runtime.blocking().serial();
    for (int i = 0; i < 3; ++i) asio::co_spawn(runtime.executor(), wait_on_lane(lane, started), asio::detached);
    while (started == 0) std::this_thread::yield();
  }
  EXPECT_EQ(started, 1);
}

TEST(BlockingPoolTest, PostedWorkRunsInOrderWithoutTheCaller) {
  AsyncRuntime runtime(1, 4);
  const auto lane = runtime.blocking().serial();
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::vector<int> order;  // written by the lane only
  std::promise<void> finished;
  lane.post([opened] { opened.wait(); });
  for (int i = 0; i < 16; ++i) {
    lane.post([&order, i] { order.push_back(i); });
    if (i == 7) lane.post([] { throw std::runtime_error("disk"); });
  }
  lane.post([&finished] { finished.set_value(); });
  EXPECT_TRUE(order.empty());  // nothing ran yet: the first call waits for the gate
  gate.set_value();
  finished.get_future().get();
  std::vector<int> expected(16);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

// Jobs that each wait for all the others run only when the pool (or the
// I/O context) has a thread for every one of them. Every pool reaches its
// full size: at once, or, when the runtime holds its pools' growth back,
// once grow() is called, having the start-up's threads before that. A
// runtime may be destroyed while it is still starting threads or still
// holds them back.
TEST(BlockingPoolTest, EachPoolRunsAsManyJobsAtOnceAsItHasThreads) {
  for (int i = 0; i < 3; ++i) AsyncRuntime(1, 24);                          // destroyed at once
  for (int i = 0; i < 3; ++i) AsyncRuntime(4, 24, PoolGrowth::kWhenAsked);  // destroyed never grown
  // How many of `jobs` posted through `post` were running together.
  const auto all_at_once = [](const auto& post, unsigned jobs) {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned arrived = 0;
    bool released = false;
    unsigned left = jobs;
    for (unsigned i = 0; i < jobs; ++i) {
      post([&] {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        --left;
        changed.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == jobs; });
    const unsigned together = arrived;
    released = true;
    changed.notify_all();
    // Jobs that found no thread in time still run, through the open gate,
    // before the locals they use go.
    changed.wait(lock, [&] { return left == 0; });
    return together;
  };
  const auto on = [](const BlockingPool& pool) { return [pool](std::function<void()> job) { pool.post(job); }; };
  constexpr unsigned kIo = 4;
  constexpr unsigned kBlocking = 24;
  constexpr unsigned kStartBlocking = 8;  // the start-up's jobs side by side
  for (const PoolGrowth growth : {PoolGrowth::kAtOnce, PoolGrowth::kWhenAsked}) {
    SCOPED_TRACE(growth == PoolGrowth::kAtOnce ? "at once" : "when asked");
    AsyncRuntime runtime(kIo, kBlocking, growth);
    const auto on_io = [&runtime](std::function<void()> job) { asio::post(runtime.executor(), job); };
    EXPECT_EQ(all_at_once(on_io, kIo), kIo);
    if (growth == PoolGrowth::kWhenAsked) {
      EXPECT_EQ(all_at_once(on(runtime.blocking()), kStartBlocking), kStartBlocking);
      runtime.grow();
    }
    EXPECT_EQ(all_at_once(on(runtime.blocking()), kBlocking), kBlocking);
    EXPECT_EQ(all_at_once(on(runtime.outward()), kOutwardThreads), kOutwardThreads);
    EXPECT_EQ(all_at_once(on(runtime.chat()), kChatThreads), kChatThreads);
  }
}

}  // namespace
}  // namespace vexa::core
