// The read-only MCP tools through the whole server: POST /mcp tools/call
// round trips on one keep-alive connection (load_client.hpp), p50/p99, each
// beside a minimal Beast coroutine server (beast_anchor.hpp) answering the
// same bytes in the same run.
// - BM_ListScreens: vexa_list_screens over 50 screens of 30 units.
// - BM_TagsList: vexa_tags_list (limit 500) over state.range(0) tags (50
//   screens of 20 points, 500 alarm rules), asked of the orvanta executable
//   as a process of its own, its collection loop running the built-in
//   simulation every 200 ms; beside the minimal Beast server in a process of
//   its own (served_process.hpp) sending the same bytes. Five alternating
//   rounds of one call per collection pass (a call, then a pause longer
//   than a pass) and of calls back to back; and the first call after the
//   start (once /api/health answers, and a second later) beside the later
//   ones of one call per pass, on five fresh starts each.
// - BM_HealthBesideTagsLists: GET /api/health round trips (p50, p99) on the
//   orvanta process over 20,000 tags while two other connections ask back
//   to back for listings of 500 tags, beside the same round trips with no
//   listing running and beside the Beast server in a process of its own
//   answering the same bytes; the listings search the whole table (/0: the
//   work that runs on the blocking pool) or list its first tags (/1: the
//   bounded work answered on an I/O thread).
// - BM_TagsListSameData: on a project of 500 tags (5 screens of 20 points,
//   50 rules), the tool listing all of them beside GET /api/tags listing
//   the same 500 on the same server: the same data both sides.
// - BM_ToolResult2MiB / BM_RapidJson2MiB: writing a tool result of about
//   2 MiB (the pretty text and the JSON-RPC envelope around it, as the
//   endpoint writes them) beside RapidJSON writing the same document the
//   same way.
// The server-side benchmarks alternate five rounds of each side and print
// the median with the range of the rounds.
// - BM_LargeDryRunHeap: the peak of the C++ heap while the server answers
//   one vexa_save_screen dry run of a 20,000-unit screen, beside the size of
//   the request body (the anchor: what the caller sent).
// - BM_RssAfterLargeDryRuns: 24 such dry runs, eight at a time, then the
//   process's resident memory beside the heap still in use (the working set:
//   the plans they left, the project).
// The heap is capped as the server's start caps it.
// The summary prints the ratios of the medians over the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include "bench/beast_anchor.hpp"
#include "bench/bench_report.hpp"
#include "bench/served_process.hpp"
#include "bench/heap_count.hpp"
#include "bench/load_client.hpp"
#include "bench/mcp_beside.hpp"
#include "bench/tag_project.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/process/heap_limits.hpp"
#include "vexa-server/src/mcp/json_rpc.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-project/src/project_save.hpp"

