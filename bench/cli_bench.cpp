// The `vexa` command-line client as its user runs it, timed from outside
// as whole processes; each figure is the median of five interleaved runs
// with their range, wall time and the CPU time of the child (user + system,
// from getrusage(RUSAGE_CHILDREN)) per run.
// - BM_VexaVersion: `vexa version` (a link named vexa to the orvanta
//   executable) started and waited for, beside /bin/true started the same
//   way: the client face must not pay for the server's start-up.
// - BM_VexaTools: `vexa tools` against the whole server served in this
//   process, beside a `curl` process sending the same tools/list request to
//   the same server.
// - BM_VexaStatus: `vexa status`, beside `curl` reading /api/health.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "bench/run_figures.hpp"
#include "bench/tag_project.hpp"
#include "vexa-core/src/program_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace bench = vexa::bench;
namespace core = vexa::core;

// Fixed, so that no calibration run adds to the recorded figures.
constexpr int kRuns = 20;
constexpr const char* kToolsList = R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})";

// An empty data folder, the whole server over it and the
// `vexa` link, made once for the whole program.
struct Setup {
  Setup() : dir(fs::temp_directory_path() / ("vexa-cli-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_symlink(VEXA_ORVANTA_BIN, dir / "bin" / "vexa");
    server = std::make_unique<bench::OurServer>(dir);
    address = "http://127.0.0.1:" + std::to_string(server->port());
    curl = core::find_on_path("curl");
  }
  ~Setup() {
    server.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<bench::OurServer> server;
  std::string address;
  std::optional<fs::path> curl;
};

Setup& setup() {
  static Setup s;
  return s;
}

double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs the program once per iteration; the child CPU per run is recorded
// under `figure` for the summary.
void run_each(benchmark::State& state, const char* figure, const fs::path& program,
              const std::vector<std::string>& args) {
  const double cpu_before = children_cpu_ms();
  for (auto _ : state) {
    auto ran = core::run_program(program, args);
    if (!ran || ran->status() != 0 || ran->out.empty()) state.SkipWithError("the program failed");
  }
  const double per_run = (children_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
  state.counters["child_cpu_ms"] = per_run;
  bench::runs()[figure].push_back(per_run);
}

fs::path vexa() { return setup().dir / "bin" / "vexa"; }

fs::path curl(benchmark::State& state) {
  if (!setup().curl) state.SkipWithError("curl is not on the PATH");
  return setup().curl.value_or("curl");
}

void BM_VexaVersion(benchmark::State& state) { run_each(state, "vexa version", vexa(), {"version"}); }
BENCHMARK(BM_VexaVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns)->Apply(bench::with_range);

void BM_True(benchmark::State& state) {
  const double cpu_before = children_cpu_ms();
  for (auto _ : state) {
    auto ran = core::run_program("/bin/true", {});
    if (!ran || ran->status() != 0) state.SkipWithError("the program failed");
  }
  bench::runs()["/bin/true"].push_back((children_cpu_ms() - cpu_before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_True)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns)->Apply(bench::with_range);

void BM_VexaTools(benchmark::State& state) {
  run_each(state, "vexa tools", vexa(), {"--server", setup().address, "tools"});
}
BENCHMARK(BM_VexaTools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns)->Apply(bench::with_range);

void BM_CurlToolsList(benchmark::State& state) {
  run_each(state, "curl tools/list", curl(state),
           {"-sS", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", kToolsList,
            setup().address + "/mcp"});
}
BENCHMARK(BM_CurlToolsList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns)->Apply(bench::with_range);

void BM_VexaStatus(benchmark::State& state) {
  run_each(state, "vexa status", vexa(), {"--server", setup().address, "status"});
}
BENCHMARK(BM_VexaStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns)->Apply(bench::with_range);

void BM_CurlHealth(benchmark::State& state) {
  run_each(state, "curl health", curl(state), {"-sS", setup().address + "/api/health"});
}
BENCHMARK(BM_CurlHealth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRuns)->Apply(bench::with_range);

void print_cpu_beside(const char* what, const char* anchor) {
  const double a = bench::median(anchor);
  std::printf("  child CPU: %s %s ms, %s %s ms, ratio %.2f\n", what,
              bench::spread(what, "{:.2f} ({:.2f}-{:.2f})").c_str(), anchor,
              bench::spread(anchor, "{:.2f} ({:.2f}-{:.2f})").c_str(), a > 0 ? bench::median(what) / a : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  setup();
  return bench::run_interleaved(argc, argv, [](const bench::FigureReporter& r) {
    bench::print_beside(r, "vexa version", "BM_VexaVersion", "/bin/true", "BM_True");
    print_cpu_beside("vexa version", "/bin/true");
    bench::print_beside(r, "vexa tools", "BM_VexaTools", "curl tools/list", "BM_CurlToolsList");
    print_cpu_beside("vexa tools", "curl tools/list");
    bench::print_beside(r, "vexa status", "BM_VexaStatus", "curl health", "BM_CurlHealth");
    print_cpu_beside("vexa status", "curl health");
  });
}
