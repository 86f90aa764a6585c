// POST /mcp tools/list through the whole server (listener, session, peer
// filters, the JSON body reader, the request reader and the full tool list
// with 20 lent plug-in tools), beside a minimal Beast coroutine server
// (beast_anchor.hpp) answering a JSON body of the same size, in the same run
// and under the same load: keep-alive connections driven by the asynchronous
// load client (load_client.hpp). Prints both servers' requests/s, p50/p99 and
// the ratio of the median of five alternating rounds, with the range of the
// rounds' ratios.
// BM_ToolsListRealHost: the same list with the same 20 lent tools, once from
// the server's own plug-in host (two installed plug-ins whose programs
// reported the tools; the host's list is kept while its tools generation
// and its watch of `.settings.json` say nothing changed) and once from the
// stand-in, two servers side by side in the same rounds: the ratio is the
// host's part of a list request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "bench/beast_anchor.hpp"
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

// A plug-in host stand-in that lends 20 read-only tools of two plug-ins
// beside the host's own plug-in management tools, as the real host does.
class LendingPlugins final : public vexa::server::mcp::PluginTools {
 public:
  LendingPlugins() {
    for (int p = 0; p < 2; ++p) {
      vexa::server::mcp::PluginToolEntry entry{
          fmt::format("plugin-{}", p), fmt::format("插件 {}", p), true, std::nullopt, {}};
      for (int t = 0; t < kLentTools / 2; ++t) entry.tools.push_back(lent_tool(t));
      entries_.push_back(std::move(entry));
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
// and the range of the rounds' ratios.
void drive_side_by_side(benchmark::State& state, std::uint16_t anchor_port, std::uint16_t our_port,
                        std::string_view ours, std::string_view anchor) {
  LoadOptions options;
  options.request = post_request();
  options.connections = static_cast<int>(state.range(0));
  options.threads = 4;
  options.window = std::chrono::milliseconds(1500);
  constexpr int kRounds = 5;
  for (auto _ : state) {
    const std::vector<bench::SideBySide> rounds = bench::rounds_side_by_side(anchor_port, our_port, kRounds, options);
    const auto& [o, b] = rounds[rounds.size() / 2];
    state.counters["ratio_min"] = bench::rps_ratio(rounds.front());
    state.counters["ratio_max"] = bench::rps_ratio(rounds.back());
    state.counters["ratio"] = o.requests_per_second / b.requests_per_second;
    for (const auto& [name, load] : {std::pair{ours, &o}, std::pair{anchor, &b}}) {
      state.counters[fmt::format("{}_rps", name)] = load->requests_per_second;
      state.counters[fmt::format("{}_p50_us", name)] = load->p50_us;
      state.counters[fmt::format("{}_p99_us", name)] = load->p99_us;
    }
  }
}

void BM_ToolsList(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("vexa-mcp-bench-{}", ::getpid());
  std::filesystem::remove_all(dir);
  core::AsyncRuntime runtime{kServerThreads, 1};
  AppContext context{runtime.executor(), runtime.blocking(), std::make_shared<const LendingPlugins>()};
  App app = build_app(dir, SocketAddr::v4("127.0.0.1", 0), "console", context).value();
  auto server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
  server->start(app.router);
  const std::uint16_t port = server->local_address().port;
  const std::string body = fetch_body(port);
  if (body.find("plugin__plugin-1__read_9") == std::string::npos) state.SkipWithError("the lent tools are missing");
  bench::BeastAnchor anchor(body, "application/json", kServerThreads);
  drive_side_by_side(state, anchor.port(), port, "ours", "beast");
  state.counters["body_kib"] = static_cast<double>(body.size()) / 1024.0;
  runtime.block_on(server->shutdown(std::chrono::seconds(1)));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ToolsList)->Arg(16)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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

BENCHMARK_MAIN();
