// The server as its own process (the orvanta executable, with the thread
// counts and heap settings of a real start), measured from outside beside a
// minimal Beast server (beast_anchor.hpp) run as a process of its own by
// this program, in alternating rounds; each figure is the median of five
// rounds with their range.
// - BM_StartUp: from the start of the process to the first answered
//   GET /api/health on an empty data folder, beside the anchor's start to
//   its first answer.
// - BM_TagListMemory: GET /api/tags of 5,000 tags (50 screens of 20 points,
//   500 alarm rules) from eight keep-alive clients at once, plain and asked
//   for gzip: the peak resident memory of the process from its fresh start
//   to the end of the load (the load's first requests load the project)
//   beside the anchor's from its start sending the same bytes, and the
//   resident memory a second after the load beside that at /api/health.
// - BM_TrivialGetDuringGzip: p99 of a trivial GET (the start page, a static
//   answer of the I/O thread) on one connection while eight clients download
//   /api/tags gzip-compressed, beside the same GET with nothing else going on.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/beast_anchor.hpp"
#include "bench/bench_report.hpp"
#include "bench/load_client.hpp"
#include "bench/run_figures.hpp"
#include "bench/served_process.hpp"
#include "bench/tag_project.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace bench = vexa::bench;
using bench::answers;
using bench::Child;
using bench::free_port;
using bench::until_answered;

constexpr int kRounds = 5;
constexpr int kClients = 8;
double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::unique_ptr<Child> start_ours(const fs::path& root, std::uint16_t port) { return bench::start_orvanta(root, port); }

fs::path scratch(std::string_view name) {
  return fs::temp_directory_path() / fmt::format("vexa-process-bench-{}-{}", name, ::getpid());
}

std::unique_ptr<Child> start_anchor(const fs::path& body_file, std::uint16_t& port) {
  return bench::start_anchor(body_file, port);
}

void record(std::string_view name, double value) { bench::runs()[std::string(name)].push_back(value); }

