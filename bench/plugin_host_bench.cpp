// The plug-in host's process layer, each figure beside its floor measured in
// the same run:
// - start to reap of the test plug-in program in its exit-at-once mode
//   through core::start_program (fork, the parent-death signal, the
//   exec-error pipe, the handle and its wait), p50 and p99 of 300 starts,
//   beside posix_spawn and waitpid of the same program with the same three
//   pipes: the ratio is the cost of what the start adds;
// - a flood of 100,000 standard-error lines of the test plug-in program
//   through host::pump_stderr into a file LogSink (one open, size check,
//   write and close per line, on the sink's lane), in lines per second,
//   beside writing the same lines to a file of the same folder with one
//   write per line.
// Each benchmark runs five times by default, interleaved with the others;
// the summary gives the median of the five runs and their range.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/run_figures.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/program_run.hpp"
#include "vexa-plugins/src/log_sink.hpp"
#include "vexa-plugins/src/output_pump.hpp"
#include "vexa-plugins/src/store_paths.hpp"

extern char** environ;

namespace {

using vexa::bench::median;
using vexa::bench::percentile;
using vexa::bench::runs;
using vexa::bench::spread;
namespace fs = std::filesystem;
namespace core = vexa::core;
namespace host = vexa::plugins::host;
namespace store = vexa::plugins::store;
using Clock = std::chrono::steady_clock;

constexpr int kStarts = 300;
constexpr int kFloodLines = 100'000;
const fs::path kProgram = VEXA_TEST_PLUGIN_BIN;

// Records the p50 and p99 of one run's start times under `name`.
void record_starts(const std::string& name, const std::vector<double>& us, benchmark::State& state) {
  runs()[name + " p50"].push_back(percentile(us, 0.5));
  runs()[name + " p99"].push_back(percentile(us, 0.99));
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}

double since_us(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

void BM_StartToReap(benchmark::State& state) {
  core::AsyncRuntime runtime(1, 2);
  for (auto _ : state) {
    std::vector<double> us;
    for (int i = 0; i < kStarts; ++i) {
      const auto t0 = Clock::now();
      auto started = core::start_program(runtime.executor(), kProgram, {"exit", "0"});
      if (!started) {
        state.SkipWithError(started.error().message().c_str());
        return;
      }
      auto end = started->process.wait_for(std::chrono::seconds(10));
      us.push_back(since_us(t0));
      if (!end || !*end) state.SkipWithError("the program did not end");
    }
    record_starts("start_program", us, state);
  }
}

// posix_spawn with the three streams on pipes, then waitpid.
void BM_PosixSpawnAnchor(benchmark::State& state) {
  std::string path = kProgram.string();
  std::string mode = "exit", code = "0";
  std::vector<char*> argv{path.data(), mode.data(), code.data(), nullptr};
  for (auto _ : state) {
    std::vector<double> us;
    for (int i = 0; i < kStarts; ++i) {
      const auto t0 = Clock::now();
      int in[2], out[2], err[2];
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        state.SkipWithError("pipe failed");
        return;
      }
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
      pid_t pid = -1;
      const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      for (int fd : {in[0], out[1], err[1]}) ::close(fd);
      int status = 0;
      if (rc == 0) ::waitpid(pid, &status, 0);
      for (int fd : {in[1], out[0], err[0]}) ::close(fd);
      us.push_back(since_us(t0));
      if (rc != 0) state.SkipWithError("posix_spawn failed");
    }
    record_starts("posix_spawn", us, state);
  }
}

// A fresh folder for one flood; removed with the object.
struct FloodFolder {
  fs::path dir = fs::temp_directory_path() / fmt::format("vexa-flood-bench-{}", ::getpid());
  FloodFolder() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~FloodFolder() { fs::remove_all(dir); }
};

void BM_FloodThroughPump(benchmark::State& state) {
  core::AsyncRuntime runtime(1, 4);
  for (auto _ : state) {
    FloodFolder folder;
    const store::PluginPaths paths = store::plugin_paths(folder.dir);
    const host::LogSink sink = host::log_sink_for(paths, "flood", runtime.blocking());
    core::StartOptions options;
    options.input = core::StreamMode::kNull;
    options.output = core::StreamMode::kNull;
    const auto t0 = Clock::now();
    auto started =
        core::start_program(runtime.executor(), kProgram, {"flood", std::to_string(kFloodLines), "0"}, options);
    if (!started) {
      state.SkipWithError(started.error().message().c_str());
      return;
    }
    // The pump ends once the stream has ended and its last lines are written.
    runtime.block_on(host::pump_stderr(std::move(*started->errors), sink));
    const double seconds = since_us(t0) / 1e6;
    (void)started->process.wait_for(std::chrono::seconds(10));
    runs()["pump lines/s"].push_back(kFloodLines / seconds);
    state.counters["lines_per_s"] = kFloodLines / seconds;
  }
}

void BM_WritePerLineAnchor(benchmark::State& state) {
  for (auto _ : state) {
    FloodFolder folder;
    const auto t0 = Clock::now();
    const int fd = ::open((folder.dir / "flood.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    for (int i = 0; i < kFloodLines; ++i) {
      const std::string line = fmt::format("flood line {}\n", i);
      if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write failed");
    }
    ::close(fd);
    const double seconds = since_us(t0) / 1e6;
    runs()["write lines/s"].push_back(kFloodLines / seconds);
    state.counters["lines_per_s"] = kFloodLines / seconds;
  }
}

BENCHMARK(BM_StartToReap)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosixSpawnAnchor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloodThroughPump)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePerLineAnchor)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter&) {
    std::printf("\nstart to reap of the exit-at-once program, us, median of the runs (range):\n");
    std::printf("  start_program p50 %s, p99 %s\n", spread("start_program p50").c_str(),
                spread("start_program p99").c_str());
    std::printf("  posix_spawn   p50 %s, p99 %s\n", spread("posix_spawn p50").c_str(),
                spread("posix_spawn p99").c_str());
    std::printf("  ratio p50 %.2f, p99 %.2f\n", median("start_program p50") / median("posix_spawn p50"),
                median("start_program p99") / median("posix_spawn p99"));
    std::printf("%d stderr lines, lines/s, median of the runs (range):\n", kFloodLines);
    std::printf("  pump_stderr into a file LogSink %s\n", spread("pump lines/s").c_str());
    std::printf("  one write per line              %s\n", spread("write lines/s").c_str());
    std::printf("  ratio %.3f\n", median("pump lines/s") / median("write lines/s"));
  });
}
