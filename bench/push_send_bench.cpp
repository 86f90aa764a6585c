// What pushing a project costs, measured in the same run: POST
// /api/push/out/precheck then /api/push/out/apply on a served sending
// server A, which packs its project of 500 screens and sends it signed over
// loopback to a served receiving server B (time from the first request to
// the last answer), beside `zip -r` of the same project folder and the
// archive, then a token, POSTed with a plain socket to Beast's minimal
// server (beast_anchor.hpp), which only reads them. For reference, the
// local work of the same push (backup::export_data_dir without data +
// backup::precheck_upload + backup::apply_import called directly in the
// same process) beside the same anchor. Two senders with different projects
// take turns so that every apply writes. Each benchmark runs five times by
// default, interleaved with the others; the figures are the medians, with
// the range of the five runs.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/backup_project.hpp"
#include "bench/beast_anchor.hpp"
#include "bench/bench_report.hpp"
#include "bench/screen_fixture.hpp"
#include "bench/served_process.hpp"
#include "bench/zip_anchor.hpp"
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-http/src/http_client.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/backup/export.hpp"
#include "vexa-server/src/backup/import_apply.hpp"
#include "vexa-server/src/backup/precheck.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/push/send.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/target_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace backup = vexa::server::backup;
namespace push = vexa::server::push;
namespace json = vexa::core::json;
using namespace vexa::server;
using namespace vexa::server::net;
using namespace vexa::server::process;

constexpr int kScreens = 500;
constexpr int kTags = 2'000;

fs::path work() { return fs::temp_directory_path() / fmt::format("vexa-push-send-bench-{}", ::getpid()); }

// One served server over `data`.
struct Served {
  App app;
  std::unique_ptr<HttpServer> server;

  Served(vexa::core::AsyncRuntime& runtime, const fs::path& data) {
    AppContext context{runtime.executor(), runtime.blocking(), nullptr, {}, runtime.outward()};
    app = build_app(data, SocketAddr::v4("127.0.0.1", 0), "console", context).value();
    server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
    server->start(app.router);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", server->local_address().port); }
};

// Receiver B with receiving on and its collection loop running (an apply
// waits for the runtime to take the write in); senders A0 and A1, each with
// B stored as its target "B".
struct Fixture {
  vexa::core::AsyncRuntime runtime{4, 2};
  std::unique_ptr<Served> receiver;
  std::unique_ptr<Served> senders[2];
  vexa::collect::runtime::CollectLoopHandle loop;
  unsigned next = 0;
  // The anchor reads bodies as large as the packages.
  vexa::bench::BeastAnchor anchor{R"({"ok":true})", "application/json", 4, vexa::bench::AnchorDeadline::kPerRead,
                                  std::uint64_t{512} << 20};

  Fixture() {
    fs::remove_all(work());
    const fs::path data = work() / "receiver";
    const std::string key = vexa::server::push::set_receive_enabled(data, true).value().key;
    receiver = std::make_unique<Served>(runtime, data);
    loop = vexa::collect::runtime::spawn_collect_loop(receiver->app.state.runtime, runtime.executor());
    for (int i = 0; i < 2; ++i) {
      const fs::path dir = work() / fmt::format("sender-{}", i);
      vexa::bench::write_pump_project(dir, fmt::format("A{}", i), kScreens, kTags);
      (void)vexa::server::push::store_target(dir, receiver->url(), key, "B").value();
      senders[i] = std::make_unique<Served>(runtime, dir);
    }
  }
  ~Fixture() {
    loop.abort();
    for (auto& s : senders) runtime.block_on(s->server->shutdown(std::chrono::seconds(1)));
    runtime.block_on(receiver->server->shutdown(std::chrono::seconds(1)));
    fs::remove_all(work());
  }

  // The sender whose project B does not hold.
  Served& take_sender() { return *senders[next++ % 2]; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool failed(const char* what, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", what, message.c_str());
  return false;
}

// POST `path` with `body` to `s`: the answer's JSON when it is 200.
std::optional<json::Value> post(const Served& s, const std::string& path, std::string body) {
  vexa::http::HttpRequest request;
  request.method = "POST";
  request.url = s.url() + path;
  request.headers.add("content-type", "application/json");
  request.body = std::move(body);
  request.timeout = std::chrono::seconds(120);
  request.proxies = vexa::http::HttpProxies::kNone;
  const vexa::http::HttpResult result = vexa::server::push::http_client()->send_blocking(request);
  if (!result) return failed(path.c_str(), result.error().text), std::nullopt;
  if (result->status != 200) return failed(path.c_str(), result->body), std::nullopt;
  auto parsed = json::parse_value(result->body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool pushed(Fixture&, Served& sender) {
  const auto checked = post(sender, "/api/push/out/precheck", R"({"target":"B","keep_comm":false})");
  if (!checked) return false;
  const json::Value* token = checked->find("precheck") ? checked->find("precheck")->find("token") : nullptr;
  if (token == nullptr) return false;
  return post(sender, "/api/push/out/apply", fmt::format(R"({{"target":"B","token":"{}"}})", token->as_string()))
      .has_value();
}

bool direct(Fixture& f, Served& sender) {
  auto path = vexa::server::backup::export_data_dir(
      sender.app.state.data_dir, vexa::server::backup::ExportOptions{false, false, vexa::server::backup::system_now});
  if (!path) return failed("export_data_dir", path.error().full());
  std::string package = vexa::bench::read_whole(*path);
  fs::remove(*path);
  auto report =
      vexa::server::backup::precheck_upload(f.receiver->app.state.data_dir, std::move(package), "bench", false);
  if (!report) return failed("precheck_upload", report.error().full());
  auto applied = f.runtime.block_on(vexa::server::backup::apply_import(f.receiver->app.state, report->token));
  return applied ? true : failed("apply_import", applied.error().full());
}

bool zip_and_send(Fixture& f, Served& sender) {
  const fs::path archive = work() / "anchor.zip";
  fs::remove(archive);
  if (!vexa::bench::zip_r(sender.app.state.data_dir, "project", archive)) return failed("zip -r", "failed");
  const std::string bytes = vexa::bench::read_whole(archive);
  const std::uint16_t port = f.anchor.port();
  return vexa::bench::plain_post(port, "/api/push/in/precheck", bytes, "application/zip") &&
         vexa::bench::plain_post(port, "/api/push/in/apply", R"({"token":"0123456789abcdef"})", "application/json");
}

template <bool (*Push)(Fixture&, Served&)>
void run(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    Served& sender = f.take_sender();
    state.ResumeTiming();
    if (!Push(f, sender)) state.SkipWithError("the precheck or apply failed");
  }
}

void BM_OutPrecheckApply(benchmark::State& state) { run<pushed>(state); }
void BM_LocalExportPrecheckApply(benchmark::State& state) { run<direct>(state); }
void BM_ZipAndSendAnchor(benchmark::State& state) { run<zip_and_send>(state); }

BENCHMARK(BM_OutPrecheckApply)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalExportPrecheckApply)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipAndSendAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nmedians (ranges) of the runs:\n");
    vexa::bench::print_beside(r, "out/precheck + out/apply between two servers, 500 screens", "BM_OutPrecheckApply",
                              "zip -r + the archive sent to Beast with a plain socket", "BM_ZipAndSendAnchor");
    vexa::bench::print_beside(r, "for reference: export_data_dir + precheck_upload + apply_import in process",
                              "BM_LocalExportPrecheckApply", "zip -r + the archive sent to Beast with a plain socket",
                              "BM_ZipAndSendAnchor");
  });
}
