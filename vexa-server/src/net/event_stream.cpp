#include "vexa-server/src/net/event_stream.hpp"

#include "vexa-core/src/log.hpp"
#include "vexa-server/src/net/event_stream_session.hpp"

namespace vexa::server {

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

class ChunkedEventStream final : public EventStream {
 public:
  explicit ChunkedEventStream(beast::tcp_stream& stream) : stream_(stream) {}

  asio::awaitable<bool> send(std::string_view event, std::string_view data, std::string_view id) override {
    if (!open_) co_return false;
    const std::string text = format_sse_event(event, data, id);
    const auto chunk = http::make_chunk(asio::buffer(text));
    auto [ec, n] = co_await asio::async_write(stream_, chunk, kAsTuple);
    if (ec) open_ = false;
    co_return open_;
  }

  bool open() const { return open_; }

 private:
  beast::tcp_stream& stream_;
  bool open_ = true;
};

asio::awaitable<void> run_handler(EventStreamHandler handler, ChunkedEventStream& stream) {
  try {
    co_await handler(stream);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) core::log::warn("orvanta::http", "事件流处理出错：{}", e.what());
  } catch (const std::exception& e) {
    core::log::error("orvanta::http", "事件流处理出错：{}", e.what());
  }
}

// Ends when the client closes or the session cancels the stream's operations.
asio::awaitable<void> watch_client(beast::tcp_stream& stream, const bool& stop_requested) {
  char scratch[512];
  while (!stop_requested) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), kAsTuple);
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

asio::awaitable<void> serve_event_stream(beast::tcp_stream& stream, unsigned version, Response res,
                                         const bool& stop_requested) {
  http::response<http::empty_body> head{static_cast<http::status>(res.status), version};
  for (const auto& [name, value] : res.headers) head.insert(name, value);
  head.chunked(true);
  head.keep_alive(false);
  http::response_serializer<http::empty_body> serializer(head);
  auto [ec, n] = co_await http::async_write_header(stream, serializer, kAsTuple);
  if (ec || stop_requested) co_return;

  ChunkedEventStream events(stream);
  auto handler_done = run_handler(std::move(res.on_event_stream), events);
  auto client_gone = watch_client(stream, stop_requested);
  co_await (std::move(handler_done) || std::move(client_gone));
  if (events.open()) {
    const auto last = http::make_chunk_last();
    co_await asio::async_write(stream, last, kAsTuple);
  }
}

}  // namespace vexa::server