void BM_StartUp(benchmark::State& state) {
  const fs::path root = scratch("start");
  const fs::path body = scratch("start-body.json");
  std::ofstream(body) << R"({"status":"ok"})";
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      fs::remove_all(root);
      fs::create_directories(root);
      const std::uint16_t port = free_port();
      const auto t0 = Clock::now();
      auto ours = start_ours(root, port);
      record("startup_ours_ms", until_answered(t0, port, "/api/health"));
      ours.reset();
      std::uint16_t anchor_port = 0;
      const auto t1 = Clock::now();
      auto anchor = start_anchor(body, anchor_port);
      record("startup_anchor_ms", until_answered(t1, anchor_port, "/"));
    }
  }
  fs::remove_all(root);
  fs::remove(body);
}
BENCHMARK(BM_StartUp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

bench::LoadResult tag_load(std::uint16_t port, const std::string& request, int connections) {
  bench::LoadOptions options;
  options.request = request;
  options.connections = connections;
  options.threads = 2;
  options.warm_up = std::chrono::milliseconds(300);
  options.window = std::chrono::milliseconds(2000);
  return bench::run_load(port, options);
}

std::string get(std::string_view target, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", target, extra);
}

// The 5,000-tag project under `root`/data, loaded by one request of `ours`.
fs::path tag_root() {
  const fs::path root = scratch("tags");
  fs::remove_all(root);
  bench::write_tag_project(root / "data", bench::TagProjectShape{});
  return root;
}

// The body of one answer to `request`, as the client received it.
std::string one_answer_body(std::uint16_t port, const std::string& request) {
  bench::LoadOptions one;
  one.request = request;
  one.warm_up = std::chrono::milliseconds(0);
  one.window = std::chrono::milliseconds(1500);
  one.keep_body = true;
  return bench::run_load(port, one).body;
}

// Arg 0: the plain listing; 1: asked for gzip-compressed, as a browser
// does, the anchor sending the same compressed bytes.
void BM_TagListMemory(benchmark::State& state) {
  const bool gzip = state.range(0) == 1;
  const std::string side = gzip ? "gzip" : "plain";
  const fs::path root = tag_root();
  const fs::path body_file = scratch("tags-body.json");
  const std::string request = gzip ? get("/api/tags", "Accept-Encoding: gzip\r\n") : get("/api/tags");
  for (auto _ : state) {
    {
      const std::uint16_t port = free_port();
      auto ours = start_ours(root, port);
      until_answered(Clock::now(), port, "/api/health");
      std::ofstream(body_file, std::ios::binary) << one_answer_body(port, request);
    }
    record(side + "_body_mib", mib(fs::file_size(body_file)));
    // Each round starts both processes afresh: their peaks count from their
    // start, ours with the project loaded by the load's first requests.
    for (int round = 0; round < kRounds; ++round) {
      std::uint16_t anchor_port = 0;
      auto anchor = start_anchor(body_file, anchor_port);
      until_answered(Clock::now(), anchor_port, "/");
      tag_load(anchor_port, request, kClients);
      const std::size_t anchor_peak = anchor->resident().second;
      anchor.reset();
      const std::uint16_t port = free_port();
      auto ours = start_ours(root, port);
      until_answered(Clock::now(), port, "/api/health");
      const std::size_t before = ours->resident().first;
      tag_load(port, request, kClients);
      const std::size_t peak = ours->resident().second;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const std::size_t after = ours->resident().first;
      record(side + "_rss_before_mib", mib(before));
      record(side + "_rss_after_mib", mib(after));
      record(side + "_rss_after_minus_before_mib", mib(after) - mib(before));
      record(side + "_peak_ours_mib", mib(peak));
      record(side + "_peak_anchor_mib", mib(anchor_peak));
      record(side + "_peak_ratio", static_cast<double>(peak) / static_cast<double>(anchor_peak));
    }
  }
  fs::remove_all(root);
  fs::remove(body_file);
}
BENCHMARK(BM_TagListMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TrivialGetDuringGzip(benchmark::State& state) {
  const fs::path root = tag_root();
  const std::string trivial = get("/");
  const std::string download = get("/api/tags", "Accept-Encoding: gzip\r\n");
  for (auto _ : state) {
    const std::uint16_t port = free_port();
    auto ours = start_ours(root, port);
    until_answered(Clock::now(), port, "/api/tags");
    for (int round = 0; round < kRounds; ++round) {
      record("trivial_idle_p99_us", tag_load(port, trivial, 1).p99_us);
      auto downloads = std::async(std::launch::async, [&] { return tag_load(port, download, kClients); });
      // The trivial requests start once the downloads run.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const bench::LoadResult during = tag_load(port, trivial, 1);
      const bench::LoadResult gz = downloads.get();
      record("trivial_during_gzip_p50_us", during.p50_us);
      record("trivial_during_gzip_p99_us", during.p99_us);
      record("gzip_downloads_per_s", gz.requests_per_second);
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_TrivialGetDuringGzip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::serve_anchor_if_asked();
  return bench::run_benchmarks(argc, argv, [](const bench::FigureReporter&) {
    const auto line = [](const char* what, const char* name, const char* form = "{:.1f} ({:.1f} .. {:.1f})") {
      std::printf("%s: %s\n", what, bench::spread(name, form).c_str());
    };
    line("start-up to /api/health, ms", "startup_ours_ms", "{:.1f} ({:.1f} .. {:.1f})");
    line("anchor start-up to its first answer, ms", "startup_anchor_ms");
    std::printf("start-up ratio (medians): %.2f\n",
                bench::median("startup_ours_ms") / bench::median("startup_anchor_ms"));
    for (const std::string side : {"plain", "gzip"}) {
      const auto named = [&side](const char* what) { return fmt::format("{} ({})", what, side); };
      line(named("GET /api/tags body, MiB").c_str(), (side + "_body_mib").c_str());
      line(named("peak RSS from start under 8 clients, MiB").c_str(), (side + "_peak_ours_mib").c_str());
      line(named("anchor peak RSS from start under 8 clients, MiB").c_str(), (side + "_peak_anchor_mib").c_str());
      line(named("peak RSS ratio").c_str(), (side + "_peak_ratio").c_str(), "{:.2f} ({:.2f} .. {:.2f})");
      line(named("RSS at /api/health, MiB").c_str(), (side + "_rss_before_mib").c_str());
      line(named("RSS a second after the load, MiB").c_str(), (side + "_rss_after_mib").c_str());
      line(named("RSS after minus before, MiB").c_str(), (side + "_rss_after_minus_before_mib").c_str());
    }
    line("trivial GET p99 idle, us", "trivial_idle_p99_us", "{:.0f} ({:.0f} .. {:.0f})");
    line("trivial GET p50 during 8 gzip downloads, us", "trivial_during_gzip_p50_us", "{:.0f} ({:.0f} .. {:.0f})");
    line("trivial GET p99 during 8 gzip downloads, us", "trivial_during_gzip_p99_us", "{:.0f} ({:.0f} .. {:.0f})");
    line("gzip downloads per second", "gzip_downloads_per_s");
  });
}
