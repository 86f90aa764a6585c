// POST /mcp tools/list through the whole server (listener, session, peer
// filters, the JSON body reader, the request reader and the full tool list
// with state.range(1) lent plug-in tools), the server a process of its own
// (this program started again), beside a minimal Beast coroutine server
// (beast_anchor.hpp, no read deadline) in a process of its own sending the
// same bytes, under the same load: keep-alive connections driven by the
// asynchronous load client (load_client.hpp) in this process. Prints both
// servers' requests/s, p50/p99 and CPU per request (user and system of the
// server's process), the ratio of the median of five alternating rounds
// with the range of the rounds' ratios.
// BM_ToolsListRealHost: the same list with the same 20 lent tools, once from
// the server's own plug-in host (two installed plug-ins whose programs
// reported the tools; the host's list is kept while its tools generation
// and its watch of `.settings.json` say nothing changed) and once from the
// stand-in, two servers side by side in the same rounds: the ratio is the
// host's part of a list request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "bench/beast_anchor.hpp"
#include "bench/served_process.hpp"
#include "bench/load_client.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/mcp/plugin_tool_catalogue.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/src/net/http_server.hpp"

namespace {

namespace core = vexa::core;
namespace asio = vexa::asio;
using namespace vexa::server;
using namespace vexa::server::net;
using namespace vexa::server::process;
namespace bench = vexa::bench;
using bench::LoadOptions;
namespace j = core::json;

constexpr unsigned kServerThreads = 4;
constexpr int kLentTools = 20;
constexpr std::string_view kServeLentVariable = "VEXA_MCP_BENCH_SERVE_LENT";
constexpr std::string_view kServePortVariable = "VEXA_MCP_BENCH_PORT_FILE";
constexpr std::string_view kBody = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

// One read-only tool as a program reports it.
j::Value lent_tool(int t) {
  return j::parse_value(
             fmt::format(R"({{"name":"read_{}","title":"读取 {}","description":"只读读取设备寄存器 {}",)"
                         R"("inputSchema":{{"type":"object","properties":{{"address":{{"type":"string"}}}}}},)"
                         R"("annotations":{{"readOnlyHint":true}}}})",
                         t, t, t))
      .value();
}

// A plug-in host stand-in that lends `lent` read-only tools of two
// plug-ins (the first one has the odd one) beside the host's own plug-in
// management tools, as the real host does.
class LendingPlugins final : public vexa::server::mcp::PluginTools {
 public:
  explicit LendingPlugins(int lent = kLentTools) {
    for (int p = 0; p < 2; ++p) {
      vexa::server::mcp::PluginToolEntry entry{
          fmt::format("plugin-{}", p), fmt::format("插件 {}", p), true, std::nullopt, {}};
      for (int t = 0; t < (lent + 1 - p) / 2; ++t) entry.tools.push_back(lent_tool(t));
      if (!entry.tools.empty()) entries_.push_back(std::move(entry));
    }
  }
  std::vector<j::Value> management_descriptors() const override { return vexa::server::mcp::plugin_tool_descriptors(); }
  std::vector<vexa::server::mcp::ExposedTool> exposed_tools() const override {
    return vexa::server::mcp::lend_tools(entries_);
  }
  // The lent tools never change, as between two reconciliations of the host.
  std::optional<std::uint64_t> catalogue_version() const override { return 1; }
  asio::awaitable<j::Value> run(AppState, std::string, j::Value, bool) const override {
    co_return vexa::server::mcp::tool_error("unused");
  }

 private:
  std::vector<vexa::server::mcp::PluginToolEntry> entries_;
};

std::string post_request() {
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      kBody.size(), kBody);
}

// The answer body, read once with a plain request.
std::string fetch_body(std::uint16_t port) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::post, "/mcp", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = std::string(kBody);
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return res.body();
}

