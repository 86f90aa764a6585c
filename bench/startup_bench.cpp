// The server executable's start-up, measured from outside: from the start
// of the orvanta process (with the thread counts and heap settings of a
// real start) to its first answered GET /api/health, beside the same for a
// minimal Beast server (beast_anchor.hpp, this program run again as a
// process of its own) that binds its port and answers every request with
// the same small body. Five rounds; in each the anchor and ours start in
// turn on every project:
// - first: a data root that does not exist yet (the data directory and its
//   databases are made);
// - empty: an empty project whose data directory a start made before;
// - tags_5000, tags_20000: 5,000 and 20,000 tags (50 screens of 20 points,
//   500 alarm rules), started once before the rounds.
// Each figure is the median of the five rounds with their range; the ratio
// is ours over the anchor of the same round. The machine is shared: read
// the ratios, not the times. $VEXA_BENCH_ORVANTA names another build of the
// server to time in place of the one built with this program (one from
// before a change).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/beast_anchor.hpp"
#include "bench/bench_report.hpp"
#include "bench/run_figures.hpp"
#include "bench/served_process.hpp"
#include "bench/tag_project.hpp"

namespace {

namespace fs = std::filesystem;
namespace bench = vexa::bench;

constexpr int kRounds = 5;
constexpr std::string_view kAnchorPort = "VEXA_STARTUP_BENCH_ANCHOR_PORT";

struct Project {
  const char* name;
  int tags;  // < 0: no project written, a fresh root every round
};
constexpr Project kProjects[] = {{"first", -1}, {"empty", 0}, {"tags_5000", 5000}, {"tags_20000", 20000}};

fs::path scratch(std::string_view name) {
  return fs::temp_directory_path() / fmt::format("vexa-startup-bench-{}-{}", name, ::getpid());
}

std::unique_ptr<bench::Child> start_ours(const fs::path& root, std::uint16_t port) {
  return bench::start_orvanta(root, port);
}

std::unique_ptr<bench::Child> start_anchor(std::uint16_t port) {
  return std::make_unique<bench::Child>(std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()},
                                        std::vector<std::string>{fmt::format("{}={}", kAnchorPort, port)});
}

// The time of one start of `start` on a free port to its first /api/health.
template <typename Start>
double one_start(Start start) {
  const std::uint16_t port = bench::free_port();
  const auto t0 = bench::ProcessClock::now();
  auto child = start(port);
  return bench::until_answered(t0, port, "/api/health");
}

void record(const std::string& name, double value) { bench::runs()[name].push_back(value); }

void BM_StartUp(benchmark::State& state) {
  for (const Project& p : kProjects) {
    const fs::path root = scratch(p.name);
    fs::remove_all(root);
    if (p.tags < 0) continue;
    fs::create_directories(root);
    if (p.tags > 0) bench::write_tag_project(root / "data", bench::TagProjectShape{.tags = p.tags});
    // Made once, so that the rounds time a start over existing databases.
    one_start([&root](std::uint16_t port) { return start_ours(root, port); });
  }
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (const Project& p : kProjects) {
        const fs::path root = scratch(p.name);
        if (p.tags < 0) fs::remove_all(root);
        const double anchor = one_start(start_anchor);
        const double ours = one_start([&root](std::uint16_t port) { return start_ours(root, port); });
        record(fmt::format("{}_anchor_ms", p.name), anchor);
        record(fmt::format("{}_ours_ms", p.name), ours);
        record(fmt::format("{}_ratio", p.name), anchor > 0 && ours > 0 ? ours / anchor : 0);
      }
    }
  }
  for (const Project& p : kProjects) fs::remove_all(scratch(p.name));
}
BENCHMARK(BM_StartUp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The anchor side of this program: Beast's server on the port named by the
// environment, answering until it is ended.
int run_anchor(const char* port) {
  bench::BeastAnchor anchor(R"({"status":"ok"})", "application/json", 4, bench::AnchorDeadline::kPerRead,
                            bench::kBeastBodyLimit, static_cast<std::uint16_t>(std::atoi(port)));
  ::pause();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* port = std::getenv(kAnchorPort.data())) return run_anchor(port);
  return bench::run_benchmarks(argc, argv, [](const bench::FigureReporter&) {
    std::printf("\nstart to the first 200 of /api/health, medians (ranges) of %d interleaved rounds:\n", kRounds);
    for (const Project& p : kProjects) {
      const std::string name = p.name;
      std::printf("%-11s ours %s ms, anchor %s ms, ratio %s\n", p.name,
                  bench::spread(name + "_ours_ms", "{:.1f} ({:.1f} .. {:.1f})").c_str(),
                  bench::spread(name + "_anchor_ms", "{:.1f} ({:.1f} .. {:.1f})").c_str(),
                  bench::spread(name + "_ratio", "{:.2f} ({:.2f} .. {:.2f})").c_str());
    }
  });
}