namespace {

namespace model = vexa::model;
namespace project = vexa::project;
namespace core = vexa::core;
namespace asio = vexa::asio;
namespace j = core::json;
using namespace vexa::server;
using namespace vexa::server::net;
using namespace vexa::server::process;

constexpr int kListScreens = 50;
constexpr int kUnitsPerScreen = 30;
constexpr vexa::bench::TagProjectShape kSameShape{500, 5, 20, 50};
constexpr int kRounds = 5;

using vexa::bench::median;
using vexa::bench::must;
using vexa::bench::OurServer;
using vexa::bench::tag_name;
using vexa::bench::tool_call;

model::PointDef point(std::string id, std::string tag) {
  model::PointDef p;
  p.id = std::move(id);
  p.label = "流量";
  p.kind = "analog";
  p.tag = std::move(tag);
  return p;
}

void write_screens_project(const std::filesystem::path& dir) {
  const project::ProjectStore store{dir};
  std::vector<model::TagDef> tags;
  for (int i = 0; i < kListScreens * kUnitsPerScreen; ++i) {
    model::TagDef t;
    t.name = tag_name(i);
    tags.push_back(std::move(t));
  }
  must(project::save_tags(store, tags), "tags.json");
  for (int s = 0; s < kListScreens; ++s) {
    model::Screen screen;
    screen.id = fmt::format("line-{:02}", s);
    screen.title = fmt::format("产线 {}", s);
    screen.archetype = "process";
    for (int u = 0; u < kUnitsPerScreen; ++u) {
      model::Unit unit;
      unit.id = fmt::format("u{}", u);
      unit.name = u % 2 ? "进料泵" : "储罐";
      unit.kind = u % 2 ? "pump" : "tank";
      unit.points = {point(fmt::format("u{}pv", u), tag_name(s * kUnitsPerScreen + u)),
                     point(fmt::format("u{}sp", u), "")};
      screen.units.push_back(std::move(unit));
    }
    for (int u = 1; u < kUnitsPerScreen; ++u) {
      model::Link link;
      link.from = fmt::format("u{}", u - 1);
      link.to = fmt::format("u{}", u);
      screen.links.push_back(std::move(link));
    }
    must(project::save_screen(store, screen), screen.id);
  }
}

vexa::bench::LoadResult measure(std::uint16_t port, std::string request, std::string target = "/",
                                bool keep_body = false) {
  vexa::bench::LoadOptions options;
  options.request = std::move(request);
  options.target = std::move(target);
  options.warm_up = std::chrono::milliseconds(400);
  options.window = std::chrono::milliseconds(2000);
  options.keep_body = keep_body;
  return vexa::bench::run_load(port, options);
}

std::filesystem::path project_dir(std::string_view name) {
  return std::filesystem::temp_directory_path() / fmt::format("vexa-mcp-tools-bench-{}-{}", name, ::getpid());
}

// The median of `v` and its range, under `name` and `name`_min / _max.
void median_and_range(benchmark::State& state, const std::string& name, const std::vector<double>& v) {
  state.counters[name] = median(v);
  state.counters[name + "_min"] = *std::min_element(v.begin(), v.end());
  state.counters[name + "_max"] = *std::max_element(v.begin(), v.end());
}

// Our round trips of `request` beside the anchor answering the same body,
// alternating over five rounds; the medians go to the counters, the ratio
// of the p50s with its range over the rounds.
void side_by_side(benchmark::State& state, OurServer& ours, const std::string& request, std::string_view check) {
  const auto first = measure(ours.port(), request, "/", true);
  if (first.body.find(check) == std::string::npos || first.body.find(R"("isError":false)") == std::string::npos) {
    state.SkipWithError("the tool did not answer as expected");
    return;
  }
  vexa::bench::BeastAnchor anchor(first.body, "application/json", 1);
  std::vector<double> our_p50, our_p99, beast_p50, beast_p99, ratios;
  for (int round = 0; round < kRounds; ++round) {
    const auto b = measure(anchor.port(), request);
    beast_p50.push_back(b.p50_us);
    beast_p99.push_back(b.p99_us);
    const auto o = measure(ours.port(), request);
    our_p50.push_back(o.p50_us);
    our_p99.push_back(o.p99_us);
    ratios.push_back(o.p50_us / b.p50_us);
  }
  state.counters["ours_p50_ms"] = median(our_p50) / 1000.0;
  state.counters["ours_p99_ms"] = median(our_p99) / 1000.0;
  state.counters["beast_p50_ms"] = median(beast_p50) / 1000.0;
  state.counters["beast_p99_ms"] = median(beast_p99) / 1000.0;
  median_and_range(state, "ratio_p50", ratios);
  state.counters["body_kib"] = static_cast<double>(first.body.size()) / 1024.0;
}

void BM_ListScreens(benchmark::State& state) {
  const auto dir = project_dir("screens");
  std::filesystem::remove_all(dir);
  write_screens_project(dir);
  for (auto _ : state) {
    OurServer ours(dir);
    side_by_side(state, ours, tool_call("vexa_list_screens", "{}"), R"(\"count\": 50)");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ListScreens)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The orvanta executable (the one built with this program unless the
// environment's VEXA_ORVANTA_BIN names another) over `root`/data on a free
// port, until dropped; `port` gets the port once /api/health answers (0 when
// it never does).
std::unique_ptr<vexa::bench::Child> start_orvanta(const std::filesystem::path& root, std::uint16_t& port) {
  port = vexa::bench::free_port();
  const char* other = std::getenv("VEXA_ORVANTA_BIN");
  auto child =
      std::make_unique<vexa::bench::Child>(std::vector<std::string>{other != nullptr ? other : VEXA_ORVANTA_BIN,
                                                                    "--listen", fmt::format("127.0.0.1:{}", port)},
                                           std::vector<std::string>{"VEXA_DATA_ROOT=" + root.string()});
  if (vexa::bench::until_answered(vexa::bench::ProcessClock::now(), port, "/api/health") < 0) port = 0;
  return child;
}

// One keep-alive connection sending `request` and reading each whole
// answer (by its content-length).
class CallConnection {
 public:
  CallConnection(std::uint16_t port, std::string request) : socket_(io_), request_(std::move(request)) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket_.set_option(tcp::no_delay(true));
  }
  // The round trip of one call in microseconds; the answer's body in `body`.
  double call(std::string* body = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    asio::write(socket_, asio::buffer(request_));
    std::size_t head_end = std::string::npos;
    std::size_t expected = 0;
    while (head_end == std::string::npos || buffer_.size() < expected) {
      std::array<char, 65536> piece;
      buffer_.append(piece.data(), socket_.read_some(asio::buffer(piece)));
      if (head_end == std::string::npos && (head_end = buffer_.find("\r\n\r\n")) != std::string::npos) {
        std::string head = buffer_.substr(0, head_end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto at = head.find("content-length:");
        expected = head_end + 4 + (at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10));
      }
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (body != nullptr) *body = buffer_.substr(head_end + 4, expected - head_end - 4);
    buffer_.erase(0, expected);
    return us;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string request_;
  std::string buffer_;
};

constexpr auto kPassInterval = std::chrono::milliseconds(200);
// Longer than one pass: each call after the first of a round comes after a pass.
constexpr auto kCallGap = std::chrono::milliseconds(260);
constexpr int kCallsPerPassRound = 12;

// p50 in microseconds of `n` calls on one connection, `gap` apart.
double paced_p50(std::uint16_t port, const std::string& request, int n, std::chrono::milliseconds gap) {
  CallConnection connection(port, request);
  std::vector<double> us;
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_for(gap);
    us.push_back(connection.call());
  }
  return median(us);
}

// The tag project of `tags` tags under `root`/data, collected every 200 ms.
void write_collected_tag_project(const std::filesystem::path& root, int tags) {
  std::filesystem::remove_all(root);
  vexa::bench::write_tag_project(root / "data", vexa::bench::TagProjectShape{tags, 50, 20, 500});
  model::CollectConfig config;
  config.poll_interval_ms = static_cast<std::uint64_t>(kPassInterval.count());
  must(project::write_collect_file(project::collect_file_path(root / "data"), config), "collect.json");
}

void BM_TagsList(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  const auto root = project_dir(fmt::format("process-{}", tags));
  write_collected_tag_project(root, tags);
  const std::string request = tool_call("vexa_tags_list", R"({"limit":500})");
  const std::string check = fmt::format(R"(\"matched_count\": {},)", tags);
  for (auto _ : state) {
    std::vector<double> first_ms, later_ms, first_ratio, anchor_first_ms, settled_ms, settled_ratio;
    std::string body;
    // The first call after a start, on fresh starts: at once, and a second
    // after /api/health answers.
    for (int round = 0; round < kRounds; ++round) {
      std::uint16_t port = 0;
      {
        const auto settled = start_orvanta(root, port);
        if (port == 0) {
          state.SkipWithError("the server did not start");
          return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        CallConnection connection(port, request);
        settled_ms.push_back(connection.call() / 1000.0);
        settled_ratio.push_back(settled_ms.back() / (paced_p50(port, request, 5, kCallGap) / 1000.0));
      }
      const auto ours = start_orvanta(root, port);
      if (port == 0) {
        state.SkipWithError("the server did not start");
        return;
      }
      CallConnection connection(port, request);
      first_ms.push_back(connection.call(&body) / 1000.0);
      if (body.find(check) == std::string::npos || body.find(R"("isError":false)") == std::string::npos) {
        state.SkipWithError("the tool did not answer as expected");
        return;
      }
      later_ms.push_back(paced_p50(port, request, 5, kCallGap) / 1000.0);
      first_ratio.push_back(first_ms.back() / later_ms.back());
      std::uint16_t anchor_port = 0;
      const auto anchor = vexa::bench::start_anchor_process(body, anchor_port);
      CallConnection anchor_connection(anchor_port, request);
      anchor_first_ms.push_back(anchor_connection.call() / 1000.0);
    }
    median_and_range(state, "first_call_ms", first_ms);
    median_and_range(state, "later_call_ms", later_ms);
    median_and_range(state, "first_to_later", first_ratio);
    median_and_range(state, "first_after_1s_ms", settled_ms);
    median_and_range(state, "first_after_1s_to_later", settled_ratio);
    state.counters["beast_first_call_ms"] = median(anchor_first_ms);
    // One call per pass and back to back, beside the anchor.
    std::uint16_t port = 0;
    const auto ours = start_orvanta(root, port);
    (void)CallConnection(port, request).call(&body);
    std::uint16_t anchor_port = 0;
    const auto anchor = vexa::bench::start_anchor_process(body, anchor_port);
    std::vector<double> pass_ours, pass_beast, pass_ratio, b2b_ours, b2b_beast, b2b_ratio;
    for (int round = 0; round < kRounds; ++round) {
      pass_beast.push_back(paced_p50(anchor_port, request, kCallsPerPassRound, kCallGap));
      pass_ours.push_back(paced_p50(port, request, kCallsPerPassRound, kCallGap));
      pass_ratio.push_back(pass_ours.back() / pass_beast.back());
      b2b_beast.push_back(measure(anchor_port, request).p50_us);
      b2b_ours.push_back(measure(port, request).p50_us);
      b2b_ratio.push_back(b2b_ours.back() / b2b_beast.back());
    }
    state.counters["per_pass_ours_ms"] = median(pass_ours) / 1000.0;
    state.counters["per_pass_beast_ms"] = median(pass_beast) / 1000.0;
    median_and_range(state, "per_pass_ratio", pass_ratio);
    state.counters["b2b_ours_ms"] = median(b2b_ours) / 1000.0;
    state.counters["b2b_beast_ms"] = median(b2b_beast) / 1000.0;
    median_and_range(state, "b2b_ratio", b2b_ratio);
    state.counters["body_kib"] = static_cast<double>(body.size()) / 1024.0;
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_TagsList)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_HealthBesideTagsLists(benchmark::State& state) {
  constexpr int kTags = 20000;
  const auto root = project_dir("health-beside-lists");
  write_collected_tag_project(root, kTags);
  const std::string health = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string search =
      tool_call("vexa_tags_list", state.range(0) == 0 ? R"({"keyword":"sensor_1","limit":500})" : R"({"limit":500})");
  for (auto _ : state) {
    std::uint16_t port = 0;
    const auto ours = start_orvanta(root, port);
    if (port == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    std::string body;
    (void)CallConnection(port, search).call(&body);
    if (body.find(R"(\"matched_count\": )") == std::string::npos) {
      state.SkipWithError("the tool did not answer as expected");
      return;
    }
    const auto first = measure(port, health, "/", true);
    std::uint16_t anchor_port = 0;
    const auto anchor = vexa::bench::start_anchor_process(first.body, anchor_port);
    std::vector<double> alone, beside, beast, beside_p99, ratio;
    for (int round = 0; round < kRounds; ++round) {
      beast.push_back(measure(anchor_port, health).p50_us);
      alone.push_back(measure(port, health).p50_us);
      std::atomic<bool> stop{false};
      std::atomic<int> listed{0};
      std::vector<std::thread> listers;
      for (int i = 0; i < 2; ++i) {
        listers.emplace_back([&] {
          CallConnection connection(port, search);
          while (!stop.load()) {
            connection.call();
            listed.fetch_add(1);
          }
        });
      }
      const auto o = measure(port, health);
      stop.store(true);
      for (auto& t : listers) t.join();
      beside.push_back(o.p50_us);
      beside_p99.push_back(o.p99_us);
      ratio.push_back(o.p50_us / beast.back());
      state.counters["listings_per_round"] = listed.load();
    }
    state.counters["health_alone_p50_ms"] = median(alone) / 1000.0;
    state.counters["health_beside_p50_ms"] = median(beside) / 1000.0;
    state.counters["health_beside_p99_ms"] = median(beside_p99) / 1000.0;
    state.counters["beast_p50_ms"] = median(beast) / 1000.0;
    median_and_range(state, "beside_to_beast_p50", ratio);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_HealthBesideTagsLists)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TagsListSameData(benchmark::State& state) {
  const auto same_dir = project_dir("same");
  std::filesystem::remove_all(same_dir);
  vexa::bench::write_tag_project(same_dir, kSameShape);
  const std::string request = tool_call("vexa_tags_list", R"({"limit":500})");
  for (auto _ : state) {
    // The tool and the REST listing over the same 500 tags.
    OurServer same(same_dir);
    const auto first = measure(same.port(), request, "/", true);
    if (first.body.find(R"(\"matched_count\": 500,)") == std::string::npos) {
      state.SkipWithError("the tool did not list the 500 tags");
      break;
    }
    std::vector<double> mcp_p50, rest_p50, ratios;
    for (int round = 0; round < kRounds; ++round) {
      rest_p50.push_back(measure(same.port(), "", "/api/tags").p50_us);
      mcp_p50.push_back(measure(same.port(), request).p50_us);
      ratios.push_back(mcp_p50.back() / rest_p50.back());
    }
    state.counters["same_rest_p50_ms"] = median(rest_p50) / 1000.0;
    state.counters["same_mcp_p50_ms"] = median(mcp_p50) / 1000.0;
    median_and_range(state, "same_mcp_to_rest_p50", ratios);
  }
  std::filesystem::remove_all(same_dir);
}
BENCHMARK(BM_TagsListSameData)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A tag-list-like answer of about 2 MiB, as generic value and as text.
const j::Value& big_answer() {
  static const j::Value answer = [] {
    j::Array tags;
    for (int i = 0; tags.size() < 6000; ++i) {
      j::Object o;
      o.insert_or_assign("name", tag_name(i));
      o.insert_or_assign("desc", "进料流量传感器");
      o.insert_or_assign("group", fmt::format("区域{}", i % 12));
      o.insert_or_assign("hi", 100.0 + i * 0.25);
      o.insert_or_assign("lo", j::Value());
      o.insert_or_assign("live_value", 12.5 + i);
      o.insert_or_assign("quality", "good");
      o.insert_or_assign("reference_count", std::uint64_t{2});
      o.insert_or_assign("updated_at", "2026-01-01 08:00:00");
      o.insert_or_assign("used", true);
      tags.emplace_back(std::move(o));
    }
    j::Object a;
    a.insert_or_assign("matched_count", std::uint64_t{tags.size()});
    a.insert_or_assign("tags", std::move(tags));
    return j::Value(std::move(a));
  }();
  return answer;
}

void BM_ToolResult2MiB(benchmark::State& state) {
  const j::Value& answer = big_answer();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body;
    vexa::server::mcp::append_rpc_result(body, j::Value(1), vexa::server::mcp::text_reply(answer, false));
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_mib"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ToolResult2MiB)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_RapidJson2MiB(benchmark::State& state) {
  rapidjson::Document doc;
  const std::string text = j::to_compact(big_answer(), core::NumberForm::kApi);
  doc.Parse(text.data(), text.size());
  for (auto _ : state) {
    rapidjson::StringBuffer pretty;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> pw(pretty);
    pw.SetIndent(' ', 2);
    doc.Accept(pw);
    rapidjson::StringBuffer body;
    rapidjson::Writer<rapidjson::StringBuffer> w(body);
    w.StartObject();
    w.Key("id");
    w.Int(1);
    w.Key("jsonrpc");
    w.String("2.0");
    w.Key("result");
    w.StartObject();
    w.Key("content");
    w.StartArray();
    w.StartObject();
    w.Key("text");
    w.String(pretty.GetString(), static_cast<rapidjson::SizeType>(pretty.GetSize()));
    w.Key("type");
    w.String("text");
    w.EndObject();
    w.EndArray();
    w.Key("isError");
    w.Bool(false);
    w.EndObject();
    w.EndObject();
    benchmark::DoNotOptimize(body.GetString());
  }
}
BENCHMARK(BM_RapidJson2MiB)->Unit(benchmark::kMillisecond)->Repetitions(5);

constexpr int kDryRunUnits = 20000;
constexpr int kDryRunRounds = 3;
constexpr int kDryRunsAtOnce = 8;

// The arguments of a vexa_save_screen dry run of a 20,000-unit screen: a
// fleet of machines, which the layout places in a grid (units of a process
// screen without links would all overlap, and the answer would list every
// pair).
const std::string& large_dry_run_arguments() {
  static const std::string text = [] {
    std::string units;
    for (int i = 0; i < kDryRunUnits; ++i) {
      if (i > 0) units += ',';
      units += fmt::format(R"({{"id":"u{}","name":"进料泵{}","kind":"pump","code":"P-{:05}"}})", i, i, i);
    }
    return fmt::format(
        R"({{"dry_run":true,"screen":{{"id":"big","title":"大画面","archetype":"fleet","units":[{}]}}}})", units);
  }();
  return text;
}

// One POST /mcp of `body` on a connection of its own; the answer's bytes.
std::string post_once(std::uint16_t port, const std::string& body) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string head = fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Connection: close\r\nContent-Length: {}\r\n\r\n",
      body.size());
  asio::write(socket, std::array{asio::buffer(head), asio::buffer(body)});
  std::string answer;
  std::array<char, 65536> piece;
  vexa::server::net::error_code ec;
  while (!ec) answer.append(piece.data(), socket.read_some(asio::buffer(piece), ec));
  return answer;
}

std::string dry_run_body() {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"vexa_save_screen","arguments":{}}}}})",
      large_dry_run_arguments());
}

