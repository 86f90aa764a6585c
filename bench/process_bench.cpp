// The server as its own process (the orvanta executable, with the thread
// counts and heap settings of a real start), measured from outside beside a
// minimal Beast server (beast_anchor.hpp) run as a process of its own by
// this program, in alternating rounds; each figure is the median of five
// rounds with their range.
// - BM_StartUp: from the start of the process to the first answered
//   GET /api/health on an empty data folder, beside the anchor's start to
//   its first answer.
// - BM_TagListMemory: GET /api/tags of 5,000 tags (50 screens of 20 points,
//   500 alarm rules) from eight keep-alive clients at once: the peak
//   resident memory of the process during the load beside the anchor's
//   sending the same bytes, and the resident memory a second after the load
//   beside that before it (the project loaded by one request).
// - BM_TrivialGetDuringGzip: p99 of a trivial GET (the start page, a static
//   answer of the I/O thread) on one connection while eight clients download
//   /api/tags gzip-compressed, beside the same GET with nothing else going on.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "bench/run_figures.hpp"
#include "bench/tag_project.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace bench = vexa::bench;

constexpr int kRounds = 5;
constexpr int kClients = 8;
constexpr std::string_view kAnchorBody = "VEXA_PROCESS_BENCH_ANCHOR_BODY";
constexpr std::string_view kAnchorPortFile = "VEXA_PROCESS_BENCH_ANCHOR_PORT_FILE";

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// A free loopback port, released for the child to take.
std::uint16_t free_port() {
  vexa::asio::io_context io;
  vexa::server::net::tcp::acceptor a(io,
                                     vexa::server::net::tcp::endpoint(vexa::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// A child process, ended (SIGTERM, then waited for) when dropped.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execv(args[0], args.data());
    std::_Exit(127);
  }
  ~Child() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Resident memory now and its peak since the start or reset_peak(), bytes.
  std::pair<std::size_t, std::size_t> resident() const {
    std::ifstream in(fmt::format("/proc/{}/status", pid_));
    std::size_t now = 0, peak = 0;
    std::string line;
    while (std::getline(in, line)) {
      const auto kib = [&line] {
        return static_cast<std::size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
      };
      if (line.starts_with("VmRSS:")) now = kib();
      if (line.starts_with("VmHWM:")) peak = kib();
    }
    return {now, peak};
  }
  void reset_peak() const { std::ofstream(fmt::format("/proc/{}/clear_refs", pid_)) << "5"; }

 private:
  pid_t pid_ = -1;
};

// One GET of `target` on a connection of its own: true on a 200 answer.
bool answers(std::uint16_t port, std::string_view target) {
  vexa::asio::io_context io;
  vexa::server::net::tcp::socket socket(io);
  vexa::server::net::error_code ec;
  socket.connect(vexa::server::net::tcp::endpoint(vexa::asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return false;
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", target);
  vexa::asio::write(socket, vexa::asio::buffer(request), ec);
  std::string answer;
  char piece[4096];
  while (!ec) answer.append(piece, socket.read_some(vexa::asio::buffer(piece), ec));
  return answer.starts_with("HTTP/1.1 200");
}

// Polls until `port` answers `target`; the time since `start` in ms.
double until_answered(Clock::time_point start, std::uint16_t port, std::string_view target) {
  while (!answers(port, target)) {
    if (Clock::now() - start > std::chrono::seconds(30)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::unique_ptr<Child> start_ours(const fs::path& root, std::uint16_t port) {
  return std::make_unique<Child>(
      std::vector<std::string>{VEXA_ORVANTA_BIN, "--listen", fmt::format("127.0.0.1:{}", port)},
      std::vector<std::string>{"VEXA_DATA_ROOT=" + root.string()});
}

fs::path scratch(std::string_view name) {
  return fs::temp_directory_path() / fmt::format("vexa-process-bench-{}-{}", name, ::getpid());
}

// This program again, as the anchor answering the bytes of `body_file`; it
// writes the port it listens on into a file, read into `port`.
std::unique_ptr<Child> start_anchor(const fs::path& body_file, std::uint16_t& port) {
  const fs::path port_file = scratch("anchor-port");
  fs::remove(port_file);
  auto child =
      std::make_unique<Child>(std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()},
                              std::vector<std::string>{fmt::format("{}={}", kAnchorBody, body_file.string()),
                                                       fmt::format("{}={}", kAnchorPortFile, port_file.string())});
  port = 0;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (port == 0 && Clock::now() < until) {
    std::ifstream in(port_file);
    int p = 0;
    if (in >> p && p > 0) {
      port = static_cast<std::uint16_t>(p);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return child;
}

void record(std::string_view name, double value) { bench::runs()[std::string(name)].push_back(value); }

void BM_StartUp(benchmark::State& state) {
  const fs::path root = scratch("start");
  const fs::path body = scratch("start-body.json");
  std::ofstream(body) << R"({"status":"ok"})";
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      fs::remove_all(root);
      fs::create_directories(root);
      const std::uint16_t port = free_port();
      const auto t0 = Clock::now();
      auto ours = start_ours(root, port);
      record("startup_ours_ms", until_answered(t0, port, "/api/health"));
      ours.reset();
      std::uint16_t anchor_port = 0;
      const auto t1 = Clock::now();
      auto anchor = start_anchor(body, anchor_port);
      record("startup_anchor_ms", until_answered(t1, anchor_port, "/"));
    }
  }
  fs::remove_all(root);
  fs::remove(body);
}
BENCHMARK(BM_StartUp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

bench::LoadResult tag_load(std::uint16_t port, const std::string& request, int connections) {
  bench::LoadOptions options;
  options.request = request;
  options.connections = connections;
  options.threads = 2;
  options.warm_up = std::chrono::milliseconds(300);
  options.window = std::chrono::milliseconds(2000);
  return bench::run_load(port, options);
}

std::string get(std::string_view target, std::string_view extra = "") {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n", target, extra);
}

// The 5,000-tag project under `root`/data, loaded by one request of `ours`.
fs::path tag_root() {
  const fs::path root = scratch("tags");
  fs::remove_all(root);
  bench::write_tag_project(root / "data", bench::TagProjectShape{});
  return root;
}

void BM_TagListMemory(benchmark::State& state) {
  const fs::path root = tag_root();
  const fs::path body_file = scratch("tags-body.json");
  const std::string request = get("/api/tags");
  for (auto _ : state) {
    const std::uint16_t port = free_port();
    auto ours = start_ours(root, port);
    until_answered(Clock::now(), port, "/api/health");
    {
      bench::LoadOptions one;
      one.request = request;
      one.warm_up = std::chrono::milliseconds(0);
      one.window = std::chrono::milliseconds(1500);
      one.keep_body = true;
      std::ofstream(body_file, std::ios::binary) << bench::run_load(port, one).body;
    }
    std::uint16_t anchor_port = 0;
    auto anchor = start_anchor(body_file, anchor_port);
    until_answered(Clock::now(), anchor_port, "/");
    record("body_mib", mib(fs::file_size(body_file)));
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t before = ours->resident().first;
      ours->reset_peak();
      tag_load(port, request, kClients);
      const std::size_t peak = ours->resident().second;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const std::size_t after = ours->resident().first;
      anchor->reset_peak();
      tag_load(anchor_port, request, kClients);
      const std::size_t anchor_peak = anchor->resident().second;
      record("rss_before_mib", mib(before));
      record("rss_after_mib", mib(after));
      record("rss_after_minus_before_mib", mib(after) - mib(before));
      record("peak_ours_mib", mib(peak));
      record("peak_anchor_mib", mib(anchor_peak));
      record("peak_ratio", static_cast<double>(peak) / static_cast<double>(anchor_peak));
    }
  }
  fs::remove_all(root);
  fs::remove(body_file);
}
BENCHMARK(BM_TagListMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TrivialGetDuringGzip(benchmark::State& state) {
  const fs::path root = tag_root();
  const std::string trivial = get("/");
  const std::string download = get("/api/tags", "Accept-Encoding: gzip\r\n");
  for (auto _ : state) {
    const std::uint16_t port = free_port();
    auto ours = start_ours(root, port);
    until_answered(Clock::now(), port, "/api/tags");
    for (int round = 0; round < kRounds; ++round) {
      record("trivial_idle_p99_us", tag_load(port, trivial, 1).p99_us);
      auto downloads = std::async(std::launch::async, [&] { return tag_load(port, download, kClients); });
      // The trivial requests start once the downloads run.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const bench::LoadResult during = tag_load(port, trivial, 1);
      const bench::LoadResult gz = downloads.get();
      record("trivial_during_gzip_p50_us", during.p50_us);
      record("trivial_during_gzip_p99_us", during.p99_us);
      record("gzip_downloads_per_s", gz.requests_per_second);
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_TrivialGetDuringGzip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The anchor side of this program: answers the bytes of the file named by
// the environment on its port until it is ended.
int run_anchor(const char* body_file) {
  std::ifstream in(body_file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bench::BeastAnchor anchor(std::move(body), "application/json", 4);
  {
    const fs::path port_file = std::getenv(kAnchorPortFile.data());
    std::ofstream(port_file.string() + ".part") << anchor.port();
    fs::rename(port_file.string() + ".part", port_file);
  }
  ::pause();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* body = std::getenv(kAnchorBody.data())) return run_anchor(body);
  return bench::run_benchmarks(argc, argv, [](const bench::FigureReporter&) {
    const auto line = [](const char* what, const char* name, const char* form = "{:.1f} ({:.1f} .. {:.1f})") {
      std::printf("%s: %s\n", what, bench::spread(name, form).c_str());
    };
    line("start-up to /api/health, ms", "startup_ours_ms", "{:.1f} ({:.1f} .. {:.1f})");
    line("anchor start-up to its first answer, ms", "startup_anchor_ms");
    std::printf("start-up ratio (medians): %.2f\n",
                bench::median("startup_ours_ms") / bench::median("startup_anchor_ms"));
    line("GET /api/tags body, MiB", "body_mib");
    line("peak RSS under 8 clients, MiB", "peak_ours_mib");
    line("anchor peak RSS under 8 clients, MiB", "peak_anchor_mib");
    line("peak RSS ratio", "peak_ratio", "{:.2f} ({:.2f} .. {:.2f})");
    line("RSS before the load, MiB", "rss_before_mib");
    line("RSS a second after the load, MiB", "rss_after_mib");
    line("RSS after minus before, MiB", "rss_after_minus_before_mib");
    line("trivial GET p99 idle, us", "trivial_idle_p99_us", "{:.0f} ({:.0f} .. {:.0f})");
    line("trivial GET p50 during 8 gzip downloads, us", "trivial_during_gzip_p50_us", "{:.0f} ({:.0f} .. {:.0f})");
    line("trivial GET p99 during 8 gzip downloads, us", "trivial_during_gzip_p99_us", "{:.0f} ({:.0f} .. {:.0f})");
    line("gzip downloads per second", "gzip_downloads_per_s");
  });
}
