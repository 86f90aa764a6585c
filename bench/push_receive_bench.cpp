// What receiving a pushed project costs, measured in the same run: a signed
// precheck then apply of a project of 500 screens sent over loopback to a
// served server with push::send_signed (time from the first request to the
// last answer), beside the same two bodies (the package, then the token)
// POSTed with a plain socket to Beast's minimal server (beast_anchor.hpp),
// which only reads them. For reference, the local work of the same receipt
// (backup::precheck_upload plus backup::apply_import of the same package
// called directly on the same server's state) beside the same anchor. Two
// packages take turns so that every apply writes. Each benchmark runs five
// times by default, interleaved with the others; the figures are the
// medians, with the range of the five runs.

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
#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/backup/export.hpp"
#include "vexa-server/src/backup/import_apply.hpp"
#include "vexa-server/src/backup/precheck.hpp"
#include "vexa-server/src/net/http_server.hpp"
#include "vexa-server/src/push/send.hpp"
#include "vexa-server/src/push/settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace backup = vexa::server::backup;
namespace push = vexa::server::push;
using namespace vexa::server;
using namespace vexa::server::net;
using namespace vexa::server::process;

constexpr int kScreens = 500;
constexpr int kTags = 2'000;

fs::path work() { return fs::temp_directory_path() / fmt::format("vexa-push-receive-bench-{}", ::getpid()); }

// The project folder of a sender: 500 screens and a tag table whose names
// start with `prefix`, packed without data.
std::string package_of(const fs::path& data_dir, const std::string& prefix) {
  vexa::bench::write_pump_project(data_dir, prefix, kScreens, kTags);
  auto path = vexa::server::backup::export_data_dir(
      data_dir, vexa::server::backup::ExportOptions{false, false, vexa::server::backup::system_now});
  if (!path) {
    std::fprintf(stderr, "export_data_dir: %s\n", path.error().full().c_str());
    return {};
  }
  return vexa::bench::read_whole(*path);
}

// Server B with receiving on, its collection loop running (an apply waits
// for the runtime to take the write in), and the two packages.
struct Fixture {
  vexa::core::AsyncRuntime runtime{4, 2};
  App app;
  std::unique_ptr<HttpServer> server;
  vexa::collect::runtime::CollectLoopHandle loop;
  std::string key;
  std::string packages[2];
  unsigned next = 0;
  // The anchor reads bodies as large as the packages.
  vexa::bench::BeastAnchor anchor{R"({"ok":true})", "application/json", 4, vexa::bench::AnchorDeadline::kPerRead,
                                  std::uint64_t{512} << 20};

  Fixture() {
    fs::remove_all(work());
    packages[0] = package_of(work() / "a", "A");
    packages[1] = package_of(work() / "b", "B");
    const fs::path data = work() / "receiver";
    key = vexa::server::push::set_receive_enabled(data, true).value().key;
    AppContext context{runtime.executor(), runtime.blocking(), nullptr, {}, runtime.outward()};
    app = build_app(data, SocketAddr::v4("127.0.0.1", 0), "console", context).value();
    server = std::move(*HttpServer::bind(runtime.executor(), SocketAddr::v4("127.0.0.1", 0)));
    server->start(app.router);
    loop = vexa::collect::runtime::spawn_collect_loop(app.state.runtime, runtime.executor());
  }
  ~Fixture() {
    loop.abort();
    runtime.block_on(server->shutdown(std::chrono::seconds(1)));
    fs::remove_all(work());
  }

  // The package the current project is not, copied.
  std::string take_package() { return packages[next++ % 2]; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", server->local_address().port); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool failed(const char* what, const vexa::core::Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.full().c_str());
  return false;
}

bool pushed(Fixture& f, std::string package) {
  vexa::server::push::SignedCall precheck{
      f.url(), f.key, "POST", "/api/push/in/precheck?keep_comm=0&from=bench", std::move(package), "application/zip"};
  auto report = f.runtime.block_on(vexa::server::push::send_signed(f.runtime.outward(), std::move(precheck)));
  if (!report) return failed("signed precheck", report.error());
  const vexa::core::json::Value* token = report->find("token");
  if (token == nullptr) return false;
  vexa::server::push::SignedCall apply{
      f.url(),           f.key, "POST", "/api/push/in/apply", fmt::format(R"({{"token":"{}"}})", token->as_string()),
      "application/json"};
  auto applied = f.runtime.block_on(vexa::server::push::send_signed(f.runtime.outward(), std::move(apply)));
  return applied ? true : failed("signed apply", applied.error());
}

bool direct(Fixture& f, std::string package) {
  auto report = vexa::server::backup::precheck_upload(f.app.state.data_dir, std::move(package), "bench", false);
  if (!report) return failed("precheck_upload", report.error());
  auto applied = f.runtime.block_on(vexa::server::backup::apply_import(f.app.state, report->token));
  return applied ? true : failed("apply_import", applied.error());
}

bool plain_send(Fixture& f, std::string package) {
  const std::uint16_t port = f.anchor.port();
  return vexa::bench::plain_post(port, "/api/push/in/precheck", package, "application/zip") &&
         vexa::bench::plain_post(port, "/api/push/in/apply", R"({"token":"0123456789abcdef"})", "application/json");
}

template <bool (*Receive)(Fixture&, std::string)>
void run(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    std::string package = f.take_package();
    state.ResumeTiming();
    if (!Receive(f, std::move(package))) state.SkipWithError("the precheck or apply failed");
  }
}

void BM_PushedPrecheckApply(benchmark::State& state) { run<pushed>(state); }
void BM_DirectPrecheckApply(benchmark::State& state) { run<direct>(state); }
void BM_PlainSendAnchor(benchmark::State& state) { run<plain_send>(state); }

BENCHMARK(BM_PushedPrecheckApply)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectPrecheckApply)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSendAnchor)->Apply(vexa::bench::with_range)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_interleaved(argc, argv, [](const vexa::bench::FigureReporter& r) {
    std::printf("\nmedians (ranges) of the runs:\n");
    vexa::bench::print_beside(r, "signed precheck + apply over loopback, 500 screens", "BM_PushedPrecheckApply",
                              "the same bodies sent to Beast with a plain socket", "BM_PlainSendAnchor");
    vexa::bench::print_beside(r, "for reference: precheck_upload + apply_import in process", "BM_DirectPrecheckApply",
                              "the same bodies sent to Beast with a plain socket", "BM_PlainSendAnchor");
  });
}
