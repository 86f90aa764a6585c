// A plug-in page through the whole server, beside anchors measured in the
// same run (five interleaved repetitions, median and range):
//  - POST /api/plugins/{id}/ui-call of the test program's echo tool, one
//    call after another on a keep-alive connection (the plug-in's session
//    lock serialises its calls anyway), beside host::call_tool of the same
//    tool called directly: the cost of the HTTP bridge;
//  - GET /api/plugins/{id}/ui/app.js of a 1 MiB script, beside the minimal
//    Beast server of beast_anchor.hpp answering the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench/beast_anchor.hpp"
#include "bench/bench_report.hpp"
#include "bench/tag_project.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/tool_calls.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace http = vexa::server::net::http;
namespace j = vexa::core::json;
using vexa::server::net::tcp;

constexpr std::size_t kScriptBytes = 1024 * 1024;
constexpr std::string_view kScriptType = "text/javascript; charset=utf-8";
constexpr unsigned kServerThreads = 4;

// One keep-alive connection that sends a request and reads its whole answer.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  // The answer's body size; throws unless the answer is 200.
  std::size_t round_trip(const http::request<http::string_body>& req) {
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket_, buffer_, parser);
    if (parser.get().result() != http::status::ok) throw std::runtime_error(parser.get().body());
    return parser.get().body().size();
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  vexa::server::net::beast::flat_buffer buffer_;
};

http::request<http::string_body> get(std::string target) {
  http::request<http::string_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  return req;
}

http::request<http::string_body> ui_call() {
  http::request<http::string_body> req{http::verb::post, "/api/plugins/demo/ui-call", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = R"({"tool":"echo","arguments":{"n":1}})";
  req.prepare_payload();
  return req;
}

void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The data folder with plug-in "demo" (program and page), the server over
// it and the anchor with the script's bytes; built on first use, dropped
// by main() after the run.
struct Bench {
  Bench() : data(fs::temp_directory_path() / fmt::format("plugin-page-bench-{}", ::getpid())) {
    fs::remove_all(data);
    const fs::path dir = data / "plugins" / "demo";
    put(dir / "plugin.json", R"({"id":"demo","name":"演示","description":"d","version":"1.0.0","tools":["echo"],)"
                             R"("run":{"command":"bin/test_plugin","args":["mcp","tools=echo:ro","no-trace"]},)"
                             R"("ui":{"entry":"web/index.html"}})");
    fs::create_directories(dir / "bin");
    fs::copy_file(VEXA_TEST_PLUGIN_BIN, dir / "bin" / "test_plugin");
    put(dir / "web" / "index.html", "<script src=app.js></script>");
    put(dir / "web" / "app.js", std::string(kScriptBytes, 'x'));
    ours = std::make_unique<vexa::bench::OurServer>(data, kServerThreads);
    anchor = std::make_unique<vexa::bench::BeastAnchor>(std::string(kScriptBytes, 'x'), std::string(kScriptType),
                                                        kServerThreads);
  }
  ~Bench() {
    anchor.reset();
    ours->runtime.block_on(ours->app.state.plugins->shut_down());
    ours.reset();
    fs::remove_all(data);
  }
  fs::path data;
  std::unique_ptr<vexa::bench::OurServer> ours;
  std::unique_ptr<vexa::bench::BeastAnchor> anchor;
};

std::unique_ptr<Bench>& bench() {
  static std::unique_ptr<Bench> b;
  if (!b) b = std::make_unique<Bench>();
  return b;
}

void BM_UiCall(benchmark::State& state) {
  Connection c(bench()->ours->port());
  const auto req = ui_call();
  c.round_trip(req);  // starts the program
  for (auto _ : state) benchmark::DoNotOptimize(c.round_trip(req));
}

void BM_DirectCall(benchmark::State& state) {
  vexa::bench::OurServer& ours = *bench()->ours;
  auto call = [&ours] {
    auto r = ours.runtime.block_on(vexa::plugins::host::call_tool(
        ours.app.state.plugins, "demo", "echo", j::parse_value(R"({"n":1})").value(), std::chrono::seconds(10)));
    if (!r) throw std::runtime_error(r.error().full());
    return r->as_object().size();
  };
  call();
  for (auto _ : state) benchmark::DoNotOptimize(call());
}

void BM_PageScript(benchmark::State& state) {
  Connection c(bench()->ours->port());
  const auto req = get("/api/plugins/demo/ui/app.js");
  if (c.round_trip(req) != kScriptBytes) throw std::runtime_error("the script was not served whole");
  for (auto _ : state) benchmark::DoNotOptimize(c.round_trip(req));
}

void BM_BeastScript(benchmark::State& state) {
  Connection c(bench()->anchor->port());
  const auto req = get("/app.js");
  c.round_trip(req);
  for (auto _ : state) benchmark::DoNotOptimize(c.round_trip(req));
}

void timed_us(benchmark::internal::Benchmark* b) {
  b->Apply(vexa::bench::with_range)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
}
BENCHMARK(BM_UiCall)->Apply(timed_us);
BENCHMARK(BM_DirectCall)->Apply(timed_us);
BENCHMARK(BM_PageScript)->Apply(timed_us);
BENCHMARK(BM_BeastScript)->Apply(timed_us);

// "<what>: <median> us (<min>-<max>), <anchor> <median> us (<min>-<max>), ratio <r>".
void beside(const vexa::bench::FigureReporter& r, const char* what, const char* value, const char* anchor_what,
            const char* anchor) {
  std::printf("%s: %.1f us (%.1f-%.1f), %s %.1f us (%.1f-%.1f), ratio %.2f\n", what, r.time(value),
              r.aggregate(value, "min"), r.aggregate(value, "max"), anchor_what, r.time(anchor),
              r.aggregate(anchor, "min"), r.aggregate(anchor, "max"), r.ratio(value, anchor));
}

}  // namespace

int main(int argc, char** argv) {
  const int code = vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\n");
    beside(r, "ui-call of echo through HTTP, one plug-in", "BM_UiCall", "host::call_tool directly", "BM_DirectCall");
    const double per_call = r.time("BM_UiCall");
    if (per_call > 0) std::printf("ui-call throughput: %.0f calls/s\n", 1e6 / per_call);
    beside(r, "page script of 1 MiB", "BM_PageScript", "Beast answering the same bytes", "BM_BeastScript");
  });
  bench().reset();
  return code;
}
