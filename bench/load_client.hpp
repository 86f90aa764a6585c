#pragma once

// The asynchronous load client of the network benchmarks: keep-alive
// connections on a few client threads of their own, each sending a GET,
// reading its whole answer and sending the next, with the latency of every
// answer of the measured window in a histogram. The client's own work per
// answer is a copy of the bytes into a buffer it reuses and one look at the
// head, so that it costs little beside the servers it measures.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

#include "vexa-server/src/net/net.hpp"

namespace vexa::bench {

using LoadClock = std::chrono::steady_clock;

// Latencies in microseconds, every one kept.
struct Histogram {
  std::vector<std::uint32_t> samples;
  std::uint64_t total = 0;

  void add(LoadClock::duration d) {
    samples.push_back(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
    ++total;
  }
  void merge(const Histogram& other) {
    samples.insert(samples.end(), other.samples.begin(), other.samples.end());
    total += other.total;
  }
  // Sorts the samples first.
  double percentile(double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())));
    return static_cast<double>(samples[at]);
  }
};

// One keep-alive connection of the load client: a request, its whole
// answer, the next request; callbacks on the client thread's own context.
class LoadConnection {
 public:
  // `request`: the bytes of one whole request.
  LoadConnection(asio::io_context& io, std::uint16_t port, std::string request, const std::atomic<int>& phase,
                 Histogram& histogram, bool keep_body = false)
      : keep_body_(keep_body),
        socket_(io),
        request_(std::move(request)),
        phase_(phase),
        histogram_(histogram),
        buffer_(64 * 1024, '\0') {
    socket_.connect(server::net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket_.set_option(server::net::tcp::no_delay(true));
  }
  void start() { send(); }
  // The body of the last complete answer, when kept.
  std::string_view last_body() const { return last_body_; }

 private:
  void send() {
    if (phase_.load(std::memory_order_relaxed) == 2) return;
    sent_at_ = LoadClock::now();
    used_ = 0;
    expected_ = 0;
    asio::async_write(socket_, asio::buffer(request_), [this](server::net::error_code ec, std::size_t) {
      if (!ec) receive();
    });
  }
  void receive() {
    if (buffer_.size() - used_ < 16 * 1024) buffer_.resize(buffer_.size() * 2);
    socket_.async_read_some(asio::buffer(buffer_.data() + used_, buffer_.size() - used_),
                            [this](server::net::error_code ec, std::size_t n) {
                              if (ec) return;
                              used_ += n;
                              if (!complete()) return receive();
                              if (phase_.load(std::memory_order_relaxed) == 1) {
                                histogram_.add(LoadClock::now() - sent_at_);
                              }
                              if (keep_body_) last_body_.assign(buffer_.data() + head_, used_ - head_);
                              send();
                            });
  }
  // True once the head and a body of its content-length have arrived; the
  // head is read once per answer.
  bool complete() {
    if (expected_ == 0) {
      const std::string_view got(buffer_.data(), used_);
      const auto end = got.find("\r\n\r\n");
      if (end == std::string_view::npos) return false;
      std::string head(got.substr(0, end));
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      const auto at = head.find("content-length:");
      const std::size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10);
      head_ = end + 4;
      expected_ = head_ + length;
    }
    return used_ >= expected_;
  }

  bool keep_body_;
  server::net::tcp::socket socket_;
  std::string request_;
  const std::atomic<int>& phase_;
  Histogram& histogram_;
  std::string buffer_;
  std::size_t used_ = 0;
  std::size_t head_ = 0;
  std::size_t expected_ = 0;
  std::string last_body_;
  LoadClock::time_point sent_at_;
};

struct LoadResult {
  double requests_per_second = 0;
  double p50_us = 0, p99_us = 0;
  std::uint64_t requests = 0;
  std::uint64_t counted = 0;  // the growth of options.count over the window
  // CPU time (user and system) of the process's threads other than the
  // client's over the window: the server under load, when the process runs
  // one server at a time.
  double cpu_seconds = 0;
  std::string body;  // the last answer's, when asked for
};

struct LoadOptions {
  // A GET of `target`, unless `request` gives the whole request's bytes.
  std::string target = "/";
  std::string request;
  int connections = 1;
  unsigned threads = 1;
  std::chrono::milliseconds warm_up{300};
  std::chrono::milliseconds window{1500};
  bool keep_body = false;
  // Runs first on every client thread (to mark it, for instance).
  std::function<void()> on_client_thread;
  // A counter read at the start and the end of the measured window.
  std::function<std::uint64_t()> count;
};

