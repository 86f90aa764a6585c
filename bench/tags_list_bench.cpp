// GET /api/tags through the whole server (listener, session, router, the
// handler with its project loads, policies, references, live values and the
// answer) on a project of 5,000 tags, 50 screens of 20 bound points and 500
// alarm rules; beside a minimal Beast coroutine server answering a body of
// the same size, in the same run, with the same client: one keep-alive
// connection, a bounded number of requests after a warm-up. Prints p50/p99
// of both and the ratio of the p50s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/beast_anchor.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/app.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/net/net.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"

namespace {

namespace model = vexa::model;
namespace project = vexa::project;
namespace core = vexa::core;
namespace asio = vexa::asio;
using namespace vexa::server;
using Clock = std::chrono::steady_clock;

constexpr int kTags = 5000;
constexpr int kScreens = 50;
constexpr int kPointsPerScreen = 20;
constexpr int kAlarmRules = 500;
constexpr int kWarmUp = 3;
constexpr int kRequests = 200;

std::string tag_name(int i) { return fmt::format("Line{:02}.Sensor_{:04}", i % 40, i); }

void write_project(const std::filesystem::path& dir) {
  const project::ProjectStore store{dir};
  std::vector<model::TagDef> tags;
  for (int i = 0; i < kTags; ++i) {
    model::TagDef t;
    t.name = tag_name(i);
    t.desc = "传感器";
    t.group = fmt::format("区域{}", i % 12);
    t.unit = "m³/h";
    if (i % 5 == 4) {
      t.kind = model::TagKind::kCalc;
      t.expression = fmt::format("{} * 0.5 + {}", tag_name(i - 1), tag_name(i - 2));
    }
    tags.push_back(std::move(t));
  }
  (void)project::save_tags(store, tags);
  for (int s = 0; s < kScreens; ++s) {
    model::Screen screen;
    screen.id = fmt::format("line-{}", s);
    screen.title = fmt::format("产线 {}", s);
    screen.archetype = "process";
    model::Unit unit;
    unit.id = "u1";
    unit.name = "泵组";
    unit.kind = "pump";
    for (int p = 0; p < kPointsPerScreen; ++p) {
      model::PointDef point;
      point.id = fmt::format("p{}", p);
      point.label = "流量";
      point.kind = "analog";
      point.tag = tag_name(s * kPointsPerScreen + p);
      unit.points.push_back(std::move(point));
    }
    screen.units.push_back(std::move(unit));
    (void)project::save_screen(store, screen);
  }
  std::vector<model::AlarmRule> rules;
  for (int r = 0; r < kAlarmRules; ++r) {
    model::AlarmRule rule;
    rule.id = fmt::format("r{}", r);
    rule.name = "超限";
    rule.tag = tag_name(r * 7 % kTags);
    rule.threshold = 80;
    rule.snapshot_tags = {tag_name((r * 7 + 1) % kTags)};
    rules.push_back(std::move(rule));
  }
  (void)project::save_alarm_rules(store, rules);
}

struct Figures {
  double p50_ms = 0, p99_ms = 0;
  std::size_t body_bytes = 0;
};

// kWarmUp requests, then kRequests timed ones, on one connection.
Figures measure(std::uint16_t port) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, "/api/tags", 11};
  req.set(http::field::host, "127.0.0.1");
  std::vector<double> ms;
  Figures f;
  for (int i = 0; i < kWarmUp + kRequests; ++i) {
    const auto start = Clock::now();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (i >= kWarmUp) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    f.body_bytes = res.body().size();
  }
  std::sort(ms.begin(), ms.end());
  f.p50_ms = ms[ms.size() / 2];
  f.p99_ms = ms[ms.size() * 99 / 100];
  return f;
}

std::string fetch_body(std::uint16_t port) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, "/api/tags", 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res.body();
}

void BM_TagList(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("vexa-tags-bench-{}", ::getpid());
  std::filesystem::remove_all(dir);
  write_project(dir);
  core::AsyncRuntime runtime{4, 2};
  App app = build_app(dir, SocketAddr::v4("127.0.0.1", 0), "console", AppContext{runtime.executor(), runtime.blocking()}).value();
  auto server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
  server->start(app.router);
  const std::uint16_t port = server->local_address().port;
  vexa::bench::BeastAnchor anchor(fetch_body(port), "application/json", 1);
  for (auto _ : state) {
    const Figures anchor_figures = measure(anchor.port());
    const Figures ours = measure(port);
    state.counters["ours_p50_ms"] = ours.p50_ms;
    state.counters["ours_p99_ms"] = ours.p99_ms;
    state.counters["beast_p50_ms"] = anchor_figures.p50_ms;
    state.counters["beast_p99_ms"] = anchor_figures.p99_ms;
    state.counters["body_kib"] = static_cast<double>(ours.body_bytes) / 1024.0;
    state.counters["ratio_p50"] = ours.p50_ms / anchor_figures.p50_ms;
  }
  runtime.block_on(server->shutdown(std::chrono::seconds(1)));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TagList)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
