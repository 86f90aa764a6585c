/*
 * Checks which role a thread reports inside a coroutine, inside a pool job and outside the
 * runtime, and that in debug builds a file read in the I/O role aborts. Each runtime test drives a
 * coroutine with block_on and looks at what comes back.
 */
#include "vexa-core/src/thread_role.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/read_file.hpp"

namespace vexa::core {
namespace {

asio::awaitable<ThreadRole> role_here() { co_return thread_role(); }

TEST(ThreadRoleTest, RuntimeThreadsCarryTheirRoles) {
  EXPECT_EQ(thread_role(), ThreadRole::kOther);
  AsyncRuntime runtime(1, 1);
  EXPECT_EQ(runtime.block_on(role_here()), ThreadRole::kIo);
  // The coroutine reaches its captures through the closure object, so the lambda is a named local
  // that outlives the block_on call.
  auto on_pool = [&runtime]() -> asio::awaitable<ThreadRole> {
    co_return co_await runtime.blocking().run([] { return thread_role(); });
  };
  EXPECT_EQ(runtime.block_on(on_pool()), ThreadRole::kBlocking);
  {
    // The scope changes the role of the calling thread itself; leaving the block restores kOther.
    const ThreadRoleScope scope(ThreadRole::kIo);
    EXPECT_EQ(thread_role(), ThreadRole::kIo);
  }
  EXPECT_EQ(thread_role(), ThreadRole::kOther);
}

// A small file of the test's own.
std::filesystem::path small_file() {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "thread_role_test.txt";
  std::ofstream(path) << "x";
  return path;
}

TEST(ThreadRoleTest, BlockingWorkOnThePoolIsAllowed) {
  AsyncRuntime runtime(1, 1);
  const std::filesystem::path file = small_file();
  auto read = [&runtime, &file]() -> asio::awaitable<bool> {
    co_return co_await runtime.blocking().run([&file] { return read_file(file).has_value(); });
  };
  EXPECT_TRUE(runtime.block_on(read()));
  // Without a pool the job runs on the calling thread, still as a blocking job.
  auto inline_job = [&runtime]() -> asio::awaitable<ThreadRole> {
    // The coroutine around the job runs in the I/O role, so kBlocking shows that the role changes
    // for the job even without a change of thread.
    co_return co_await BlockingPool().run([] { return thread_role(); });
  };
  EXPECT_EQ(runtime.block_on(inline_job()), ThreadRole::kBlocking);
}

#ifndef NDEBUG
TEST(ThreadRoleDeathTest, AFileReadOnAnIoThreadAborts) {
  // This style runs the test anew in a fresh process instead of continuing in a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        AsyncRuntime runtime(1, 1);
        auto read = []() -> asio::awaitable<void> {
          (void)read_file(small_file());
          // Without a co_return the lambda would not be a coroutine.
          co_return;
        };
        runtime.block_on(read());
      },
      "blocking call on an I/O thread");
}
#endif

}  // namespace
}  // namespace vexa::core
