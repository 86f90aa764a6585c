/*
 * Gives tests blocking HTTP and WebSocket calls built on asynchronous ones. Both clients keep a
 * private io_context, and their operations start one asynchronous call and pass it to drive(),
 * which runs the context until the call completes or the time-out closes the socket. A client
 * whose operation timed out therefore has no connection left, and its later reads and writes fail.
 * Bytes read past the end of one HTTP response stay in the client's buffer, which the later
 * reading methods use up first. TestServer supplies the other end, on a port the system picks.
 */
#include "vexa-server/tests/http_test_client.hpp"

#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vexa-server/src/net/net.hpp"

namespace vexa::server::testing {

namespace beast = net::beast;
namespace http = net::http;
namespace websocket = net::websocket;
using net::error_code;
using net::tcp;

namespace {

// Runs `io` until the started operations complete; on time-out closes the
// socket, lets the operations finish with an error, and returns false.
template <typename Close>
bool drive(asio::io_context& io, std::chrono::milliseconds timeout, Close close) {
  // A context that ran out of work stays stopped, and run_for() would then return at once without
  // running the new operation.
  io.restart();
  io.run_for(timeout);
  // Stopped means no work is left, so the completion handler has run. After a time-out the
  // operation is still pending and the context is not stopped.
  if (io.stopped()) return true;
  close();
  io.restart();
  // The handlers write to local variables of the calling method by reference, so they must have
  // run before this returns. Closing the socket makes them complete with an error, which lets
  // run() end.
  io.run();
  return false;
}

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Moves the body out of `res`, so the parser's message is used up afterwards. Fields are added one
// by one, so a repeated header is passed on once per occurrence.
ClientResponse convert(http::response<http::string_body>& res) {
  ClientResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.add(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  out.keep_alive = res.keep_alive();
  return out;
}

}  // namespace

struct HttpTestClient::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  // Holds what arrived beyond the last parsed response. A read that skipped it would lose the
  // start of the next answer.
  beast::flat_buffer buffer;
  std::chrono::milliseconds timeout;
  std::uint16_t port;
  bool connected = false;

  void close() {
    error_code ec;
    socket.close(ec);
  }

  // Reads one response, starting with bytes left in `buffer`. A time-out and a read error both
  // give nullopt.
  std::optional<ClientResponse> read(bool no_body) {
    http::response_parser<http::string_body> parser;
    // Beast limits response bodies by default, and a larger test download would end in an error.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // An answer to HEAD may announce a Content-Length without sending a body. Without the skip the
    // parser would wait for those bytes until the time-out.
    parser.skip(no_body);
    error_code ec;
    http::async_read(socket, buffer, parser, [&](error_code e, std::size_t) { ec = e; });
    if (!drive(io, timeout, [&] { close(); }) || ec) return std::nullopt;
    return convert(parser.get());
  }
};

// A failed connect does not throw. The first operation reports it through its own failure result.
HttpTestClient::HttpTestClient(std::uint16_t port, std::chrono::milliseconds timeout, int receive_buffer)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  impl_->port = port;
  error_code ec;
  impl_->socket.open(tcp::v4(), ec);
  // The option needs an open socket, hence the explicit open() above. It is set before connecting
  // so that it already applies when the connection is set up.
  if (receive_buffer > 0) impl_->socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
  impl_->socket.connect(loopback(port), ec);
  impl_->connected = !ec;
}

HttpTestClient::~HttpTestClient() = default;

std::optional<ClientResponse> HttpTestClient::request(const std::string& method, const std::string& target,
                                                      const std::vector<std::pair<std::string, std::string>>& headers,
                                                      std::string body) {
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  bool has_host = false;
  for (const auto& [n, v] : headers) {
    // insert() keeps repeated names as separate fields, so a test can send duplicate headers.
    req.insert(n, v);
    has_host = has_host || beast::iequals(n, "host");
  }
  if (!has_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(impl_->port));
  req.body() = std::move(body);
  // An empty POST or PUT goes out with Content-Length: 0. Other requests without a body skip this
  // step, and framing headers given by the test stay as they are.
  if (!req.body().empty() || method == "POST" || method == "PUT") req.prepare_payload();
  error_code ec;
  http::async_write(impl_->socket, req, [&](error_code e, std::size_t) { ec = e; });
  // A refusal may come before the body is taken: read the answer anyway.
  drive(impl_->io, impl_->timeout, [&] { impl_->close(); });
  return impl_->read(method == "HEAD");
}

