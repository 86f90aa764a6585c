#include "vexa-core/src/blocking_pool.hpp"

#include <exception>
#include <stdexcept>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/thread_role.hpp"

namespace vexa::core {

namespace {

asio::awaitable<void> invoke(std::function<void()> fn) {
  {
    const ThreadRoleScope role(ThreadRole::kBlocking);
    fn();
  }
  co_return;
}

}  // namespace

BlockingPool BlockingPool::serial() const {
  if (!pool_) throw std::logic_error("BlockingPool used without a pool");
  // A strand runs one handler at a time, in the order work reached it; a
  // job runs to its end within one handler because the coroutine carrying it
  // does not suspend between its start and its return.
  return BlockingPool(asio::make_strand(pool_));
}

void BlockingPool::post(std::function<void()> fn) const {
  if (!pool_) throw std::logic_error("BlockingPool used without a pool");
  asio::post(pool_, [fn = std::move(fn)] {
    const ThreadRoleScope role(ThreadRole::kBlocking);
    try {
      fn();
    } catch (...) {
      log_detached_failure("后台任务", std::current_exception(), "orvanta");
    }
  });
}

asio::awaitable<void> BlockingPool::run_erased(std::function<void()> fn) const {
  if (!pool_) {
    // Tests that run no pool: the job runs here, still as a blocking job.
    const ThreadRoleScope role(ThreadRole::kBlocking);
    fn();
    co_return;
  }
  auto task = invoke(std::move(fn));
  // The job is not cancelled with its caller: `fn` may refer to the caller's
  // locals, and a cancellation reaching the spawned task before it starts
  // would end it with an exception on a pool thread, where nothing catches it.
  co_await asio::co_spawn(pool_, std::move(task),
                          asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace vexa::core
