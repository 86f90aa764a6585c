#include "vexa-server/src/net/shutdown.hpp"

#include <csignal>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "vexa-core/src/log.hpp"
#include "vexa-server/src/net/net.hpp"

namespace vexa::server::net {

namespace {

using Waiter = core::ConcurrentChannel<void(error_code)>;

}  // namespace

struct ShutdownTrigger::State {
  std::mutex mutex;
  bool fired = false;  // guarded by mutex
  // Weak: a waiter whose runtime has gone must not be touched.
  std::vector<std::weak_ptr<Waiter>> waiters;  // guarded by mutex
};

namespace {

asio::awaitable<void> wait_fired(std::shared_ptr<ShutdownTrigger::State> state) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, 1);
  {
    std::lock_guard lock(state->mutex);
    if (state->fired) co_return;
    state->waiters.push_back(waiter);
  }
  co_await waiter->async_receive(kAsTuple);
}

}  // namespace

namespace {

asio::awaitable<void> wait_signal(std::shared_ptr<asio::signal_set> signals, bool installed) {
  if (installed) co_await signals->async_wait(kAsTuple);
  core::log::info("orvanta", "收到退出信号，正在停止");
}

}  // namespace

ShutdownSignal shutdown_signal(asio::any_io_executor executor) {
  auto signals = std::make_shared<asio::signal_set>(executor);
  error_code ec;
  signals->add(SIGINT, ec);
  if (!ec) signals->add(SIGTERM, ec);
  const bool installed = !ec;
  return [signals, installed] { return wait_signal(signals, installed); };
}

ShutdownTrigger::ShutdownTrigger() : state_(std::make_shared<State>()) {}

void ShutdownTrigger::fire() {
  std::vector<std::weak_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    state_->fired = true;
    waiters.swap(state_->waiters);
  }
  for (auto& w : waiters) {
    if (auto waiter = w.lock()) waiter->try_send(error_code{});
  }
}

ShutdownSignal ShutdownTrigger::signal() const {
  return [state = state_] { return wait_fired(state); };
}

std::uint64_t ConnectionSet::add(Stopper stop) {
  std::uint64_t id;
  bool stopping;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    connections_.emplace(id, stop);
    stopping = stopping_;
  }
  if (stopping) stop(StopMode::kGraceful);
  return id;
}

void ConnectionSet::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  connections_.erase(id);
}

void ConnectionSet::stop_all(StopMode mode) {
  std::vector<Stopper> stoppers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [id, s] : connections_) stoppers.push_back(s);
  }
  for (auto& s : stoppers) s(mode);
}

std::size_t ConnectionSet::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

asio::awaitable<bool> wait_until_empty(const ConnectionSet& connections, std::chrono::milliseconds limit) {
  // Polling keeps the connection set free of any executor; it runs only
  // while the server stops.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (connections.size() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(kAsTuple);
  }
  co_return true;
}

}  // namespace vexa::server::net