std::optional<ClientResponse> HttpTestClient::raw(const std::string& bytes, bool no_body) {
  if (!send_raw(bytes)) return std::nullopt;
  return impl_->read(no_body);
}

bool HttpTestClient::send_raw(const std::string& bytes) {
  error_code ec;
  asio::async_write(impl_->socket, asio::buffer(bytes), [&](error_code e, std::size_t) { ec = e; });
  return drive(impl_->io, impl_->timeout, [&] { impl_->close(); }) && !ec;
}

// Returns everything read, including bytes after the marker. Those are not put back into the
// buffer, so a later read will not see them.
std::optional<std::string> HttpTestClient::read_until(const std::string& marker) {
  std::string got = beast::buffers_to_string(impl_->buffer.data());
  impl_->buffer.clear();
  char scratch[4096];
  // Searches the whole text after each read, so a marker split over two reads is found, such as
  // "\r\n" followed by "\r\n" for "\r\n\r\n".
  while (got.find(marker) == std::string::npos) {
    error_code ec;
    std::size_t n = 0;
    impl_->socket.async_read_some(asio::buffer(scratch), [&](error_code e, std::size_t k) {
      ec = e;
      n = k;
    });
    if (!drive(impl_->io, impl_->timeout, [&] { impl_->close(); }) || ec) return std::nullopt;
    got.append(scratch, n);
  }
  return got;
}

bool HttpTestClient::answer_waiting() {
  error_code ec;
  return impl_->buffer.size() > 0 || impl_->socket.available(ec) > 0;
}

// The time-out applies to each read, so arriving data starts it anew. Any read error ends the loop
// as closed, a reset as well as an orderly end.
bool HttpTestClient::wait_closed() {
  char scratch[1024];
  error_code ec;
  while (!ec) {
    impl_->socket.async_read_some(asio::buffer(scratch), [&](error_code e, std::size_t) { ec = e; });
    if (!drive(impl_->io, impl_->timeout, [&] { impl_->close(); })) return false;
  }
  return true;
}

// Buffered bytes count towards the total. The result can pass `count` by less than one piece: with
// count 10 and piece 4, three full reads give 12. `piece` must be above 0, as an empty read makes
// no progress.
std::size_t HttpTestClient::read_slowly(std::size_t count, std::size_t piece, std::chrono::milliseconds pause) {
  std::size_t total = impl_->buffer.size();
  impl_->buffer.clear();
  std::vector<char> scratch(piece);
  while (total < count) {
    error_code ec;
    std::size_t n = 0;
    impl_->socket.async_read_some(asio::buffer(scratch), [&](error_code e, std::size_t k) {
      ec = e;
      n = k;
    });
    if (!drive(impl_->io, impl_->timeout, [&] { impl_->close(); }) || ec) break;
    total += n;
    std::this_thread::sleep_for(pause);
  }
  return total;
}

TestServer::TestServer(net::Router router, net::HttpServerOptions options) {
  // Port 0 lets the system choose a free port, so servers of parallel tests do not collide. port()
  // tells which one it became.
  auto bound = net::HttpServer::bind(runtime_.executor(), net::SocketAddr::v4("127.0.0.1", 0), options);
  if (!bound) throw std::runtime_error(bound.error().full());
  server_ = std::move(*bound);
  server_->start(std::make_shared<const net::Router>(std::move(router)));
}

TestServer::~TestServer() {
  // The shutdown runs on the server's own runtime, so it has to finish while both still exist.
  runtime_.block_on(server_->shutdown(std::chrono::seconds(2)));
  server_.reset();
}

