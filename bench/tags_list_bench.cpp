// GET /api/tags of the server as its own process (the orvanta executable,
// with the thread counts and heap settings of a real start) beside a
// minimal Beast server (beast_anchor.hpp) in a process of its own sending
// the same bytes with as many I/O threads, both measured the same way from
// outside in alternating rounds; each figure is the median of five rounds
// with their range. Projects of 5,000 and 20,000 tags (50 screens of 20
// bound points, 500 alarm rules).
// - BM_TagList: one keep-alive client, then eight at once: p50, p99 and
//   requests/s of both, and the CPU time per request of each process (user
//   plus system from /proc/<pid>/stat over the measured window), with the
//   ratios; the peak resident memory of both from their start (ours: once
//   the first listing is answered) and under each load.
// - BM_FirstList: fresh starts: the first GET /api/tags at once after
//   /api/health answers and a second after, each beside a later one on the
//   same process, and the resident memory grown since /api/health.
// - BM_FirstToolCall: the same for the MCP tool vexa_tags_list (limit 500)
//   through POST /mcp: the first call at once after /api/health answers and
//   a second after, each beside the later calls on the same process.
// - BM_ListAfterEachSecond: on a running server, the GET just after the
//   clock's second moved (the listing written again) beside the one right
//   after it (the kept listing) and the anchor sending the same bytes.
// - BM_TrivialDuringDownloads: p99 of a trivial GET (the start page, a
//   static answer of the I/O thread) on one connection while eight clients
//   download the plain listing of 5,000 tags, beside the same GET alone.
// - BM_TagListScreens: a table of 200 tags with 160 screens of about 5.6 KB
//   beside the same table with no screens, in-process, in the same run: the
//   ratio of the p50s, the size of both answers and the ratio of a minimal
//   Beast server sending the same two answers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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
#include "bench/mcp_beside.hpp"
#include "bench/run_figures.hpp"
#include "bench/served_process.hpp"
#include "bench/tag_project.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_save.hpp"

namespace {

namespace fs = std::filesystem;
namespace model = vexa::model;
namespace project = vexa::project;
namespace bench = vexa::bench;
using bench::Child;
using bench::must;
using bench::OurServer;
using bench::tag_name;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kClients = 8;

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void record(const std::string& name, double value) { bench::runs()[name].push_back(value); }

fs::path scratch(std::string_view name) {
  return fs::temp_directory_path() / fmt::format("vexa-tags-bench-{}-{}", name, ::getpid());
}

// A data folder whose project has `tags` tags.
fs::path tag_root(int tags) {
  const fs::path root = scratch(fmt::format("root-{}", tags));
  fs::remove_all(root);
  bench::TagProjectShape shape;
  shape.tags = tags;
  bench::write_tag_project(root / "data", shape);
  return root;
}

std::string get(std::string_view target, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", target, extra);
}

// `connections` keep-alive clients sending `request` to `child` on `port`;
// the CPU time the process spent over the measured window, in microseconds,
// as `counted`.
bench::LoadResult load(const Child& child, std::uint16_t port, const std::string& request, int connections) {
  bench::LoadOptions options;
  options.request = request;
  options.connections = connections;
  options.threads = connections > 1 ? 2 : 1;
  options.warm_up = std::chrono::milliseconds(300);
  options.window = std::chrono::milliseconds(2000);
  options.count = [&child] { return static_cast<std::uint64_t>(child.cpu_seconds() * 1e6); };
  return bench::run_load(port, options);
}

// The milliseconds of one GET of `target` on a fresh connection, and its answer.
std::pair<double, std::string> timed_get(std::uint16_t port, std::string_view target) {
  const auto t0 = Clock::now();
  std::string answer = bench::get_once(port, target);
  return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), std::move(answer)};
}

