#include "vexa-core/src/async_runtime.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "vexa-core/src/thread_role.hpp"

namespace vexa::core {

namespace {

// An execution context whose pending work can be dropped before it is
// destroyed, while the other contexts still exist.
template <typename Context>
class Droppable : public Context {
 public:
  using Context::Context;
  // Destroys the handlers still queued and the tasks suspended on them.
  void drop_pending() { this->shutdown(); }
};

using IoContext = Droppable<asio::io_context>;
using ThreadPool = Droppable<asio::thread_pool>;

// A pool starts with a few of its threads (all, when it has no more than
// that): the blocking pool with enough for the start-up's jobs side by side,
// the outward and chat lanes with two each. The rest join from a thread of their own, so
// that start-up does not wait for some forty threads to be made. Never 1: a
// pool made with one thread takes itself for single-threaded.
constexpr unsigned kFirstBlockingThreads = 6;
constexpr unsigned kFirstOutwardThreads = 2;

unsigned first_threads(unsigned threads, unsigned first) { return threads <= first ? threads : first; }

}  // namespace

struct AsyncRuntime::Impl {
  Impl(unsigned io_threads, unsigned blocking_threads)
      : pool(std::make_unique<ThreadPool>(first_threads(blocking_threads, kFirstBlockingThreads))),
        outward(std::make_unique<ThreadPool>(first_threads(kOutwardThreads, kFirstOutwardThreads))),
        chat(std::make_unique<ThreadPool>(first_threads(kChatThreads, kFirstOutwardThreads))),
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
      const unsigned more_blocking = blocking_threads - first_threads(blocking_threads, kFirstBlockingThreads);
      const unsigned more_outward = kOutwardThreads - first_threads(kOutwardThreads, kFirstOutwardThreads);
      const unsigned more_chat = kChatThreads - first_threads(kChatThreads, kFirstOutwardThreads);
      if (more_blocking + more_outward + more_chat > 0) {
        grower = std::thread(
            [this, more_blocking, more_outward, more_chat] { grow(more_blocking, more_outward, more_chat); });
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  // Adds the pools' further threads; when the system refuses one, the pools
  // go on with the threads they have.
  void grow(unsigned more_blocking, unsigned more_outward, unsigned more_chat) {
    const auto add = [this](ThreadPool* lane, unsigned count) {
      for (unsigned i = 0; i < count; ++i) joined.emplace_back([lane] { lane->attach(); });
    };
    try {
      add(pool.get(), more_blocking);
      add(outward.get(), more_outward);
      add(chat.get(), more_chat);
    } catch (const std::system_error&) {
    }
  }

  // A task suspended on one context may hold a handle of another: a frame
  // waiting on the I/O context holds a pool lane (a log sink's), and work
  // queued on a pool holds a frame of the I/O context, whose destruction is
  // posted back there. So every thread stops first, then the pending work
  // of the I/O context, of the pools and of the I/O context again is
  // dropped while all three exist; the contexts are destroyed empty.
  void stop() {
    work.reset();
    io.stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    if (grower.joinable()) grower.join();
    for (auto* lane : {&pool, &outward, &chat}) {
      if (!*lane) continue;
      (*lane)->stop();
      (*lane)->join();
    }
    // The threads that joined a pool leave it once it has stopped.
    for (auto& t : joined) {
      if (t.joinable()) t.join();
    }
    io.drop_pending();
    for (auto* lane : {&pool, &outward, &chat}) {
      if (*lane) (*lane)->drop_pending();
    }
    io.drop_pending();
  }

  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<ThreadPool> outward;
  std::unique_ptr<ThreadPool> chat;
  IoContext io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  std::thread grower;               // adds the pools' further threads
  std::vector<std::thread> joined;  // those threads, once grower has ended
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

BlockingPool AsyncRuntime::chat() const { return BlockingPool(impl_->chat->get_executor()); }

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