// Five alternating rounds of the list request against the anchor's port and
// ours, with state.range(0) connections; the counters are those of the
// median round (requests/s, p50 and p99 of both, named `ours` and `anchor`)
// and the range of the rounds' ratios. With the processes of both servers,
// their CPU per request too.
void drive_side_by_side(benchmark::State& state, std::uint16_t anchor_port, std::uint16_t our_port,
                        std::string_view ours, std::string_view anchor, const bench::Child* our_process = nullptr,
                        const bench::Child* anchor_process = nullptr) {
  LoadOptions options;
  options.request = post_request();
  options.connections = static_cast<int>(state.range(0));
  options.threads = 4;
  options.window = std::chrono::milliseconds(1500);
  constexpr int kRounds = 5;
  struct Round {
    bench::SideBySide loads;
    double our_cpu_us = 0, anchor_cpu_us = 0;
  };
  // CPU per request of `process` over the measured window of one load of `port`.
  const auto load_of = [&options](std::uint16_t port, const bench::Child* process, double& cpu_us) {
    LoadOptions counted = options;
    if (process != nullptr)
      counted.count = [process] { return static_cast<std::uint64_t>(process->cpu_seconds() * 1e6); };
    bench::LoadResult load = bench::run_load(port, counted);
    if (process != nullptr && load.requests > 0)
      cpu_us = static_cast<double>(load.counted) / static_cast<double>(load.requests);
    return load;
  };
  for (auto _ : state) {
    std::vector<Round> rounds;
    for (int round = 0; round < kRounds; ++round) {
      Round r;
      r.loads.anchor = load_of(anchor_port, anchor_process, r.anchor_cpu_us);
      r.loads.ours = load_of(our_port, our_process, r.our_cpu_us);
      rounds.push_back(std::move(r));
    }
    std::sort(rounds.begin(), rounds.end(),
              [](const Round& a, const Round& b) { return bench::rps_ratio(a.loads) < bench::rps_ratio(b.loads); });
    const Round& mid = rounds[rounds.size() / 2];
    const auto& [o, b] = mid.loads;
    state.counters["ratio_min"] = bench::rps_ratio(rounds.front().loads);
    state.counters["ratio_max"] = bench::rps_ratio(rounds.back().loads);
    state.counters["ratio"] = o.requests_per_second / b.requests_per_second;
    for (const auto& [name, load] : {std::pair{ours, &o}, std::pair{anchor, &b}}) {
      state.counters[fmt::format("{}_rps", name)] = load->requests_per_second;
      state.counters[fmt::format("{}_p50_us", name)] = load->p50_us;
      state.counters[fmt::format("{}_p99_us", name)] = load->p99_us;
    }
    if (our_process != nullptr && anchor_process != nullptr) {
      state.counters[fmt::format("{}_cpu_us_per_req", ours)] = mid.our_cpu_us;
      state.counters[fmt::format("{}_cpu_us_per_req", anchor)] = mid.anchor_cpu_us;
    }
  }
}

// The server side of BM_ToolsList, in a program started by it: the whole
// server over an empty data folder with the stand-in lending `lent` tools,
// until ended.
[[noreturn]] void serve_tools_list(int lent) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("vexa-mcp-bench-{}", ::getpid());
  std::filesystem::remove_all(dir);
  core::AsyncRuntime runtime{kServerThreads, 1};
  AppContext context{runtime.executor(), runtime.blocking(), std::make_shared<const LendingPlugins>(lent)};
  App app = build_app(dir, SocketAddr::v4("127.0.0.1", 0), "console", context).value();
  auto server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
  server->start(app.router);
  bench::write_port_file(kServePortVariable, server->local_address().port);
  while (true) ::pause();
}

