#pragma once

// The asynchronous load client of the network benchmarks: many keep-alive
// connections spread over a few client threads, each sending one fixed
// request, reading its whole answer and sending the next, for a warm-up and
// then a measured window. Loopback only.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vexa-server/src/net/net.hpp"

namespace vexa::bench {

using Clock = std::chrono::steady_clock;
using server::error_code;
using server::tcp;

// Latencies in microseconds, one bucket per microsecond up to 100 ms.
struct Histogram {
  static constexpr std::size_t kBuckets = 100'000;
  std::vector<std::uint32_t> counts = std::vector<std::uint32_t>(kBuckets + 1);
  std::uint64_t total = 0;

  void add(Clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    ++counts[std::min<std::size_t>(static_cast<std::size_t>(us), kBuckets)];
    ++total;
  }
  void merge(const Histogram& other) {
    for (std::size_t i = 0; i <= kBuckets; ++i) counts[i] += other.counts[i];
    total += other.total;
  }
  double percentile(double p) const {
    const auto want = static_cast<std::uint64_t>(p * static_cast<double>(total));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i <= kBuckets; ++i) {
      seen += counts[i];
      if (seen > want) return static_cast<double>(i);
    }
    return static_cast<double>(kBuckets);
  }
};

// One keep-alive connection of the load client: a request, its whole
// answer, the next request; callbacks on the client thread's own context.
// `request` must outlive the connection.
class ClientConnection {
 public:
  ClientConnection(asio::io_context& io, std::uint16_t port, std::string_view request, const std::atomic<int>& phase,
                   Histogram& histogram)
      : socket_(io), request_(request), phase_(phase), histogram_(histogram) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket_.set_option(tcp::no_delay(true));
  }
  void start() { send(); }

 private:
  void send() {
    if (phase_.load(std::memory_order_relaxed) == 2) return;
    sent_at_ = Clock::now();
    used_ = 0;
    asio::async_write(socket_, asio::buffer(request_), [this](error_code ec, std::size_t) {
      if (!ec) receive();
    });
  }
  void receive() {
    if (used_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    socket_.async_read_some(asio::buffer(buffer_.data() + used_, buffer_.size() - used_),
                            [this](error_code ec, std::size_t n) {
                              if (ec) return;
                              used_ += n;
                              if (!complete()) return receive();
                              if (phase_.load(std::memory_order_relaxed) == 1) histogram_.add(Clock::now() - sent_at_);
                              send();
                            });
  }
  // True once the head and a body of its content-length have arrived.
  bool complete() const {
    const std::string_view got(buffer_.data(), used_);
    const auto end = got.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    const auto at = got.find("Content-Length: ");
    const std::size_t length = at == std::string_view::npos ? 0 : std::strtoul(got.data() + at + 16, nullptr, 10);
    return used_ >= end + 4 + length;
  }

  tcp::socket socket_;
  std::string_view request_;
  const std::atomic<int>& phase_;
  Histogram& histogram_;
  std::vector<char> buffer_ = std::vector<char>(4096);
  std::size_t used_ = 0;
  Clock::time_point sent_at_;
};

struct LoadResult {
  double requests_per_second = 0;
  double p50_us = 0, p99_us = 0;
  double allocations_per_request = 0;
};

struct LoadOptions {
  std::string request;  // the bytes of one whole request
  unsigned client_threads = 4;
  std::function<void()> on_client_thread;       // first thing on every client thread
  std::function<std::uint64_t()> allocations;   // a counter read around the window
};

// Drives `connections` connections for a warm-up and then a measured window.
inline LoadResult run_load(std::uint16_t port, int connections, std::chrono::milliseconds window,
                           const LoadOptions& options) {
  std::atomic<int> phase{0};  // 0 warm-up, 1 measured, 2 stopping
  std::vector<std::unique_ptr<Histogram>> histograms;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::unique_ptr<ClientConnection>> clients;
  for (unsigned t = 0; t < options.client_threads; ++t) {
    histograms.push_back(std::make_unique<Histogram>());
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  for (int c = 0; c < connections; ++c) {
    const auto t = static_cast<std::size_t>(c) % options.client_threads;
    clients.push_back(std::make_unique<ClientConnection>(*contexts[t], port, options.request, phase, *histograms[t]));
    clients.back()->start();
  }
  std::vector<std::thread> threads;
  for (auto& io : contexts) {
    threads.emplace_back([&io, &options] {
      if (options.on_client_thread) options.on_client_thread();
      io->run();
    });
  }
  const auto count = [&] { return options.allocations ? options.allocations() : 0; };
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto allocations_before = count();
  const auto start = Clock::now();
  phase = 1;
  std::this_thread::sleep_for(window);
  phase = 2;
  const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const auto allocations = count() - allocations_before;
  for (auto& io : contexts) io->stop();
  for (auto& t : threads) t.join();

  Histogram all;
  for (const auto& h : histograms) all.merge(*h);
  LoadResult r;
  r.requests_per_second = static_cast<double>(all.total) / elapsed;
  r.p50_us = all.percentile(0.50);
  r.p99_us = all.percentile(0.99);
  r.allocations_per_request = all.total ? static_cast<double>(allocations) / static_cast<double>(all.total) : 0;
  return r;
}

// The best of `rounds` runs of each server, the anchor's and ours
// alternating so that the machine's drift spreads over both.
struct SideBySide {
  LoadResult ours;
  LoadResult anchor;
};

inline SideBySide side_by_side(std::uint16_t anchor_port, std::uint16_t our_port, int connections,
                               std::chrono::milliseconds window, int rounds, const LoadOptions& options) {
  std::vector<LoadResult> ours, anchor;
  for (int round = 0; round < rounds; ++round) {
    anchor.push_back(run_load(anchor_port, connections, window, options));
    ours.push_back(run_load(our_port, connections, window, options));
  }
  const auto best = [](const std::vector<LoadResult>& runs) {
    return *std::max_element(runs.begin(), runs.end(), [](const LoadResult& a, const LoadResult& b) {
      return a.requests_per_second < b.requests_per_second;
    });
  };
  return SideBySide{best(ours), best(anchor)};
}

}  // namespace vexa::bench
