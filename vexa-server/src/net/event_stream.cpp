#include "vexa-server/src/net/event_stream.hpp"

#include <tuple>

#include "vexa-core/src/log.hpp"
#include "vexa-server/src/net/event_stream_session.hpp"
#include "vexa-server/src/net/http_write.hpp"

namespace vexa::server::net {

using namespace asio::experimental::awaitable_operators;

namespace {

// Field values cannot hold line breaks: they would end the field.
std::string single_line(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

class SocketEventStream final : public EventStream {
 public:
  SocketEventStream(Socket& socket, Watchdog& watchdog, EventStreamLimits limits, bool chunked)
      : socket_(socket), watchdog_(watchdog), limits_(limits), chunked_(chunked) {}

  asio::awaitable<bool> send(std::string event, std::string data, std::string id) override {
    return write(format_sse_event(event, data, id));
  }

  asio::awaitable<bool> send_comment() override { return write(":\n\n"); }

  // Ends the body: the last chunk of a chunked stream (a close-delimited
  // one ends with the close).
  asio::awaitable<void> finish() {
    if (!open_ || !chunked_) co_return;
    const auto last = http::make_chunk_last();
    watchdog_.arm(limits_.write_timeout);
    co_await asio::async_write(socket_, last, kAsTuple);
    watchdog_.disarm();
  }

 private:
  asio::awaitable<bool> write(std::string text) {
    if (!open_) co_return false;
    watchdog_.arm(limits_.write_timeout);
    error_code ec;
    if (chunked_) {
      const auto chunk = http::make_chunk(asio::buffer(text));
      std::tie(ec, std::ignore) = co_await asio::async_write(socket_, chunk, kAsTuple);
    } else {
      std::tie(ec, std::ignore) = co_await asio::async_write(socket_, asio::buffer(text), kAsTuple);
    }
    watchdog_.disarm();
    if (ec) open_ = false;
    co_return open_;
  }

  Socket& socket_;
  Watchdog& watchdog_;
  EventStreamLimits limits_;
  bool chunked_;
  bool open_ = true;
};

asio::awaitable<void> run_handler(EventStreamHandler handler, SocketEventStream& stream) {
  try {
    co_await handler(stream);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) core::log::warn("orvanta::http", "事件流处理出错：{}", e.what());
  } catch (const std::exception& e) {
    core::log::error("orvanta::http", "事件流处理出错：{}", e.what());
  }
}

// Ends when the client closes or the session cancels the stream's operations.
asio::awaitable<void> watch_client(Socket& socket, const bool& stop_requested) {
  char scratch[512];
  while (!stop_requested) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), kAsTuple);
    if (ec) break;
  }
}

}  // namespace

std::string format_sse_event(std::string_view event, std::string_view data, std::string_view id) {
  std::string out;
  if (!id.empty()) out += "id: " + single_line(id) + "\n";
  if (!event.empty()) out += "event: " + single_line(event) + "\n";
  while (true) {
    const auto nl = data.find('\n');
    auto line = data.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "data: ";
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + 1);
  }
  out += '\n';
  return out;
}

Response event_stream_response(EventStreamHandler handler) {
  Response res;
  res.status = 200;
  res.headers.add("content-type", "text/event-stream");
  res.headers.add("cache-control", "no-cache");
  res.on_event_stream = std::move(handler);
  return res;
}

asio::awaitable<void> serve_event_stream(Socket& socket, Watchdog& watchdog, EventStreamLimits limits, unsigned version,
                                         Response res, const bool& stop_requested) {
  // HTTP/1.0 knows no chunked coding: the body runs until the close.
  const bool chunked = version >= 11;
  http::response<http::empty_body> head{static_cast<http::status>(res.status), version};
  for (const auto& [name, value] : res.headers) head.insert(name, value);
  head.chunked(chunked);
  head.keep_alive(false);
  http::response_serializer<http::empty_body> serializer(head);
  auto [ec] = co_await async_write_serialized(socket, watchdog, limits.write_timeout, serializer, true, kAsTuple);
  if (ec || stop_requested) co_return;

  SocketEventStream events(socket, watchdog, limits, chunked);
  auto handler_done = run_handler(std::move(res.on_event_stream), events);
  auto client_gone = watch_client(socket, stop_requested);
  co_await (std::move(handler_done) || std::move(client_gone));
  co_await events.finish();
}

}  // namespace vexa::server::net
