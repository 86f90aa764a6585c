#include "vexa-server/src/net/event_queue.hpp"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "vexa-server/src/net/net.hpp"

namespace vexa::server::net {

using namespace asio::experimental::awaitable_operators;

struct EventQueue::Impl {
  using Doorbell = core::ConcurrentChannel<void(error_code)>;

  Impl(asio::any_io_executor executor, std::size_t limit) : byte_limit(limit), bell(executor, 1) {}

  // What the reader takes in one go.
  struct Batch {
    std::vector<std::string> texts;
    bool ended = false;  // closed and drained, or overflowed
  };

  bool push(std::string data) {
    bool queued = false;
    {
      std::lock_guard lock(mutex);
      if (closed || reader_gone || overflowed) return false;
      // A lone event passes whatever its size, so that a large one reaches
      // a reader that keeps up.
      if (!texts.empty() && bytes + data.size() > byte_limit) {
        overflowed = true;
        texts.clear();
        bytes = 0;
      } else {
        bytes += data.size();
        texts.push_back(std::move(data));
        queued = true;
      }
    }
    ring();
    return queued;
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ring();
  }

  Batch take() {
    std::lock_guard lock(mutex);
    Batch batch;
    batch.texts.assign(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
    texts.clear();
    bytes = 0;
    batch.ended = overflowed || closed;
    return batch;
  }

  void reader_left() {
    std::lock_guard lock(mutex);
    reader_gone = true;
    texts.clear();
    bytes = 0;
  }

  void ring() { bell.try_send(error_code{}); }

  // constant after construction
  const std::size_t byte_limit;

  Doorbell bell;  // rung after every push and at the close
  std::mutex mutex;
  std::deque<std::string> texts;  // guarded by mutex
  std::size_t bytes = 0;          // guarded by mutex; the sum of the queued texts' sizes
  bool closed = false;            // guarded by mutex
  bool overflowed = false;        // guarded by mutex
  bool reader_gone = false;       // guarded by mutex
};

EventQueue::EventQueue(asio::any_io_executor executor, std::size_t byte_limit)
    : impl_(std::make_shared<Impl>(std::move(executor), byte_limit)) {}

EventQueue::~EventQueue() { impl_->close(); }

bool EventQueue::push(std::string data) { return impl_->push(std::move(data)); }

void EventQueue::close() { impl_->close(); }

namespace {

// Marks the reader gone however its coroutine ends (also when it is
// destroyed at a suspension point because the client went away).
struct ReaderPresence {
  std::shared_ptr<EventQueue::Impl> queue;
  ~ReaderPresence() { queue->reader_left(); }
};

}  // namespace

asio::awaitable<void> serve_event_queue(EventStream& stream, std::shared_ptr<EventQueue> queue,
                                        std::chrono::milliseconds keep_alive) {
  const std::shared_ptr<EventQueue::Impl> impl = queue->impl();
  queue.reset();
  const ReaderPresence presence(impl);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + keep_alive;
  while (true) {
    EventQueue::Impl::Batch batch = impl->take();
    for (std::string& text : batch.texts) {
      if (!co_await stream.send(std::string(), std::move(text))) co_return;
    }
    if (!batch.texts.empty()) deadline = std::chrono::steady_clock::now() + keep_alive;
    if (batch.ended) co_return;
    timer.expires_at(deadline);
    auto woke = co_await (impl->bell.async_receive(kAsTuple) || timer.async_wait(kAsTuple));
    if (woke.index() == 1) {
      if (!co_await stream.send_comment()) co_return;
      deadline = std::chrono::steady_clock::now() + keep_alive;
    }
  }
}

}  // namespace vexa::server::net