// state.range(0) connections, state.range(1) lent tools.
void BM_ToolsList(benchmark::State& state) {
  const int lent = static_cast<int>(state.range(1));
  std::uint16_t port = 0;
  auto ours = bench::start_self({fmt::format("{}={}", kServeLentVariable, lent)}, kServePortVariable, port);
  if (port == 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  const std::string body = fetch_body(port);
  const std::string last = fmt::format("plugin__plugin-{}__read_{}", lent > 1 ? 1 : 0, std::max(0, (lent - 1) / 2));
  if (lent > 0 && body.find(last) == std::string::npos) state.SkipWithError("the lent tools are missing");
  if (lent == 0 && body.find("plugin__plugin-") != std::string::npos) state.SkipWithError("a tool is lent");
  std::uint16_t anchor_port = 0;
  const auto anchor = bench::start_anchor_process(body, anchor_port);
  if (anchor_port == 0) {
    state.SkipWithError("the anchor did not start");
    return;
  }
  drive_side_by_side(state, anchor_port, port, "ours", "beast", ours.get(), anchor.get());
  state.counters["body_kib"] = static_cast<double>(body.size()) / 1024.0;
  // The server's data folder is named by its process, which ends unwarned.
  const pid_t server = ours->pid();
  ours.reset();
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / fmt::format("vexa-mcp-bench-{}", server));
}
BENCHMARK(BM_ToolsList)
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({16, 100})
    ->Args({16, kLentTools})
    ->Args({4, kLentTools})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A served app over `dir`; its own plug-in host unless `plugins` is given.
struct ServedApp {
  App app;
  std::unique_ptr<HttpServer> server;
  ServedApp(core::AsyncRuntime& runtime, const std::filesystem::path& dir,
            std::shared_ptr<const vexa::server::mcp::PluginTools> plugins) {
    AppContext context{runtime.executor(), runtime.blocking(), std::move(plugins)};
    app = build_app(dir, SocketAddr::v4("127.0.0.1", 0), "console", context).value();
    server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
    server->start(app.router);
  }
  std::uint16_t port() const { return server->local_address().port; }
};

void BM_ToolsListRealHost(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / fmt::format("vexa-mcp-host-bench-{}", ::getpid());
  std::filesystem::remove_all(root);
  // Two installed plug-ins that declare the stand-in's tools.
  for (int p = 0; p < 2; ++p) {
    const auto dir = root / "real" / "plugins" / fmt::format("plugin-{}", p);
    std::filesystem::create_directories(dir);
    std::string tools;
    for (int t = 0; t < kLentTools / 2; ++t) tools += fmt::format(R"({}"read_{}")", t ? "," : "", t);
    std::ofstream(dir / "plugin.json") << fmt::format(
        R"({{"id":"plugin-{}","name":"插件 {}","description":"读取寄存器","version":"1.0.0","tools":[{}],)"
        R"("run":{{"command":"bin/server"}}}})",
        p, p, tools);
  }
  core::AsyncRuntime runtime{kServerThreads, 1};
  ServedApp fake(runtime, root / "fake", std::make_shared<const LendingPlugins>());
  ServedApp real(runtime, root / "real", nullptr);
  // As after a reconciliation of each plug-in's program.
  std::vector<j::Value> reported;
  for (int t = 0; t < kLentTools / 2; ++t) reported.push_back(lent_tool(t));
  for (const auto& entry : real.app.state.plugins->entries()) {
    entry->status().update([&](vexa::plugins::host::ProcessStatus& s) { s.tools = reported; });
  }
  real.app.state.plugins->note_tools_changed();
  const std::string body = fetch_body(real.port());
  if (body != fetch_body(fake.port())) state.SkipWithError("the two lists differ");
  if (body.find("plugin__plugin-1__read_9") == std::string::npos) state.SkipWithError("the lent tools are missing");
  drive_side_by_side(state, fake.port(), real.port(), "host", "fake");
  runtime.block_on(fake.server->shutdown(std::chrono::seconds(1)));
  runtime.block_on(real.server->shutdown(std::chrono::seconds(1)));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ToolsListRealHost)->Arg(16)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::serve_anchor_if_asked();
  if (const char* lent = std::getenv(kServeLentVariable.data())) serve_tools_list(std::atoi(lent));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