double mib(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::int64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// Runs `measure(server, body)` once per iteration on a fresh server over
// an empty project, the server past its first call, `body` a dry run.
template <typename F>
void on_fresh_servers(benchmark::State& state, std::string_view name, F measure) {
  const auto dir = project_dir(name);
  const std::string body = dry_run_body();
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    OurServer ours(dir);
    (void)post_once(ours.port(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    if (!measure(ours, body)) break;
  }
  std::filesystem::remove_all(dir);
}

void BM_LargeDryRunHeap(benchmark::State& state) {
  on_fresh_servers(state, "dry-run", [&](OurServer& ours, const std::string& body) {
    const std::int64_t before = vexa::bench::heap_live.load();
    vexa::bench::heap_peak.store(before);
    const std::string answer = post_once(ours.port(), body);
    const std::int64_t peak = vexa::bench::heap_peak.load() - before;
    if (answer.find(R"(\"executable\": true)") == std::string::npos) {
      state.SkipWithError("the dry run did not answer an executable preview");
      return false;
    }
    state.counters["body_mib"] = mib(static_cast<std::int64_t>(body.size()));
    state.counters["peak_heap_mib"] = mib(peak);
    state.counters["peak_per_body_byte"] = static_cast<double>(peak) / static_cast<double>(body.size());
    return true;
  });
}
BENCHMARK(BM_LargeDryRunHeap)->Iterations(1)->Repetitions(5)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RssAfterLargeDryRuns(benchmark::State& state) {
  on_fresh_servers(state, "dry-runs", [&](OurServer& ours, const std::string& body) {
    const std::int64_t idle = resident_bytes();
    for (int round = 0; round < kDryRunRounds; ++round) {
      std::vector<std::future<std::string>> calls;
      for (int c = 0; c < kDryRunsAtOnce; ++c) {
        calls.push_back(std::async(std::launch::async, [&] { return post_once(ours.port(), body); }));
      }
      for (auto& call : calls) call.get();
    }
    const std::int64_t after = resident_bytes();
    const std::int64_t live = vexa::bench::heap_live.load();
    state.counters["rss_idle_mib"] = mib(idle);
    state.counters["rss_after_mib"] = mib(after);
    state.counters["rss_growth_mib"] = mib(after - idle);
    state.counters["heap_in_use_mib"] = mib(live);
    state.counters["rss_per_heap_in_use"] =
        static_cast<double>(after) / static_cast<double>(std::max<std::int64_t>(live, 1));
    return true;
  });
}
BENCHMARK(BM_RssAfterLargeDryRuns)->Iterations(1)->Repetitions(5)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vexa::bench::serve_anchor_if_asked();
  // The heap as the server's start sets it: its thresholds decide whether a
  // large answer's pages are faulted in again on every call.
  vexa::server::process::cap_heaps();
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("tool result writing / RapidJSON (medians): %.2f\n", r.ratio("BM_ToolResult2MiB", "BM_RapidJson2MiB"));
  });
}
