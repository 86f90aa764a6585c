#include "vexa-core/src/async_runtime.hpp"

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "vexa-core/src/thread_role.hpp"

namespace vexa::core {

namespace {

// An I/O context whose pending work can be dropped before it is destroyed.
class IoContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  // Destroys the handlers still queued and the tasks suspended on them.
  void drop_pending() { shutdown(); }
};

}  // namespace

struct AsyncRuntime::Impl {
  Impl(unsigned io_threads, unsigned blocking_threads)
      : pool(std::make_unique<asio::thread_pool>(blocking_threads)),
        outward(std::make_unique<asio::thread_pool>(kOutwardThreads)),
        io(static_cast<int>(io_threads)),
        work(asio::make_work_guard(io)) {
    threads.reserve(io_threads);
    try {
      for (unsigned i = 0; i < io_threads; ++i) {
        threads.emplace_back([this] {
          const ThreadRoleScope role(ThreadRole::kIo);
          io.run();
        });
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  // The tasks suspended on the I/O context go first, while the pools exist:
  // their frames may hold lanes of a pool (a log sink's lane). Then the
  // pools, while the I/O context still exists: the work they drop holds
  // completion handlers that belong to the I/O context.
  void stop() {
    work.reset();
    io.stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    io.drop_pending();
    for (auto* lane : {&pool, &outward}) {
      if (!*lane) continue;
      (*lane)->stop();
      (*lane)->join();
      lane->reset();
    }
  }

  std::unique_ptr<asio::thread_pool> pool;
  std::unique_ptr<asio::thread_pool> outward;
  IoContext io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
};

AsyncRuntime::AsyncRuntime(unsigned io_threads, unsigned blocking_threads) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  // More threads on the one I/O context only add lock contention: on a
  // 15-core machine, 8 keep-alive clients got 88k requests/s with 2 threads,
  // 72k with 4 and 13k with 15 (bench/http_bench.cpp). Blocking work has its
  // own pool.
  if (io_threads == 0) io_threads = std::min(hw, 4u);
  if (blocking_threads == 0) blocking_threads = std::max(16u, 2 * hw);
  impl_ = std::make_unique<Impl>(io_threads, blocking_threads);
}

AsyncRuntime::~AsyncRuntime() { impl_->stop(); }

asio::any_io_executor AsyncRuntime::executor() const { return impl_->io.get_executor(); }

BlockingPool AsyncRuntime::blocking() const { return BlockingPool(impl_->pool->get_executor()); }

BlockingPool AsyncRuntime::outward() const { return BlockingPool(impl_->outward->get_executor()); }

void AsyncRuntime::block_on_void(asio::awaitable<void> task) {
  // Shared with the completion so that the promise outlives set_value even
  // when the waiting thread returns at once.
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  asio::co_spawn(impl_->io, std::move(task), [done](std::exception_ptr error) {
    if (error) {
      done->set_exception(error);
    } else {
      done->set_value();
    }
  });
  result.get();
}

}  // namespace vexa::core