std::string body_of(const std::string& answer) {
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

void record_side(const std::string& prefix, const char* side, const bench::LoadResult& r) {
  record(fmt::format("{}/{}_p50_ms", prefix, side), r.p50_us / 1000.0);
  record(fmt::format("{}/{}_p99_ms", prefix, side), r.p99_us / 1000.0);
  record(fmt::format("{}/{}_rps", prefix, side), r.requests_per_second);
  record(fmt::format("{}/{}_cpu_ms", prefix, side),
         r.requests ? static_cast<double>(r.counted) / 1000.0 / static_cast<double>(r.requests) : 0.0);
}

double cpu_per_request(const bench::LoadResult& r) {
  return r.requests ? static_cast<double>(r.counted) / static_cast<double>(r.requests) : 0.0;
}

void BM_TagList(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const fs::path root = tag_root(tags);
  const fs::path body_file = scratch(fmt::format("body-{}.json", tags));
  const std::string request = get("/api/tags");
  for (auto _ : state) {
    const std::uint16_t port = bench::free_port();
    auto ours = bench::start_orvanta(root, port);
    bench::until_answered(Clock::now(), port, "/api/health");
    const std::string body = body_of(timed_get(port, "/api/tags").second);
    std::ofstream(body_file, std::ios::binary) << body;
    std::uint16_t anchor_port = 0;
    auto anchor = bench::start_anchor(body_file, anchor_port);
    bench::until_answered(Clock::now(), anchor_port, "/");
    record(fmt::format("{}/body_mib", tags), mib(body.size()));
    record(fmt::format("{}/ours_start_peak_mib", tags), mib(ours->resident().second));
    record(fmt::format("{}/anchor_start_peak_mib", tags), mib(anchor->resident().second));
    for (const int connections : {1, kClients}) {
      const std::string prefix = fmt::format("{}/c{}", tags, connections);
      for (int round = 0; round < kRounds; ++round) {
        anchor->reset_peak();
        const bench::LoadResult b = load(*anchor, anchor_port, request, connections);
        const std::size_t anchor_peak = anchor->resident().second;
        ours->reset_peak();
        const bench::LoadResult o = load(*ours, port, request, connections);
        const std::size_t our_peak = ours->resident().second;
        record_side(prefix, "anchor", b);
        record_side(prefix, "ours", o);
        record(prefix + "/cpu_ratio", cpu_per_request(o) / cpu_per_request(b));
        record(prefix + "/p50_ratio", o.p50_us / b.p50_us);
        record(prefix + "/rps_ratio", o.requests_per_second / b.requests_per_second);
        record(prefix + "/ours_peak_mib", mib(our_peak));
        record(prefix + "/anchor_peak_mib", mib(anchor_peak));
        record(prefix + "/peak_ratio", static_cast<double>(our_peak) / static_cast<double>(anchor_peak));
      }
    }
  }
  fs::remove_all(root);
  fs::remove(body_file);
}
BENCHMARK(BM_TagList)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Five rounds of: start the server on `root`, ask `timed(port)` (the
// milliseconds of one answer) at once after /api/health answers and, on
// another start, a second later (a browser opening the page of a server
// started a moment ago), then five times more; recorded under
// `name`/at_once|after_1s/…, with the first answer's growth of the resident
// memory when `memory`.
template <typename Timed>
void first_and_later(const fs::path& root, const std::string& name, bool memory, Timed timed) {
  for (int round = 0; round < kRounds; ++round) {
    for (const bool at_once : {true, false}) {
      const std::string key = fmt::format("{}/{}", name, at_once ? "at_once" : "after_1s");
      const std::uint16_t port = bench::free_port();
      auto ours = bench::start_orvanta(root, port);
      bench::until_answered(Clock::now(), port, "/api/health");
      const std::size_t before = ours->resident().first;
      if (!at_once) std::this_thread::sleep_for(std::chrono::seconds(1));
      const double first = timed(port);
      const std::size_t after = ours->resident().first;
      std::vector<double> later;
      for (int i = 0; i < kRounds; ++i) later.push_back(timed(port));
      const double later_ms = bench::median(later);
      record(key + "/first_ms", first);
      record(key + "/later_ms", later_ms);
      record(key + "/first_ratio", first / later_ms);
      if (memory) record(key + "/first_rss_growth_mib", mib(after) - mib(before));
    }
  }
}

void BM_FirstList(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const fs::path root = tag_root(tags);
  for (auto _ : state) {
    first_and_later(root, std::to_string(tags), true,
                    [](std::uint16_t port) { return timed_get(port, "/api/tags").first; });
  }
  fs::remove_all(root);
}
BENCHMARK(BM_FirstList)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A page polling the listing: on a server running for a while, five
// rounds of a GET /api/tags just after the clock's second moved (its values
// and times are new, so the listing is written again), a GET right after it
// (the kept listing), and a GET of the same bytes from a minimal Beast server
// in a process of its own; each on a fresh connection.
void BM_ListAfterEachSecond(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const fs::path root = tag_root(tags);
  const fs::path body_file = scratch(fmt::format("second-body-{}.json", tags));
  for (auto _ : state) {
    const std::uint16_t port = bench::free_port();
    auto ours = bench::start_orvanta(root, port);
    bench::until_answered(Clock::now(), port, "/api/tags");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::ofstream(body_file, std::ios::binary) << body_of(timed_get(port, "/api/tags").second);
    std::uint16_t anchor_port = 0;
    auto anchor = bench::start_anchor(body_file, anchor_port);
    bench::until_answered(Clock::now(), anchor_port, "/");
    const std::string key = fmt::format("second/{}", tags);
    for (int round = 0; round < kRounds; ++round) {
      // 150 ms into the next second of the wall clock the listing uses.
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      const auto into = now - std::chrono::duration_cast<std::chrono::seconds>(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1150) - into);
      const double rebuilt = timed_get(port, "/api/tags").first;
      const double kept = timed_get(port, "/api/tags").first;
      const double beast = timed_get(anchor_port, "/").first;
      record(key + "/rebuilt_ms", rebuilt);
      record(key + "/kept_ms", kept);
      record(key + "/anchor_ms", beast);
      record(key + "/rebuilt_ratio", rebuilt / kept);
      record(key + "/anchor_ratio", rebuilt / beast);
    }
  }
  fs::remove_all(root);
  fs::remove(body_file);
}
BENCHMARK(BM_ListAfterEachSecond)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The milliseconds of one whole request `request` (without a Connection
// header) on a fresh connection that the server closes after its answer.
double timed_request(std::uint16_t port, std::string request) {
  request.insert(request.find("\r\n\r\n"), "\r\nConnection: close");
  const auto t0 = Clock::now();
  boost::asio::io_context io;
  vexa::server::net::tcp::socket socket(io);
  vexa::server::net::error_code ec;
  socket.connect(vexa::server::net::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  std::string answer;
  char piece[64 * 1024];
  while (!ec) answer.append(piece, socket.read_some(boost::asio::buffer(piece), ec));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!answer.starts_with("HTTP/1.1 200") || answer.find(R"(\"matched_count\")") == std::string::npos ||
      answer.find(R"("isError":false)") == std::string::npos) {
    std::fprintf(stderr, "the tool did not answer as expected: %s\n", answer.substr(0, 300).c_str());
    std::exit(1);
  }
  return ms;
}

void BM_FirstToolCall(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const fs::path root = tag_root(tags);
  const std::string request = bench::tool_call("vexa_tags_list", R"({"limit":500})");
  for (auto _ : state) {
    first_and_later(root, fmt::format("mcp/{}", tags), false,
                    [&request](std::uint16_t port) { return timed_request(port, request); });
  }
  fs::remove_all(root);
}
BENCHMARK(BM_FirstToolCall)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TrivialDuringDownloads(benchmark::State& state) {
  const fs::path root = tag_root(5000);
  const std::string trivial = get("/");
  const std::string download = get("/api/tags");
  for (auto _ : state) {
    const std::uint16_t port = bench::free_port();
    auto ours = bench::start_orvanta(root, port);
    bench::until_answered(Clock::now(), port, "/api/tags");
    for (int round = 0; round < kRounds; ++round) {
      record("trivial_idle_p99_us", load(*ours, port, trivial, 1).p99_us);
      auto downloads = std::async(std::launch::async, [&] { return load(*ours, port, download, kClients); });
      // The trivial requests start once the downloads run.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const bench::LoadResult during = load(*ours, port, trivial, 1);
      const bench::LoadResult plain = downloads.get();
      record("trivial_during_p50_us", during.p50_us);
      record("trivial_during_p99_us", during.p99_us);
      record("downloads_per_s", plain.requests_per_second);
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_TrivialDuringDownloads)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One answer of `port`, in-process.
std::string one_body(std::uint16_t port) {
  bench::LoadOptions options;
  options.target = "/api/tags";
  options.warm_up = std::chrono::milliseconds(0);
  // Long enough for the first answer, which loads the project.
  options.window = std::chrono::milliseconds(1000);
  options.keep_body = true;
  return bench::run_load(port, options).body;
}

bench::LoadResult measure(std::uint16_t port) {
  bench::LoadOptions options;
  options.target = "/api/tags";
  options.warm_up = std::chrono::milliseconds(500);
  options.window = std::chrono::milliseconds(3000);
  return bench::run_load(port, options);
}

std::filesystem::path project_dir(std::string_view name) { return scratch(name); }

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
    for (int round = 0; round < kRounds; ++round) {
      without_p50.push_back(measure(bare.port()).p50_us);
      with_p50.push_back(measure(screens.port()).p50_us);
      beast_without_p50.push_back(measure(beast_without.port()).p50_us);
      beast_with_p50.push_back(measure(beast_with.port()).p50_us);
    }
    const auto best = [](const std::vector<double>& v) { return vexa::bench::median(v) / 1000.0; };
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

void print(const std::string& what, const std::string& name, const char* form = "{:.2f} ({:.2f} .. {:.2f})") {
  std::printf("%s: %s\n", what.c_str(), bench::spread(name, form).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bench::serve_anchor_if_asked();
  return bench::run_benchmarks(argc, argv, [](const bench::FigureReporter&) {
    std::printf("medians of %d rounds (min .. max); ours beside the anchor\n", kRounds);
    for (const int tags : {5000, 20000}) {
      const std::string t = std::to_string(tags);
      print(t + " tags: body MiB", t + "/body_mib");
      for (const std::string when : {"at_once", "after_1s"}) {
        const std::string f = t + "/" + when;
        const std::string w = t + " tags, first asked " + when + " after /api/health: ";
        print(w + "first answer ms", f + "/first_ms", "{:.1f} ({:.1f} .. {:.1f})");
        print(w + "later answer ms", f + "/later_ms", "{:.1f} ({:.1f} .. {:.1f})");
        print(w + "first / later", f + "/first_ratio");
        print(w + "RSS growth since /api/health, MiB", f + "/first_rss_growth_mib", "{:.1f} ({:.1f} .. {:.1f})");
      }
      for (const std::string when : {"at_once", "after_1s"}) {
        const std::string f = "mcp/" + t + "/" + when;
        const std::string w = t + " tags, first vexa_tags_list asked " + when + " after /api/health: ";
        print(w + "first answer ms", f + "/first_ms", "{:.1f} ({:.1f} .. {:.1f})");
        print(w + "later answer ms", f + "/later_ms", "{:.1f} ({:.1f} .. {:.1f})");
        print(w + "first / later", f + "/first_ratio");
      }
      const std::string e = "second/" + t;
      const std::string w = t + " tags, asked just after the second moved: ";
      print(w + "rebuilt answer ms", e + "/rebuilt_ms", "{:.1f} ({:.1f} .. {:.1f})");
      print(w + "kept answer ms", e + "/kept_ms", "{:.1f} ({:.1f} .. {:.1f})");
      print(w + "anchor ms", e + "/anchor_ms", "{:.1f} ({:.1f} .. {:.1f})");
      print(w + "rebuilt / kept", e + "/rebuilt_ratio");
      print(w + "rebuilt / anchor", e + "/anchor_ratio");
      print(t + " tags: peak RSS from start, ours MiB", t + "/ours_start_peak_mib", "{:.1f} ({:.1f} .. {:.1f})");
      print(t + " tags: peak RSS from start, anchor MiB", t + "/anchor_start_peak_mib", "{:.1f} ({:.1f} .. {:.1f})");
      for (const int c : {1, kClients}) {
        const std::string p = fmt::format("{}/c{}", tags, c);
        const std::string w = fmt::format("{} tags c={}: ", tags, c);
        print(w + "CPU ms/request ours", p + "/ours_cpu_ms", "{:.3f} ({:.3f} .. {:.3f})");
        print(w + "CPU ms/request anchor", p + "/anchor_cpu_ms", "{:.3f} ({:.3f} .. {:.3f})");
        print(w + "CPU ratio", p + "/cpu_ratio");
        print(w + "p50 ms ours", p + "/ours_p50_ms", "{:.3f} ({:.3f} .. {:.3f})");
        print(w + "p50 ms anchor", p + "/anchor_p50_ms", "{:.3f} ({:.3f} .. {:.3f})");
        print(w + "p50 ratio", p + "/p50_ratio");
        print(w + "p99 ms ours", p + "/ours_p99_ms", "{:.2f} ({:.2f} .. {:.2f})");
        print(w + "p99 ms anchor", p + "/anchor_p99_ms", "{:.2f} ({:.2f} .. {:.2f})");
        print(w + "requests/s ratio", p + "/rps_ratio");
        print(w + "peak RSS under load ours MiB", p + "/ours_peak_mib", "{:.1f} ({:.1f} .. {:.1f})");
        print(w + "peak RSS under load anchor MiB", p + "/anchor_peak_mib", "{:.1f} ({:.1f} .. {:.1f})");
        print(w + "peak RSS ratio", p + "/peak_ratio");
      }
    }
    print("trivial GET p99 alone, us", "trivial_idle_p99_us", "{:.0f} ({:.0f} .. {:.0f})");
    print("trivial GET p50 during 8 plain downloads, us", "trivial_during_p50_us", "{:.0f} ({:.0f} .. {:.0f})");
    print("trivial GET p99 during 8 plain downloads, us", "trivial_during_p99_us", "{:.0f} ({:.0f} .. {:.0f})");
    print("plain downloads per second", "downloads_per_s", "{:.0f} ({:.0f} .. {:.0f})");
  });
}
