#include "vexa-core/src/blocking_pool.hpp"

#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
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

}  // namespace
}  // namespace vexa::core
