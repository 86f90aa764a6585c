/*
 * Runs two coroutines on a small runtime, one that returns and one that throws, and checks through
 * a log capture that logged_detached writes an error line only for the failure. The promise ties
 * the test thread to the runtime: it is set after the failing coroutine's handler has logged.
 */
#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/detached.hpp"

namespace vexa::core {
namespace {

TEST(LoggedDetachedTest, AnExceptionOfADetachedCoroutineIsLogged) {
  log::ScopedCapture capture;
  AsyncRuntime runtime(1, 1);
  std::promise<void> done;
  auto failing = []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  };
  auto quiet = []() -> asio::awaitable<void> { co_return; };
  asio::co_spawn(runtime.executor(), quiet(), logged_detached("安静的任务"));
  asio::co_spawn(runtime.executor(), failing(), [&, log = logged_detached("测试任务")](std::exception_ptr e) {
    log(e);
    done.set_value();
  });
  // Because log(e) runs before set_value(), a ready future means the line is already captured.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(capture.contains(log::Level::kError, "orvanta::http", "测试任务异常结束：boom"));
  EXPECT_FALSE(capture.contains(log::Level::kError, "orvanta::http", "安静的任务"));
}

}  // namespace
}  // namespace vexa::core
