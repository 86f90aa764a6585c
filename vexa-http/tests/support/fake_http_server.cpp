/*
 * Runs a scripted HTTP server on a loopback port for tests. One background thread runs the
 * io_context, where an accept loop starts a coroutine for each connection; that coroutine reads a
 * request, records it, looks up the handler for its path and writes the answer. Test threads add
 * handlers and read the records while the server runs, so routes, seen requests and the connection
 * count share one mutex. Handlers run on the server thread, outside that mutex.
 */
#include "vexa-http/tests/fake_http_server.hpp"

#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::testing {

namespace {

namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
// Makes an awaited operation return its error code in a tuple instead of throwing, so a client
// that hangs up ends its session through an ordinary check.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Coroutines here name every value before a co_await uses it (see async.hpp).
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  // With no delay set, the coroutine goes on at once without a timer. A real delay suspends only
  // this connection; others keep being served on the same thread.
  if (d.count() <= 0) co_return;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, d);
  co_await timer.async_wait(kAsTuple);
}

// `text` must stay alive until the write ends.
asio::awaitable<bool> write_text(tcp::socket& socket, std::string_view text) {
  const auto buffer = asio::buffer(text);
  auto [ec, n] = co_await asio::async_write(socket, buffer, kAsTuple);
  co_return !ec;
}

// Chunks win over `body` when both are set. A HEAD answer with a three-byte body still announces
// "Content-Length: 3", while one with an empty body gets no length header at all.
std::string head_text(const FakeAnswer& a, bool head_only) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", a.status,
                                std::string_view(http::obsolete_reason(static_cast<http::status>(a.status))));
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  if (!a.chunks.empty()) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (!head_only || a.body.size() > 0) {
    out += fmt::format("Content-Length: {}\r\n", a.body.size());
  }
  return out + "\r\n";
}

// False when the connection must not be used again.
asio::awaitable<bool> write_answer(tcp::socket& socket, const FakeAnswer& a, bool head_only) {
  co_await pause(a.head_delay);
  // Raw text replaces the whole answer, head included, and ends the connection, since nothing
  // guarantees that it frames a complete HTTP message. Only `head_delay` applies to it.
  if (!a.raw.empty()) {
    const std::string_view raw = a.raw;
    co_await write_text(socket, raw);
    co_return false;
  }
  const std::string head = head_text(a, head_only);
  const std::string_view head_view = head;
  const bool head_sent = co_await write_text(socket, head_view);
  if (!head_sent) co_return false;
  co_await pause(a.body_delay);
  if (head_only) co_return true;
  if (a.chunks.empty()) {
    const std::string_view body = a.body;
    const bool sent = co_await write_text(socket, body);
    co_return sent;
  }
  // Each chunk goes out as its size in hex, a line break, the data and another line break: 26
  // bytes give the size line "1a". A chunk must not be empty, because size 0 is the end marker of
  // the body. `chunk_delay` falls between chunks, not before the first.
  for (std::size_t i = 0; i < a.chunks.size(); ++i) {
    if (i > 0) co_await pause(a.chunk_delay);
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", a.chunks[i].size(), a.chunks[i]);
    const std::string_view piece = chunk;
    const bool sent = co_await write_text(socket, piece);
    if (!sent) co_return false;
  }
  // Leaves out the closing zero chunk and drops the connection, so the client sees a chunked body
  // that ends too early.
  if (a.cut_off) co_return false;
  const std::string_view last = "0\r\n\r\n";
  const bool sent = co_await write_text(socket, last);
  co_return sent;
}

FakeRequest to_fake(const http::request<http::string_body>& r) {
  FakeRequest out;
  out.method = std::string(r.method_string());
  out.target = std::string(r.target());
  // Without a '?', find gives npos and substr keeps the whole target; "/a?x=1" becomes "/a".
  // Routes and counts match on this path, while `target` keeps the query.
  out.path = out.target.substr(0, out.target.find('?'));
  for (const auto& field : r) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = r.body();
  return out;
}

}  // namespace

// Names compare without regard to ASCII case; of repeated headers the first one received is
// returned.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (core::iequals_ascii(n, name)) return v;
  }
  return std::nullopt;
}

// State shared by the server thread and the test threads. `io` is declared before `acceptor`,
// which is built from it and must be destroyed first.
struct FakeHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  // Guarded by `mutex`.
  mutable std::mutex mutex;
  std::map<std::string, FakeHandler, std::less<>> routes;
  std::vector<FakeRequest> seen;
  std::size_t accepted = 0;

  FakeAnswer answer_for(const FakeRequest& request) {
    FakeHandler handler;
    {
      // The handler is copied under the lock and called after its release, so it may itself call
      // on() or count(), which take the same non-recursive mutex. The request is recorded before
      // the lookup, so requests that end in 404 are counted too.
      std::lock_guard lock(mutex);
      seen.push_back(request);
      if (const auto it = routes.find(request.path); it != routes.end()) handler = it->second;
    }
    if (!handler) return FakeAnswer{.status = 404, .body = "no script for " + request.path};
    return handler(request);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // The buffer outlives each request because a read may take in bytes of the next one; the
    // request object is new each time, so no header or body carries over.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      auto [ec, n] = co_await http::async_read(socket, buffer, request, kAsTuple);
      if (ec) co_return;
      const FakeAnswer answer = answer_for(to_fake(request));
      const bool written = co_await write_answer(socket, answer, request.method() == http::verb::head);
      if (!written || !request.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAsTuple);
      if (ec) co_return;
      {
        std::lock_guard lock(mutex);
        ++accepted;
      }
      // An answer goes out in several writes (head, then body): without this,
      // the second request on a kept connection waits for the client's
      // delayed acknowledgement (about 40 ms) before its body leaves.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = serve(std::move(socket));
      asio::co_spawn(io, std::move(session), asio::detached);
    }
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  auto accepting = impl_->accept_loop();
  // The accept loop is queued before the thread starts; run() would return at once if the context
  // had no work.
  asio::co_spawn(impl_->io, std::move(accepting), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeHttpServer::~FakeHttpServer() {
  // stop() makes run() return without waiting for open sessions or pending delays. The join must
  // follow before `impl_` goes away, because the thread works on it.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port(), path);
}

void FakeHttpServer::on(std::string path, FakeAnswer answer) {
  on(std::move(path), [answer = std::move(answer)](const FakeRequest&) { return answer; });
}

// A second call for the same path replaces the first handler. The path must be given without a
// query, since the lookup uses the part before '?'.
void FakeHttpServer::on(std::string path, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::move(path)] = std::move(handler);
}

std::size_t FakeHttpServer::count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::ranges::count_if(impl_->seen, [path](const FakeRequest& r) { return r.path == path; }));
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::size_t FakeHttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

// The acceptor closes on return, so nothing listens on the port and a connection to it should be
// refused. The port is not reserved afterwards.
std::uint16_t unused_loopback_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace vexa::testing