// Waits for exactly `count`, polling every 10 ms: with three connections open, waiting for two
// goes on until one closes.
bool TestServer::connections_reach(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (server_->open_connections() != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server_->open_connections() == count;
}

struct WebSocketTestClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  std::chrono::milliseconds timeout;
  int receive_buffer = 0;
  // Stays -1 until receive() meets a closing handshake.
  int close_code = -1;
  std::vector<std::string> pongs;

  void close_socket() {
    error_code ec;
    ws.next_layer().close(ec);
  }
};

WebSocketTestClient::WebSocketTestClient(std::chrono::milliseconds timeout, int receive_buffer)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  impl_->receive_buffer = receive_buffer;
  // Beast calls this while a read is running, so the pong for a ping() is recorded once receive()
  // reads it. The payload view is valid only during the call and is copied.
  impl_->ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) impl->pongs.emplace_back(payload);
  });
}

WebSocketTestClient::~WebSocketTestClient() = default;

int WebSocketTestClient::connect(std::uint16_t port, const std::string& target,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  error_code ec;
  if (impl_->receive_buffer > 0) {
    impl_->ws.next_layer().open(tcp::v4(), ec);
    if (!ec) impl_->ws.next_layer().set_option(asio::socket_base::receive_buffer_size(impl_->receive_buffer), ec);
  }
  impl_->ws.next_layer().connect(loopback(port), ec);
  if (ec) return 0;
  websocket::response_type res;
  // The stream keeps the decorator, so it holds its own copy of the headers. set() replaces a
  // field of the same name, so of repeated names the last one is sent.
  impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [n, v] : headers) req.set(n, v);
  }));
  impl_->ws.async_handshake(res, "127.0.0.1:" + std::to_string(port), target, [&](error_code e) { ec = e; });
  if (!drive(impl_->io, impl_->timeout, [&] { impl_->close_socket(); })) return 0;
  // A declined upgrade also completes with an error but still fills `res`, so a 403 from the
  // server comes back as 403.
  return static_cast<int>(res.result_int());
}

bool WebSocketTestClient::send(const std::string& text) {
  error_code ec;
  impl_->ws.text(true);
  impl_->ws.async_write(asio::buffer(text), [&](error_code e, std::size_t) { ec = e; });
  return drive(impl_->io, impl_->timeout, [&] { impl_->close_socket(); }) && !ec;
}

std::optional<std::string> WebSocketTestClient::receive() {
  error_code ec;
  // async_read appends to the buffer, so the previous message has to go first.
  impl_->buffer.clear();
  impl_->ws.async_read(impl_->buffer, [&](error_code e, std::size_t) { ec = e; });
  if (!drive(impl_->io, impl_->timeout, [&] { impl_->close_socket(); })) return std::nullopt;
  if (ec) {
    // Only a closing handshake carries a code. A connection that just drops leaves close_code()
    // unchanged.
    if (ec == websocket::error::closed) impl_->close_code = impl_->ws.reason().code;
    return std::nullopt;
  }
  return beast::buffers_to_string(impl_->buffer.data());
}

bool WebSocketTestClient::close() {
  error_code ec;
  // Sends the close frame and waits for the server's, dropping messages that arrive in between.
  // close_code() is not updated here.
  impl_->ws.async_close(websocket::close_code::normal, [&](error_code e) { ec = e; });
  return drive(impl_->io, impl_->timeout, [&] { impl_->close_socket(); }) && !ec;
}

int WebSocketTestClient::close_code() const { return impl_->close_code; }

bool WebSocketTestClient::ping(const std::string& payload) {
  error_code ec;
  // Succeeds once the ping is written, without waiting for the pong. The payload ends at its first
  // NUL and may have at most 125 bytes, the limit for control frames.
  impl_->ws.async_ping(websocket::ping_data(payload.c_str()), [&](error_code e) { ec = e; });
  return drive(impl_->io, impl_->timeout, [&] { impl_->close_socket(); }) && !ec;
}

std::vector<std::string> WebSocketTestClient::pongs() const { return impl_->pongs; }

}  // namespace vexa::server::testing
