// The MCP conversation with a plug-in program, each figure beside its floor
// measured in the same run: a child `cat` over the same kind of pipes, which
// echoes the same bytes back (the least any line protocol over pipes costs).
// - request round trips of tools/call "echo" to the test plug-in program
//   through a warm session (host::request: the line written, the answer read,
//   trimmed and parsed), p50 and p99 of 2,000 calls and calls per second,
//   beside writing the same request lines to `cat` and reading them back;
// - a tools/call whose result holds 1 MiB of text, through host::request and
//   host::result_text, beside moving a 1 MiB line through `cat`;
// - an answer line of 4 MiB (the longest a session accepts), beside moving a
//   4 MiB line through `cat`.
// Each benchmark runs five times by default, interleaved with the others;
// the summary gives the median of the five runs and their range.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/run_figures.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/program_run.hpp"
#include "vexa-plugins/src/result_text.hpp"
#include "vexa-plugins/src/session.hpp"

namespace {

using vexa::bench::median;
using vexa::bench::percentile;
using vexa::bench::runs;
using vexa::bench::spread;
namespace asio = boost::asio;
namespace core = vexa::core;
namespace host = vexa::plugins::host;
namespace json = core::json;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

constexpr int kRoundTrips = 2000;
constexpr int kLargeCalls = 10;
const std::filesystem::path kProgram = VEXA_TEST_PLUGIN_BIN;

double since_us(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// Records p50, p99 and calls per second of one run's round trips.
void record(const std::string& name, const std::vector<double>& us, double total_us, benchmark::State& state) {
  runs()[name + " p50"].push_back(percentile(us, 0.5));
  runs()[name + " p99"].push_back(percentile(us, 0.99));
  runs()[name + " calls/s"].push_back(static_cast<double>(us.size()) / (total_us / 1e6));
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}

core::StartOptions without_errors() {
  core::StartOptions options;
  options.errors = core::StreamMode::kNull;
  return options;
}

json::Value call_params(const char* tool, json::Value arguments) {
  json::Object params;
  params.insert_or_assign("arguments", std::move(arguments));
  params.insert_or_assign("name", tool);
  return params;
}

json::Value arguments_of(const char* key, json::Value value) {
  json::Object args;
  args.insert_or_assign(key, std::move(value));
  return args;
}

// A warm session with the test plug-in program (handshake done).
struct Plugin {
  core::AsyncRuntime runtime{1, 2};
  std::optional<host::PluginSession> session;
  host::LogSink sink = host::LogSink::memory();

  bool start() {
    auto started = core::start_program(runtime.executor(), kProgram, {"mcp", "no-trace"}, without_errors());
    if (!started) return false;
    session.emplace(
        host::PluginProgram{std::move(started->process), std::move(*started->input), std::move(*started->output)});
    return runtime.block_on(host::handshake(*session, "bench", sink)).has_value();
  }

  bool call(const char* tool, json::Value arguments, bool cap) {
    auto got = runtime.block_on(host::request(*session, "tools/call", call_params(tool, std::move(arguments)), sink));
    if (!got) return false;
    if (cap) benchmark::DoNotOptimize(host::result_text(std::move(*got)));
    return true;
  }
};

// A child `cat` that echoes the lines written to it.
struct Cat {
  core::AsyncRuntime runtime{1, 2};
  std::optional<core::StartedProgram> program;
  std::string pending;

  bool start() {
    auto started = core::start_program(runtime.executor(), "cat", {}, without_errors());
    if (!started) return false;
    program.emplace(std::move(*started));
    return true;
  }

  // Writes and reads at once: a long line fills the pipe back before it is
  // all written.
  asio::awaitable<bool> echo(const std::string& line) {
    auto [written, read] = co_await (write(line) && read_line());
    co_return written&& read;
  }

  asio::awaitable<bool> write(const std::string& line) {
    auto [ec, n] = co_await asio::async_write(*program->input, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  asio::awaitable<bool> read_line() {
    auto [ec, n] = co_await asio::async_read_until(*program->output, asio::dynamic_buffer(pending), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    pending.erase(0, n);
    co_return true;
  }

  bool round_trip(const std::string& line) { return runtime.block_on(echo(line)); }
};

// The request line host::request writes for `params`, with id `id`.
std::string request_line(std::uint64_t id, json::Value params) {
  json::Object request;
  request.insert_or_assign("id", id);
  request.insert_or_assign("jsonrpc", "2.0");
  request.insert_or_assign("method", "tools/call");
  request.insert_or_assign("params", std::move(params));
  return json::to_compact(json::Value(std::move(request))) + "\n";
}

json::Value echo_arguments() { return arguments_of("text", "温度 23.5"); }

void BM_SessionRoundTrip(benchmark::State& state) {
  Plugin plugin;
  if (!plugin.start()) return state.SkipWithError("the plug-in did not start");
  for (auto _ : state) {
    std::vector<double> us;
    const auto t_all = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      const auto t0 = Clock::now();
      if (!plugin.call("echo", echo_arguments(), false)) return state.SkipWithError("a call failed");
      us.push_back(since_us(t0));
    }
    record("session", us, since_us(t_all), state);
  }
}

void BM_CatRoundTripAnchor(benchmark::State& state) {
  Cat cat;
  if (!cat.start()) return state.SkipWithError("cat did not start");
  for (auto _ : state) {
    std::vector<double> us;
    const auto t_all = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      const auto t0 = Clock::now();
      if (!cat.round_trip(request_line(static_cast<std::uint64_t>(i) + 3, call_params("echo", echo_arguments())))) {
        return state.SkipWithError("cat failed");
      }
      us.push_back(since_us(t0));
    }
    record("cat", us, since_us(t_all), state);
  }
}

// kLargeCalls calls of `tool` with `arguments`; the mean milliseconds per call.
void large_calls(benchmark::State& state, const std::string& name, const char* tool, const json::Value& arguments,
                 bool cap) {
  Plugin plugin;
  if (!plugin.start()) return state.SkipWithError("the plug-in did not start");
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kLargeCalls; ++i) {
      if (!plugin.call(tool, arguments, cap)) return state.SkipWithError("a call failed");
    }
    runs()[name].push_back(since_us(t0) / 1000.0 / kLargeCalls);
  }
}

void large_echoes(benchmark::State& state, const std::string& name, std::size_t bytes) {
  Cat cat;
  if (!cat.start()) return state.SkipWithError("cat did not start");
  const std::string line = std::string(bytes, 'x') + "\n";
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kLargeCalls; ++i) {
      if (!cat.round_trip(line)) return state.SkipWithError("cat failed");
    }
    runs()[name].push_back(since_us(t0) / 1000.0 / kLargeCalls);
  }
}

