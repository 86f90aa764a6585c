// The plug-in routes the plug-in page leans on, through the whole server
// beside the minimal Beast server of beast_anchor.hpp in the same run:
//  - POST /api/plugins/upload of a 100 MiB package, one keep-alive
//    connection sending it again and again, as MiB/s beside the anchor
//    receiving the same request whole;
//  - GET /api/plugins with 50 installed plug-ins (the page polls it), p50
//    and p99 beside the anchor answering the same bytes.
// Each figure is the median of interleaved rounds (anchor, then ours), with
// the range of the rounds' ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/beast_anchor.hpp"
#include "bench/load_client.hpp"
#include "bench/tag_project.hpp"

namespace {

namespace fs = std::filesystem;
using vexa::bench::BeastAnchor;
using vexa::bench::LoadOptions;
using vexa::bench::LoadResult;

constexpr int kRounds = 5;
// In bytes; the product, 104,857,600, still fits the int arithmetic it is computed in before it
// becomes a size_t.
constexpr std::size_t kPackageBytes = 100 * 1024 * 1024;
constexpr int kPlugins = 50;
constexpr unsigned kServerThreads = 4;

// A scratch folder named by process id, so benches running at once don't share one. It is emptied
// first because an earlier process with the same id may have left files behind. Each benchmark
// declares it before its servers, so it is destroyed after them and the folder outlives the server
// using it.
struct DataDir {
  DataDir() : path(fs::temp_directory_path() / fmt::format("plugins-api-bench-{}", ::getpid())) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~DataDir() { fs::remove_all(path); }
  fs::path path;
};

// Writes one manifest per plug-in, in folders p00 to p49; the two-digit padding keeps the ids
// equally long.
void write_plugins(const fs::path& data) {
  for (int i = 0; i < kPlugins; ++i) {
    const std::string id = fmt::format("p{:02}", i);
    const fs::path dir = data / "plugins" / id;
    fs::create_directories(dir);
    // The doubled braces are fmt escapes for single ones. The temporary stream closes at the end
    // of the statement, so each manifest is flushed before the next begins.
    std::ofstream(dir / "plugin.json") << fmt::format(
        R"({{"id":"{}","name":"插件 {}","description":"一句话说明","version":"1.0.{}",)"
        R"("provides":{{"ask":[{{"title":"问一下","sub":"副标题","prompt":"看看状态"}}]}}}})",
        id, i, i);
  }
}

// Builds the whole request, head and body, in one string. The port is part of the host header, so
// each server needs its own copy.
std::string upload_request(std::uint16_t port) {
  std::string req = fmt::format(
      "POST /api/plugins/upload HTTP/1.1\r\nhost: 127.0.0.1:{}\r\ncontent-type: application/zip\r\n"
      "x-file-name: bench.zip\r\ncontent-length: {}\r\n\r\nPK",
      port, kPackageBytes);
  // The head already ends with the two body bytes "PK", so only the remainder is added; otherwise
  // the body would overrun its content-length.
  req.append(kPackageBytes - 2, '\0');
  return req;
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

// Takes a copy, so sorting leaves the caller's round order alone. The values must not be empty,
// since front and back are read; the callers pass kRounds of them.
Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {vexa::bench::median(values), values.front(), values.back()};
}

void BM_Upload(benchmark::State& state) {
  DataDir data;
  vexa::bench::OurServer ours(data.path, kServerThreads);
  BeastAnchor anchor("{\"path\":\"x\"}", "application/json", kServerThreads, vexa::bench::AnchorDeadline::kPerRead,
                     kPackageBytes + 1);
  LoadOptions ours_options;
  ours_options.request = upload_request(ours.port());
  ours_options.warm_up = std::chrono::milliseconds(500);
  ours_options.window = std::chrono::milliseconds(8000);
  // Copied once the timings are set, so both sides run with the same warm-up and window and differ
  // only in the request.
  LoadOptions anchor_options = ours_options;
  anchor_options.request = upload_request(anchor.port());
  const double mib = static_cast<double>(kPackageBytes) / (1024.0 * 1024.0);
  for (auto _ : state) {
    std::vector<double> ours_mibs, anchor_mibs, ratios;
    for (int r = 0; r < kRounds; ++r) {
      const LoadResult a = vexa::bench::run_load(anchor.port(), anchor_options);
      const LoadResult o = vexa::bench::run_load(ours.port(), ours_options);
      // Clears what the uploads left in staging after each round, outside both measured windows,
      // so files don't pile up from round to round.
      fs::remove_all(data.path / "plugins" / ".staging" / "uploads");
      // One request carries 100 MiB, so 12.5 requests per second count as 1250 MiB/s.
      anchor_mibs.push_back(a.requests_per_second * mib);
      ours_mibs.push_back(o.requests_per_second * mib);
      // Divided within the round, so both figures come from neighbouring runs. Above 1 means ours
      // moved more; an anchor that completed nothing gives 0 instead of a division by zero.
      ratios.push_back(a.requests_per_second > 0 ? o.requests_per_second / a.requests_per_second : 0);
    }
    const Spread o = spread(ours_mibs), a = spread(anchor_mibs), q = spread(ratios);
    state.counters["ours_mib_s"] = o.median;
    state.counters["beast_mib_s"] = a.median;
    state.counters["ratio"] = q.median;
    std::printf(
        "upload of 100 MiB, median of %d rounds: ours %.0f MiB/s (%.0f-%.0f), Beast receiving the same body %.0f "
        "MiB/s (%.0f-%.0f); ratio %.3f (%.3f-%.3f)\n",
        kRounds, o.median, o.low, o.high, a.median, a.low, a.high, q.median, q.low, q.high);
  }
}
// One iteration already holds all the rounds: five times two loads of 8.5 s, about 85 s.
BENCHMARK(BM_Upload)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_List(benchmark::State& state) {
  DataDir data;
  write_plugins(data.path);
  vexa::bench::OurServer ours(data.path, kServerThreads);
  LoadOptions options;
  options.target = "/api/plugins";
  options.connections = 4;
  options.threads = 2;
  options.keep_body = true;
  options.warm_up = std::chrono::milliseconds(200);
  options.window = std::chrono::milliseconds(1000);
  // This unrecorded load fetches the listing that the anchor is then built to serve, so it must
  // come before the anchor.
  const std::string body = vexa::bench::run_load(ours.port(), options).body;
  BeastAnchor anchor(body, "application/json", kServerThreads);
  // Bodies were needed only for that first load; the measured rounds run without keeping them.
  options.keep_body = false;
  for (auto _ : state) {
    std::vector<double> p50, p99, p50_ratio, p99_ratio;
    for (int r = 0; r < kRounds; ++r) {
      const LoadResult a = vexa::bench::run_load(anchor.port(), options);
      const LoadResult o = vexa::bench::run_load(ours.port(), options);
      p50.push_back(o.p50_us);
      p99.push_back(o.p99_us);
      // These are latencies, so here a ratio below 1 means ours was faster, the reverse of the
      // upload ratio.
      p50_ratio.push_back(a.p50_us > 0 ? o.p50_us / a.p50_us : 0);
      p99_ratio.push_back(a.p99_us > 0 ? o.p99_us / a.p99_us : 0);
    }
    const Spread m50 = spread(p50), m99 = spread(p99), r50 = spread(p50_ratio), r99 = spread(p99_ratio);
    state.counters["p50_ratio"] = r50.median;
    state.counters["p99_ratio"] = r99.median;
    std::printf(
        "GET /api/plugins with %d plug-ins (%zu bytes), median of %d rounds: p50 %.0f us (%.0f-%.0f), ratio %.2f "
        "(%.2f-%.2f) beside Beast answering the same bytes; p99 %.0f us (%.0f-%.0f), ratio %.2f (%.2f-%.2f)\n",
        kPlugins, body.size(), kRounds, m50.median, m50.low, m50.high, r50.median, r50.low, r50.high, m99.median,
        m99.low, m99.high, r99.median, r99.low, r99.high);
  }
}
BENCHMARK(BM_List)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
