#include "vexa-server/src/net/http_server.hpp"

#include <fcntl.h>

#include <stdexcept>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-server/src/net/descriptor_limit.hpp"
#include "vexa-server/src/net/http_session.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/shutdown.hpp"

namespace vexa::server::net {

namespace {

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
constexpr auto kAfterForceWait = std::chrono::milliseconds(200);

SocketAddr to_socket_addr(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  if (addr.is_v6()) return SocketAddr{asio::ip::address_v6(addr.to_v6().to_bytes()).to_string(), ep.port(), true};
  return SocketAddr{addr.to_string(), ep.port(), false};
}

// Asio opens and accepts sockets without close-on-exec; a program started
// while the server runs must get none of them (a launched desktop program
// that kept the listening socket held the port after the server stopped).
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

asio::io_context::executor_type io_executor_of(const asio::any_io_executor& executor) {
  if (const auto* io = executor.target<asio::io_context::executor_type>()) return *io;
  throw std::invalid_argument("the HTTP server needs an executor of an io_context");
}

// A run of failed accepts (out of descriptors, for example) is logged once,
// when it ends, with its length: a failing accept is retried every 100 ms and
// must not write a line each time.
class AcceptFailures {
 public:
  void failed(const error_code& ec) {
    ++count_;
    last_ = ec.message();
  }
  void ended() {
    if (count_ == 0) return;
    core::log::warn("orvanta::http", "接受连接失败：{}（连续 {} 次）", last_, count_);
    count_ = 0;
  }

 private:
  std::size_t count_ = 0;
  std::string last_;
};

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::any_io_executor ex, HttpServerOptions opts)
      : executor(std::move(ex)),
        io_executor(io_executor_of(executor)),
        options(opts),
        acceptor(asio::make_strand(executor)),
        connections(std::make_shared<ConnectionSet>()),
        table(std::make_shared<ConnectionTable>(
            ConnectionTable::Limits{options.max_connections, options.max_connections_per_peer})) {}

  // Static, with the owner as a parameter: the loop keeps the listener alive.
  static asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self, std::shared_ptr<const Router> router) {
    auto& acceptor = self->acceptor;
    asio::steady_timer pause(acceptor.get_executor());
    AcceptFailures failures;
    while (acceptor.is_open()) {
      Strand strand(self->io_executor);
      auto [ec, socket] = co_await acceptor.async_accept(strand, kAsTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
        failures.failed(ec);
        // Out of descriptors: the spare one lets the oldest waiting client be
        // accepted and closed, so that it is told instead of left waiting.
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
          self->spare.shed_one(acceptor.native_handle());
        }
        pause.expires_after(kAcceptRetryDelay);
        co_await pause.async_wait(kAsTuple);
        continue;
      }
      failures.ended();
      self->serve(std::move(socket), router);
    }
    failures.ended();
  }

  void serve(Socket socket, const std::shared_ptr<const Router>& router) {
    close_on_exec(socket.native_handle());
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto strand = socket.get_executor();
    auto session = std::make_shared<HttpSession>(std::move(socket), router, connections, options);
    // Admitted here rather than when the session starts, so that a burst of
    // accepts cannot pass the cap before the sessions run. A refused session
    // is dropped unstarted, which closes its socket.
    if (!admit(*session)) return;
    asio::co_spawn(strand, run_session(std::move(session), shared_from_this()), core::logged_detached("连接处理"));
  }

  bool admit(HttpSession& session) {
    const auto& peer = session.peer_ip();
    auto evict = [weak = session.weak_from_this()] {
      if (auto victim = weak.lock()) victim->evict();
    };
    const auto id = table->admit(peer, net::is_loopback_ip(peer), std::move(evict));
    if (!id) return false;
    session.attach(std::make_unique<ConnectionSlot>(table, *id));
    return true;
  }

  std::size_t refresh_cap() {
    // Each admitted connection holds one socket; everything else open is
    // held for good or for a while.
    const std::uint64_t open = open_descriptors();
    const std::uint64_t admitted = table->size();
    const std::uint64_t held = open > admitted ? open - admitted : 0;
    const std::size_t cap = connection_cap(options.max_connections, descriptor_limit(), held);
    table->set_max_connections(cap);
    return cap;
  }

  // Owns the session, and keeps the listener's state alive, for as long as
  // the session runs.
  static asio::awaitable<void> run_session(std::shared_ptr<HttpSession> session,
                                           [[maybe_unused]] std::shared_ptr<Impl> self) {
    co_await session->run();
  }

  // Constant after construction.
  asio::any_io_executor executor;
  asio::io_context::executor_type io_executor;
  HttpServerOptions options;
  SocketAddr local;

  tcp::acceptor acceptor;  // on its own strand
  std::shared_ptr<ConnectionSet> connections;
  std::shared_ptr<ConnectionTable> table;
  SpareDescriptor spare;  // acceptor strand only
};

core::Result<std::unique_ptr<HttpServer>> HttpServer::bind(asio::any_io_executor executor, const SocketAddr& addr,
                                                           HttpServerOptions options) {
  auto impl = std::make_shared<Impl>(std::move(executor), options);
  error_code ec;
  const auto ip = asio::ip::make_address(addr.ip, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  const tcp::endpoint endpoint(ip, addr.port);
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) close_on_exec(acceptor.native_handle());
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = acceptor.local_endpoint(ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  impl->local = to_socket_addr(bound);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() {
  // A server that never started (or already stopped) still owns its socket.
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    error_code ec;
    impl->acceptor.close(ec);
  });
}

const SocketAddr& HttpServer::local_address() const { return impl_->local; }

void HttpServer::start(std::shared_ptr<const Router> router) {
  asio::co_spawn(impl_->acceptor.get_executor(), Impl::accept_loop(impl_, std::move(router)),
                 core::logged_detached("接受连接循环"));
}

asio::awaitable<void> HttpServer::shutdown(std::chrono::milliseconds drain) {
  auto impl = impl_;
  auto on_acceptor = asio::bind_executor(impl->acceptor.get_executor(), asio::use_awaitable);
  co_await asio::post(on_acceptor);
  error_code ec;
  impl->acceptor.close(ec);
  auto back = asio::bind_executor(impl->executor, asio::use_awaitable);
  co_await asio::post(back);

  impl->connections->stop_all(StopMode::kGraceful);
  const bool drained = co_await wait_until_empty(*impl->connections, drain);
  if (drained) co_return;
  core::log::warn("orvanta::http", "仍有 {} 个连接未结束，强制关闭", impl->connections->size());
  impl->connections->stop_all(StopMode::kForce);
  co_await wait_until_empty(*impl->connections, std::chrono::duration_cast<std::chrono::milliseconds>(kAfterForceWait));
}

std::size_t HttpServer::open_connections() const { return impl_->connections->size(); }

std::size_t HttpServer::refresh_connection_cap() { return impl_->refresh_cap(); }

std::function<void()> HttpServer::connection_cap_refresher() const {
  return [weak = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = weak.lock()) impl->refresh_cap();
  };
}

}  // namespace vexa::server::net
