#pragma once

// MCP tool calls through the whole server beside the same work called
// directly: the bytes of one POST /mcp tools/call, the load client's round
// trips of it (load_client.hpp), the percentiles of a direct call, and the
// alternating rounds that put both into a benchmark's counters.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/load_client.hpp"
#include "bench/tag_project.hpp"

namespace vexa::bench {

// The whole request of one tools/call of `name` with `arguments` (JSON text).
inline std::string tool_call(std::string_view name, std::string_view arguments) {
  const std::string body = fmt::format(
      R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})", name, arguments);
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      body.size(), body);
}

// Round trips of `request` on one connection: 0.4 s of warm-up, 2 s measured.
inline LoadResult measure_calls(std::uint16_t port, std::string request, bool keep_body = false) {
  LoadOptions options;
  options.request = std::move(request);
  options.warm_up = std::chrono::milliseconds(400);
  options.window = std::chrono::milliseconds(2000);
  options.keep_body = keep_body;
  return run_load(port, options);
}

// p50 and p99 in microseconds of `work` called back to back for two seconds
// (at least once), after a warm-up of 20 calls or 0.4 s, whichever ends first.
template <typename F>
std::pair<double, double> direct_percentiles(F&& work) {
  using Clock = std::chrono::steady_clock;
  const auto warm_until = Clock::now() + std::chrono::milliseconds(400);
  for (int warm = 0; warm < 20 && Clock::now() < warm_until; ++warm) work();
  std::vector<double> us;
  const auto until = Clock::now() + std::chrono::seconds(2);
  do {
    const auto t0 = Clock::now();
    work();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  } while (Clock::now() < until);
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Three alternating rounds of `request` through `ours` and of `direct`;
// the medians go to the counters mcp_p50_ms, mcp_p99_ms, direct_p50_ms,
// direct_p99_ms, ratio_p50 and ratio_p99. Skipped with an error when the
// first answer is an error or lacks `check`.
template <typename F>
void calls_beside_direct(benchmark::State& state, OurServer& ours, const std::string& request, std::string_view check,
                         F&& direct) {
  const auto first = measure_calls(ours.port(), request, true);
  if (first.body.find(check) == std::string::npos || first.body.find(R"("isError":false)") == std::string::npos) {
    state.SkipWithError("the tool did not answer as expected");
    return;
  }
  std::vector<double> mcp50, mcp99, d50, d99;
  for (int round = 0; round < 3; ++round) {
    const auto [p50, p99] = direct_percentiles(direct);
    d50.push_back(p50);
    d99.push_back(p99);
    const auto o = measure_calls(ours.port(), request);
    mcp50.push_back(o.p50_us);
    mcp99.push_back(o.p99_us);
  }
  state.counters["mcp_p50_ms"] = median(mcp50) / 1000.0;
  state.counters["mcp_p99_ms"] = median(mcp99) / 1000.0;
  state.counters["direct_p50_ms"] = median(d50) / 1000.0;
  state.counters["direct_p99_ms"] = median(d99) / 1000.0;
  state.counters["ratio_p50"] = median(mcp50) / median(d50);
  state.counters["ratio_p99"] = median(mcp99) / median(d99);
  state.counters["body_kib"] = static_cast<double>(first.body.size()) / 1024.0;
}

}  // namespace vexa::bench
