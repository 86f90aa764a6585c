#include "vexa-core/src/async_runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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

// The constructor makes only the threads that the first work needs at once:
// one I/O thread and two of the blocking pool (never 1: a pool made with one
// thread takes itself for single-threaded). A thread of its own adds the
// rest of a start's threads at once: the other I/O threads, the blocking
// pool up to enough for the start-up's jobs side by side (a server's: the
// project's first load, the walk for dead saves' temporaries, the assembly,
// the host names and four databases), two each for the
// outward and chat lanes; and then every further thread of the pools, right
// away or, for a runtime that holds them back, once grow() is called, so
// that a start neither waits for some fifty threads to be made nor shares
// the machine with their making.
constexpr unsigned kMadeBlockingThreads = 2;
constexpr unsigned kFirstBlockingThreads = 8;
constexpr unsigned kFirstOutwardThreads = 2;

unsigned first_threads(unsigned threads, unsigned first) { return threads <= first ? threads : first; }

}  // namespace

struct AsyncRuntime::Impl {
  Impl(unsigned io_threads, unsigned blocking_threads, PoolGrowth growth)
      : pool(std::make_unique<ThreadPool>(first_threads(blocking_threads, kMadeBlockingThreads))),
        outward(std::make_unique<ThreadPool>(0)),
        chat(std::make_unique<ThreadPool>(0)),
        io(static_cast<int>(io_threads)),
        work(asio::make_work_guard(io)),
        held(growth == PoolGrowth::kWhenAsked) {
    threads.reserve(io_threads);
    try {
      threads.emplace_back([this] { run_io(); });
      grower = std::thread([this, io_threads, blocking_threads] { grow(io_threads, blocking_threads); });
    } catch (...) {
      stop();
      throw;
    }
  }

  void run_io() {
    const ThreadRoleScope role(ThreadRole::kIo);
    io.run();
  }

  // Adds the threads the constructor left out, the further ones of the
  // pools last; when the system refuses one, the runtime goes on with the
  // threads it has.
  void grow(unsigned io_threads, unsigned blocking_threads) {
    const auto add = [this](ThreadPool* lane, unsigned count) {
      for (unsigned i = 0; i < count; ++i) joined.emplace_back([lane] { lane->attach(); });
    };
    const unsigned made_blocking = first_threads(blocking_threads, kMadeBlockingThreads);
    const unsigned first_blocking = first_threads(blocking_threads, kFirstBlockingThreads);
    try {
      add(pool.get(), first_blocking - made_blocking);
      for (unsigned i = 1; i < io_threads; ++i) more_io.emplace_back([this] { run_io(); });
      add(outward.get(), first_threads(kOutwardThreads, kFirstOutwardThreads));
      add(chat.get(), first_threads(kChatThreads, kFirstOutwardThreads));
      {
        std::unique_lock lock(mutex);
        grow_asked.wait(lock, [this] { return !held || stopping; });
        if (stopping) return;
      }
      add(pool.get(), blocking_threads - first_blocking);
      add(outward.get(), kOutwardThreads - first_threads(kOutwardThreads, kFirstOutwardThreads));
      add(chat.get(), kChatThreads - first_threads(kChatThreads, kFirstOutwardThreads));
    } catch (const std::system_error&) {
    }
  }

  void release() {
    std::lock_guard lock(mutex);
    held = false;
    grow_asked.notify_all();
  }

  // A task suspended on one context may hold a handle of another: a frame
  // waiting on the I/O context holds a pool lane (a log sink's), and work
  // queued on a pool holds a frame of the I/O context, whose destruction is
  // posted back there. So every thread stops first, then the pending work
  // of the I/O context, of the pools and of the I/O context again is
  // dropped while all three exist; the contexts are destroyed empty.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      grow_asked.notify_all();
    }
    work.reset();
    io.stop();
    // The I/O threads the grower made start after this stop, and end at once.
    if (grower.joinable()) grower.join();
    for (auto* io_threads : {&threads, &more_io}) {
      for (auto& t : *io_threads) {
        if (t.joinable()) t.join();
      }
    }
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
  std::vector<std::thread> threads;  // the I/O thread the constructor made
  std::thread grower;                // adds every further thread
  // Made by grower; read once it has ended.
  std::vector<std::thread> more_io;  // the further I/O threads
  std::vector<std::thread> joined;   // the threads that joined a pool
  std::mutex mutex;
  std::condition_variable grow_asked;
  bool held;              // guarded by mutex: the pools' further threads wait for grow()
  bool stopping = false;  // guarded by mutex
};

AsyncRuntime::AsyncRuntime(unsigned io_threads, unsigned blocking_threads, PoolGrowth growth) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  // More threads on the one I/O context only add lock contention: on a
  // 15-core machine, 8 keep-alive clients got 88k requests/s with 2 threads,
  // 72k with 4 and 13k with 15 (bench/http_bench.cpp). Blocking work has its
  // own pool.
  if (io_threads == 0) io_threads = std::min(hw, 4u);
  if (blocking_threads == 0) blocking_threads = std::max(16u, 2 * hw);
  impl_ = std::make_unique<Impl>(io_threads, blocking_threads, growth);
}

void AsyncRuntime::grow() { impl_->release(); }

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
