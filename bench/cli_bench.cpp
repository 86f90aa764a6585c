// The `vexa` command-line client as its user runs it, timed from outside;
// each figure is the median of five interleaved runs with their range.
// - BM_VexaVersion: `vexa version` (a link named vexa to the orvanta
//   executable) started and waited for, beside /bin/true started the same
//   way: the client face must not pay for the server's start-up.
// - BM_VexaTools: `vexa tools` against the whole server served in this
//   process, beside the same tools/list request sent once with
//   send_blocking from this process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "bench/tag_project.hpp"
#include "vexa-core/src/program_run.hpp"
#include "vexa-http/src/http_client.hpp"

namespace {

namespace fs = std::filesystem;
namespace bench = vexa::bench;
namespace core = vexa::core;

// An empty data folder, the whole server over it and the
// `vexa` link, made once for the whole program.
struct Setup {
  Setup() : dir(fs::temp_directory_path() / ("vexa-cli-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_symlink(VEXA_ORVANTA_BIN, dir / "bin" / "vexa");
    server = std::make_unique<bench::OurServer>(dir);
    address = "http://127.0.0.1:" + std::to_string(server->port());
  }
  ~Setup() {
    server.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<bench::OurServer> server;
  std::string address;
};

Setup& setup() {
  static Setup s;
  return s;
}

void run_once(benchmark::State& state, const fs::path& program, const std::vector<std::string>& args) {
  auto ran = core::run_program(program, args);
  if (!ran || ran->status() != 0) state.SkipWithError("the program failed");
}

void BM_VexaVersion(benchmark::State& state) {
  const fs::path vexa = setup().dir / "bin" / "vexa";
  for (auto _ : state) run_once(state, vexa, {"version"});
}
BENCHMARK(BM_VexaVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::with_range);

void BM_True(benchmark::State& state) {
  for (auto _ : state) run_once(state, "/bin/true", {});
}
BENCHMARK(BM_True)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::with_range);

void BM_VexaTools(benchmark::State& state) {
  const fs::path vexa = setup().dir / "bin" / "vexa";
  for (auto _ : state) run_once(state, vexa, {"--server", setup().address, "tools"});
}
BENCHMARK(BM_VexaTools)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::with_range);

void BM_ToolsListRequest(benchmark::State& state) {
  auto client = vexa::http::make_http_client(core::BlockingPool{});
  vexa::http::HttpRequest request;
  request.method = "POST";
  request.url = setup().address + "/mcp";
  request.headers.add("Content-Type", "application/json");
  request.body = R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})";
  for (auto _ : state) {
    auto answer = (*client)->send_blocking(request);
    if (!answer || answer->status != 200) state.SkipWithError("tools/list failed");
  }
}
BENCHMARK(BM_ToolsListRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::with_range);

}  // namespace

int main(int argc, char** argv) {
  setup();
  return bench::run_interleaved(argc, argv, [](const bench::FigureReporter& r) {
    bench::print_beside(r, "vexa version", "BM_VexaVersion", "/bin/true", "BM_True");
    bench::print_beside(r, "vexa tools", "BM_VexaTools", "one tools/list", "BM_ToolsListRequest");
  });
}
