#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/net/socket_addr.hpp"

namespace vexa::server::net {

// The limits that keep a stalled or flooding client cheap. Expiry closes the
// connection, with a 408 when the request in progress has no answer yet. The
// defaults are the production values; tests lower them.
struct HttpServerOptions {
  // A request must begin within this time of connecting or of the previous
  // answer (keep-alive idle).
  std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
  // Once its first byte is in, the whole head must arrive within this time.
  std::chrono::milliseconds head_complete_timeout{std::chrono::seconds(10)};
  // A request body may make no progress for this long.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
  // The whole body must arrive within body_min_time or, when longer, within
  // the time its length (declared, else the route's limit) takes at
  // body_min_rate bytes per second: a client that sends a byte now and then
  // cannot hold its connection for long.
  std::chrono::milliseconds body_min_time{std::chrono::seconds(30)};
  std::size_t body_min_rate = 16 * 1024;
  // And never longer than this, whatever the length: at the minimum rate a
  // 512 MiB package would hold its connection, a descriptor and a growing
  // temporary file for nine hours. Half an hour is what that package takes
  // at 300 KB/s, slower than any link a package upload or a push from a
  // peer server is sent over.
  std::chrono::milliseconds body_max_time{std::chrono::minutes(30)};
  // Bodies of spooling routes (BodyUse::kSpool) longer than the threshold
  // go to a BodyFile in `spool_dir` (the system's temporary folder when
  // empty), written on `blocking` when it names a pool.
  std::uint64_t spool_threshold = 1024 * 1024;
  std::filesystem::path spool_dir;
  core::BlockingPool blocking;
  // A write (an answer, a WebSocket message or handshake, an event) may make
  // no progress for this long.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  // A WebSocket that receives nothing for half this time gets a ping; one
  // that still receives nothing for the whole time is closed.
  std::chrono::milliseconds websocket_idle_timeout{std::chrono::seconds(30)};
  // Open connections. At the cap a new connection takes the place of an idle
  // keep-alive connection, else of the one that has waited longest for a
  // head or a body; when every connection is busy or streaming it is
  // accepted and closed at once, so the listen queue never stalls.
  std::size_t max_connections = 1024;
  // Open connections of one peer address other than loopback; more are
  // accepted and closed at once.
  std::size_t max_connections_per_peer = 64;
};

// The HTTP/1.1 listener with its connections: binds one TCP listener, serves
// each connection on its own strand of the I/O context, and stops
// gracefully. Thread-safe.
class HttpServer {
 public:
  // Binds and listens on `addr` (address reuse on, so that a port in
  // TIME_WAIT is taken but a port in use is not). Error: the system error.
  // `executor` must be an executor of an io_context (std::invalid_argument
  // otherwise, a programming fault).
  static core::Result<std::unique_ptr<HttpServer>> bind(asio::any_io_executor executor, const SocketAddr& addr,
                                                        HttpServerOptions options = {});
  ~HttpServer();

  // The bound address (with the real port when 0 was asked for).
  const SocketAddr& local_address() const;

  // Starts accepting; every request goes to `router`, which the connections
  // keep alive for as long as they run. Call once.
  void start(std::shared_ptr<const Router> router);

  // Stops accepting, closes idle connections, WebSockets and event streams,
  // lets requests in progress finish for at most `drain`, then closes what
  // is still open. Returns once every connection has ended, or shortly after
  // the forced close when a handler does not end.
  asio::awaitable<void> shutdown(std::chrono::milliseconds drain);

  std::size_t open_connections() const;

  // Computes the connection cap again from the descriptors the process
  // may open and those it holds besides its connections (files, databases,
  // the listener; see connection_cap()), never above
  // HttpServerOptions::max_connections. Call after opening descriptors that
  // stay open (the databases at start, a new history day file). Returns the
  // cap now in force. Any thread; it reads the process's descriptor table.
  std::size_t refresh_connection_cap();
  // refresh_connection_cap() as a callable for other parts of the process;
  // it does nothing once the server is gone.
  std::function<void()> connection_cap_refresher() const;

  struct Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexa::server::net
