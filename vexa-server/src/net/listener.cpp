#include "vexa-server/src/net/http_server.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "vexa-core/src/log.hpp"
#include "vexa-server/src/net/http_session.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-server/src/net/shutdown.hpp"

namespace vexa::server {

namespace {

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
constexpr auto kAfterForceWait = std::chrono::milliseconds(200);

// Owns the session for as long as it runs.
asio::awaitable<void> run_session(std::shared_ptr<HttpSession> session) { co_await session->run(); }

SocketAddr to_socket_addr(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  if (addr.is_v6()) return SocketAddr{asio::ip::address_v6(addr.to_v6().to_bytes()).to_string(), ep.port(), true};
  return SocketAddr{addr.to_string(), ep.port(), false};
}

}  // namespace

struct HttpServer::Impl {
  explicit Impl(asio::any_io_executor ex)
      : executor(std::move(ex)), acceptor(asio::make_strand(executor)), connections(std::make_shared<ConnectionSet>()) {}

  // Static, with the owner as a parameter: the loop keeps the listener alive.
  static asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self, std::shared_ptr<const Router> router) {
    auto& acceptor = self->acceptor;
    const auto& executor = self->executor;
    const auto& connections = self->connections;
    asio::steady_timer pause(acceptor.get_executor());
    while (acceptor.is_open()) {
      const asio::any_io_executor strand = asio::make_strand(executor);
      auto [ec, socket] = co_await acceptor.async_accept(strand, kAsTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
        // Out of descriptors and the like: wait instead of spinning.
        core::log::warn("orvanta::http", "接受连接失败：{}", ec.message());
        pause.expires_after(kAcceptRetryDelay);
        co_await pause.async_wait(kAsTuple);
        continue;
      }
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      const auto session_executor = socket.get_executor();
      auto session = std::make_shared<HttpSession>(std::move(socket), router, connections);
      asio::co_spawn(session_executor, run_session(std::move(session)), asio::detached);
    }
  }

  // Constant after construction.
  asio::any_io_executor executor;
  SocketAddr local;

  tcp::acceptor acceptor;  // on its own strand
  std::shared_ptr<ConnectionSet> connections;
};

core::Result<std::unique_ptr<HttpServer>> HttpServer::bind(asio::any_io_executor executor, const SocketAddr& addr) {
  auto impl = std::make_shared<Impl>(std::move(executor));
  error_code ec;
  const auto ip = asio::ip::make_address(addr.ip, ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  const tcp::endpoint endpoint(ip, addr.port);
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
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
  asio::co_spawn(impl_->acceptor.get_executor(), Impl::accept_loop(impl_, std::move(router)), asio::detached);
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

}  // namespace vexa::server
