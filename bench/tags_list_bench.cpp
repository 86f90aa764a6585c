// GET /api/tags through the whole server (listener, session, router, the
// handler with its project snapshot, policies, references, live values and
// the answer), driven by the asynchronous load client (load_client.hpp) on
// one keep-alive connection.
// - BM_TagList: a project of 5,000 tags, 50 screens of 20 bound points and
//   500 alarm rules, beside a minimal Beast coroutine server answering the
//   same body in the same run: p50/p99 of both and the ratio of the p50s;
//   the peak resident memory while our server answers, beside the body:
//   the process's peak, its growth over the idle server (the first requests
//   load the project) and its growth once the project is loaded. The load
//   client runs in the same process and keeps one copy of the answer. The
//   server runs with the thread counts of a real start (30 blocking threads
//   here) and caps its heap as the process does at start.
// - BM_TagListScreens: a table of 200 tags with 160 screens of about 5.6 KB
//   beside the same table with no screens, in the same run: the ratio of the
//   p50s, the size of both answers and the ratio of a minimal Beast server
//   sending the same two answers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/beast_anchor.hpp"
#include "bench/load_client.hpp"
#include "bench/tag_project.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/process/heap_limits.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_save.hpp"

namespace {

namespace model = vexa::model;
namespace project = vexa::project;
namespace core = vexa::core;
namespace asio = vexa::asio;
using namespace vexa::server;
using namespace vexa::server::net;
using namespace vexa::server::process;

constexpr vexa::bench::TagProjectShape kShape{};  // 5,000 tags, 50 screens of 20 points, 500 rules

using vexa::bench::must;
using vexa::bench::OurServer;
using vexa::bench::tag_name;

// The process's resident memory now and its peak, in bytes.
struct Resident {
  std::size_t now = 0, peak = 0;
};

Resident resident() {
  std::ifstream in("/proc/self/status");
  Resident r;
  std::string line;
  while (std::getline(in, line)) {
    const auto kib = [&line] { return static_cast<std::size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024; };
    if (line.starts_with("VmRSS:")) r.now = kib();
    if (line.starts_with("VmHWM:")) r.peak = kib();
  }
  return r;
}

// Starts the peak of resident memory again from the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

vexa::bench::LoadResult measure(std::uint16_t port, bool keep_body = false) {
  vexa::bench::LoadOptions options;
  options.target = "/api/tags";
  options.warm_up = std::chrono::milliseconds(500);
  options.window = std::chrono::milliseconds(3000);
  options.keep_body = keep_body;
  return vexa::bench::run_load(port, options);
}

// One answer of `port`.
std::string one_body(std::uint16_t port) {
  vexa::bench::LoadOptions options;
  options.target = "/api/tags";
  options.warm_up = std::chrono::milliseconds(0);
  // Long enough for the first answer, which loads the project.
  options.window = std::chrono::milliseconds(1000);
  options.keep_body = true;
  return vexa::bench::run_load(port, options).body;
}

std::filesystem::path project_dir(std::string_view name) {
  return std::filesystem::temp_directory_path() / fmt::format("vexa-tags-bench-{}-{}", name, ::getpid());
}

void BM_TagList(benchmark::State& state) {
  const auto dir = project_dir("list");
  std::filesystem::remove_all(dir);
  vexa::bench::write_tag_project(dir, kShape);
  cap_heaps();
  for (auto _ : state) {
    OurServer ours(dir, 0, 0);
    const Resident idle = resident();
    reset_peak();
    const auto first = measure(ours.port(), true);
    const Resident answering = resident();
    // Again, now that the project is loaded and its derived values made.
    const std::size_t loaded = answering.now;
    reset_peak();
    const auto steady = measure(ours.port());
    const Resident steady_answering = resident();
    const std::size_t body = first.body.size();
    vexa::bench::BeastAnchor anchor(first.body, "application/json", 1);
    // Alternating rounds spread the machine's drift over both servers.
    std::vector<double> our_p50{first.p50_us, steady.p50_us}, our_p99{first.p99_us, steady.p99_us}, beast_p50,
        beast_p99;
    for (int round = 0; round < 2; ++round) {
      const auto b = measure(anchor.port());
      beast_p50.push_back(b.p50_us);
      beast_p99.push_back(b.p99_us);
      const auto o = measure(ours.port());
      our_p50.push_back(o.p50_us);
      our_p99.push_back(o.p99_us);
    }
    const auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()) / 1000.0; };
    state.counters["ours_p50_ms"] = best(our_p50);
    state.counters["ours_p99_ms"] = best(our_p99);
    state.counters["beast_p50_ms"] = best(beast_p50);
    state.counters["beast_p99_ms"] = best(beast_p99);
    state.counters["ratio_p50"] = best(our_p50) / best(beast_p50);
    state.counters["body_mib"] = static_cast<double>(body) / (1024.0 * 1024.0);
    state.counters["peak_rss_mib"] = static_cast<double>(answering.peak) / (1024.0 * 1024.0);
    state.counters["rss_growth_mib"] = static_cast<double>(answering.peak - idle.now) / (1024.0 * 1024.0);
    state.counters["growth_per_body"] = static_cast<double>(answering.peak - idle.now) / static_cast<double>(body);
    state.counters["peak_per_body"] = static_cast<double>(answering.peak) / static_cast<double>(body);
    state.counters["loaded_rss_mib"] = static_cast<double>(loaded) / (1024.0 * 1024.0);
    state.counters["steady_growth_mib"] = static_cast<double>(steady_answering.peak - loaded) / (1024.0 * 1024.0);
    state.counters["steady_growth_per_body"] =
        static_cast<double>(steady_answering.peak - loaded) / static_cast<double>(body);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TagList)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr int kSmallTags = 200;