// Drives the connections for the warm-up and then the measured window.
inline LoadResult run_load(std::uint16_t port, const LoadOptions& options) {
  std::atomic<int> phase{0};  // 0 warm-up, 1 measured, 2 stopping
  std::vector<std::unique_ptr<Histogram>> histograms;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::unique_ptr<LoadConnection>> clients;
  const unsigned threads = std::max(1u, options.threads);
  for (unsigned t = 0; t < threads; ++t) {
    histograms.push_back(std::make_unique<Histogram>());
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  for (int c = 0; c < options.connections; ++c) {
    const auto t = static_cast<std::size_t>(c) % threads;
    std::string request =
        options.request.empty() ? "GET " + options.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : options.request;
    clients.push_back(std::make_unique<LoadConnection>(*contexts[t], port, std::move(request), phase, *histograms[t],
                                                       options.keep_body));
    clients.back()->start();
  }
  std::vector<std::thread> running;
  for (auto& io : contexts) {
    running.emplace_back([&io, &options] {
      if (options.on_client_thread) options.on_client_thread();
      io->run();
    });
  }
  // The process's CPU time less the client threads'.
  const auto others_cpu = [&running] {
    const auto seconds = [](clockid_t clock) {
      timespec ts{};
      clock_gettime(clock, &ts);
      return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    };
    double total = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (auto& t : running) {
      clockid_t clock;
      if (pthread_getcpuclockid(t.native_handle(), &clock) == 0) total -= seconds(clock);
    }
    return total;
  };
  std::this_thread::sleep_for(options.warm_up);
  const std::uint64_t count_before = options.count ? options.count() : 0;
  const double cpu_before = others_cpu();
  const auto start = LoadClock::now();
  phase = 1;
  std::this_thread::sleep_for(options.window);
  phase = 2;
  const auto elapsed = std::chrono::duration<double>(LoadClock::now() - start).count();
  const double cpu_after = others_cpu();
  const std::uint64_t count_after = options.count ? options.count() : 0;
  for (auto& io : contexts) io->stop();
  for (auto& t : running) t.join();

  Histogram all;
  for (const auto& h : histograms) all.merge(*h);
  LoadResult r;
  r.requests = all.total;
  r.counted = count_after - count_before;
  r.cpu_seconds = cpu_after - cpu_before;
  r.requests_per_second = static_cast<double>(all.total) / elapsed;
  r.p50_us = all.percentile(0.50);
  r.p99_us = all.percentile(0.99);
  if (options.keep_body && !clients.empty()) r.body = std::string(clients.front()->last_body());
  return r;
}

// The middle value of `values` (the mean of the two middle ones for an even
// count); 0 when there are none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// `rounds` runs of each server, the anchor's and ours alternating so that the
// machine's drift spreads over both; the pair of the round whose ratio of
// requests/s is the median (the upper middle one for an even count).
struct SideBySide {
  LoadResult ours;
  LoadResult anchor;
};

// Our requests/s over the anchor's in one round; 0 when the anchor answered none.
inline double rps_ratio(const SideBySide& r) {
  return r.anchor.requests_per_second > 0 ? r.ours.requests_per_second / r.anchor.requests_per_second : 0.0;
}

// Every round of side_by_side(), sorted by the ratio of requests/s (ours
// over the anchor's), lowest first.
inline std::vector<SideBySide> rounds_side_by_side(std::uint16_t anchor_port, std::uint16_t our_port, int rounds,
                                                   const LoadOptions& options) {
  std::vector<SideBySide> runs;
  for (int round = 0; round < rounds; ++round) {
    SideBySide run;
    run.anchor = run_load(anchor_port, options);
    run.ours = run_load(our_port, options);
    runs.push_back(std::move(run));
  }
  std::sort(runs.begin(), runs.end(),
            [](const SideBySide& a, const SideBySide& b) { return rps_ratio(a) < rps_ratio(b); });
  return runs;
}

inline SideBySide side_by_side(std::uint16_t anchor_port, std::uint16_t our_port, int rounds,
                               const LoadOptions& options) {
  std::vector<SideBySide> runs = rounds_side_by_side(anchor_port, our_port, rounds, options);
  return runs[runs.size() / 2];
}

}  // namespace vexa::bench
