#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/event_stream.hpp"

namespace vexa::server::net {

// A bounded queue of event texts from producers on any thread toward one
// event stream. Producers never wait: while the reader keeps up the queue
// stays short; when a text would take the queued ones past the byte limit
// the queue overflows, drops them and every later one, and the stream that
// serves it ends (a reader that stalls costs at most the limit and one
// event; a lone event is taken whatever its size). Once the reader has gone
// every push is dropped at once. Thread-safe.
class EventQueue {
 public:
  // `executor` runs the reader's wake-ups; it must outlive the queue.
  EventQueue(asio::any_io_executor executor, std::size_t byte_limit);
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Queues one event's data; false when it was dropped.
  bool push(std::string data);
  // No more events: the stream ends once the queued ones are written.
  void close();

  // What the stream's reader does; serve_event_queue() is its one user.
  struct Impl;
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Serves `queue` on `stream` from the stream's handler: each text as one
// data event in arrival order, and the ":" comment after `keep_alive`
// without an event (the timer restarts after every event and comment).
// Returns when the queue is closed and drained, when it overflowed, or when
// a write fails; from then on pushes are dropped.
asio::awaitable<void> serve_event_queue(EventStream& stream, std::shared_ptr<EventQueue> queue,
                                        std::chrono::milliseconds keep_alive);

}  // namespace vexa::server::net