constexpr int kManyScreens = 160;

// 200 tags; with screens, 160 of about 5.6 KB, each binding 17 of the tags.
void write_screens_project(const std::filesystem::path& dir, bool with_screens) {
  const project::ProjectStore store{dir};
  std::vector<model::TagDef> tags;
  for (int i = 0; i < kSmallTags; ++i) {
    model::TagDef t;
    t.name = tag_name(i);
    t.desc = "传感器";
    t.group = fmt::format("区域{}", i % 12);
    t.unit = "m³/h";
    tags.push_back(std::move(t));
  }
  must(project::save_tags(store, tags), "tags.json");
  if (!with_screens) return;
  for (int s = 0; s < kManyScreens; ++s) {
    model::Screen screen;
    screen.id = fmt::format("line-{:03}", s);
    screen.title = fmt::format("产线 {}", s);
    screen.archetype = "process";
    for (int u = 0; u < 4; ++u) {
      model::Unit unit;
      unit.id = fmt::format("u{}", u);
      unit.name = "泵组";
      unit.kind = "pump";
      // 17 points in all: a screen file of about 5.6 KB.
      for (int p = 0; p < (u == 3 ? 2 : 5); ++p) {
        model::PointDef point;
        point.id = fmt::format("u{}p{}", u, p);
        point.label = "出口流量";
        point.kind = "analog";
        point.unit = "m³/h";
        point.lo = 0;
        point.hi = 100;
        point.sp = 50;
        point.tag = tag_name((s * 20 + u * 5 + p) % kSmallTags);
        unit.points.push_back(std::move(point));
      }
      screen.units.push_back(std::move(unit));
    }
    must(project::save_screen(store, screen), screen.id);
  }
}

std::size_t mean_screen_bytes(const std::filesystem::path& dir) {
  std::size_t total = 0, n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "project" / "screens")) {
    if (e.path().filename() != "screen.json") continue;
    total += std::filesystem::file_size(e.path());
    ++n;
  }
  return n ? total / n : 0;
}

void BM_TagListScreens(benchmark::State& state) {
  const auto with = project_dir("screens");
  const auto without = project_dir("bare");
  std::filesystem::remove_all(with);
  std::filesystem::remove_all(without);
  write_screens_project(with, true);
  write_screens_project(without, false);
  for (auto _ : state) {
    OurServer screens(with);
    OurServer bare(without);
    // The screens add each tag's references, so that answer is longer; the
    // minimal Beast server sending the two answers shows what the length
    // alone costs.
    const std::string with_body = one_body(screens.port());
    const std::string without_body = one_body(bare.port());
    vexa::bench::BeastAnchor beast_with(with_body, "application/json", 1);
    vexa::bench::BeastAnchor beast_without(without_body, "application/json", 1);
    std::vector<double> with_p50, without_p50, beast_with_p50, beast_without_p50;
    for (int round = 0; round < 2; ++round) {
      without_p50.push_back(measure(bare.port()).p50_us);
      with_p50.push_back(measure(screens.port()).p50_us);
      beast_without_p50.push_back(measure(beast_without.port()).p50_us);
      beast_with_p50.push_back(measure(beast_with.port()).p50_us);
    }
    const auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()) / 1000.0; };
    state.counters["screens_p50_ms"] = best(with_p50);
    state.counters["no_screens_p50_ms"] = best(without_p50);
    state.counters["ratio_p50"] = best(with_p50) / best(without_p50);
    state.counters["beast_screens_p50_ms"] = best(beast_with_p50);
    state.counters["beast_no_screens_p50_ms"] = best(beast_without_p50);
    state.counters["beast_ratio_p50"] = best(beast_with_p50) / best(beast_without_p50);
    state.counters["screen_kib"] = static_cast<double>(mean_screen_bytes(with)) / 1024.0;
    state.counters["screens_body_kib"] = static_cast<double>(with_body.size()) / 1024.0;
    state.counters["no_screens_body_kib"] = static_cast<double>(without_body.size()) / 1024.0;
  }
  std::filesystem::remove_all(with);
  std::filesystem::remove_all(without);
}
BENCHMARK(BM_TagListScreens)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