void BM_MebibyteResult(benchmark::State& state) {
  large_calls(state, "1 MiB result", "sized", arguments_of("sizes", json::Array{json::Value(1'048'576)}), true);
}
void BM_MebibyteCatAnchor(benchmark::State& state) { large_echoes(state, "1 MiB cat", 1'048'576); }
void BM_FourMebibyteLine(benchmark::State& state) {
  large_calls(state, "4 MiB line", "line", arguments_of("bytes", host::kSessionLineBytes), false);
}
void BM_FourMebibyteCatAnchor(benchmark::State& state) { large_echoes(state, "4 MiB cat", host::kSessionLineBytes); }

BENCHMARK(BM_SessionRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatRoundTripAnchor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MebibyteResult)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MebibyteCatAnchor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourMebibyteLine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourMebibyteCatAnchor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void print_pair(const char* what, const std::string& value, const std::string& anchor, const char* form) {
  std::printf("  %s: session %s, cat %s, ratio %.2f\n", what, spread(value, form).c_str(), spread(anchor, form).c_str(),
              median(anchor) > 0 ? median(value) / median(anchor) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter&) {
    std::printf("\nrequest round trips through a warm session beside cat, median of the runs (range):\n");
    print_pair("p50 us", "session p50", "cat p50", "{:.1f} ({:.1f} .. {:.1f})");
    print_pair("p99 us", "session p99", "cat p99", "{:.1f} ({:.1f} .. {:.1f})");
    print_pair("calls/s", "session calls/s", "cat calls/s", "{:.0f} ({:.0f} .. {:.0f})");
    std::printf("large answers, ms per call, median of the runs (range):\n");
    print_pair("1 MiB result", "1 MiB result", "1 MiB cat", "{:.2f} ({:.2f} .. {:.2f})");
    print_pair("4 MiB line", "4 MiB line", "4 MiB cat", "{:.2f} ({:.2f} .. {:.2f})");
  });
}
