// A tool that a plug-in lends, called through the whole server: POST /mcp
// tools/call of plugin__demo__echo round trips on one keep-alive connection
// (load_client.hpp) to the orvanta executable started on a data folder with
// the plug-in installed, beside the plug-in program's own round trip: the
// same program started by this benchmark, handed the same tools/call line
// over its standard input and read back from its standard output, one call
// after the other. The plug-in is the tests' plug-in program, whose echo
// tool answers its arguments.
//
// Figures per side: p50 of a call and the CPU time (user and system) per
// call of the processes doing the work: the server and its plug-in program
// for ours, this benchmark's calling thread and the program for the anchor
// (the load client's threads are not counted). Beside them, the floor of
// the server itself: a trivial POST /mcp ping on the same server and
// connection kind, which reads and answers a request without the plug-in;
// and the floor of any HTTP server: the minimal Beast server of
// beast_anchor.hpp in a process of its own (no timers), answering the same
// POST with the call's answer body as fixed bytes. That server's round trip
// plus the program's own is the ideal floor of the call, printed against
// the program's round trip beside the goal of twice it. Five alternating
// rounds of each side; the figures are the medians with the range of the
// rounds.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/load_client.hpp"
#include "bench/mcp_beside.hpp"
#include "bench/run_figures.hpp"
#include "bench/served_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace bench = vexa::bench;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr std::string_view kArguments = R"({"n":1,"text":"泵站"})";
constexpr std::chrono::seconds kWindow{2};

const std::vector<std::string> kPluginArgs = {"mcp", "tools=echo:ro", "no-trace"};

void record(std::string_view name, double value) { bench::runs()[std::string(name)].push_back(value); }

// user + system time of process `pid` in seconds; 0 when it is gone.
double process_cpu(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < stat.size() && fields.size() < 13) {
    const std::size_t space = stat.find(' ', at);
    fields.push_back(stat.substr(at, space - at));
    at = space == std::string::npos ? stat.size() : space + 1;
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(std::strtoull(fields[11].c_str(), nullptr, 10) +
                                           std::strtoull(fields[12].c_str(), nullptr, 10));
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The children of `pid` (of any of its threads).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) out.push_back(child);
  }
  return out;
}

// A process of its own, killed and waited for when dropped; with pipes to
// its standard input and from its standard output when asked.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, bool piped) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (piped && (::pipe(in) != 0 || ::pipe(out) != 0)) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      if (piped) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
      } else {
        std::freopen("/dev/null", "w", stdout);
      }
      std::freopen("/dev/null", "w", stderr);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      std::_Exit(127);
    }
    if (piped) {
      ::close(in[0]);
      ::close(out[1]);
      input_ = in[1];
      output_ = out[0];
    }
  }
  ~Child() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Writes `line` whole and reads up to the next "\n"; the line read, "" at
  // the end of output.
  std::string exchange(std::string_view line) {
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::write(input_, line.data() + sent, line.size() - sent);
      if (n <= 0) return "";
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      const std::size_t feed = pending_.find('\n');
      if (feed != std::string::npos) {
        std::string answer = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        return answer;
      }
      char piece[8192];
      const ssize_t n = ::read(output_, piece, sizeof piece);
      if (n <= 0) return "";
      pending_.append(piece, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

std::string rpc(int id, std::string_view method, std::string_view params) {
  return fmt::format(R"({{"id":{},"jsonrpc":"2.0","method":"{}","params":{}}})"
                     "\n",
                     id, method, params);
}

// POST /mcp of a ping, with the same head as the tool call's.
std::string ping_request() {
  constexpr std::string_view kBody = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  return fmt::format(
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      kBody.size(), kBody);
}

std::string call_line() { return rpc(2, "tools/call", fmt::format(R"({{"arguments":{},"name":"echo"}})", kArguments)); }

bool echoed(std::string_view answer) {
  return answer.find(R"(\"n\":1)") != std::string_view::npos && answer.find("泵站") != std::string_view::npos;
}

// The plug-in program, started and past its handshake.
std::unique_ptr<Child> start_anchor() {
  std::vector<std::string> argv{VEXA_TEST_PLUGIN_BIN};
  argv.insert(argv.end(), kPluginArgs.begin(), kPluginArgs.end());
  auto child = std::make_unique<Child>(std::move(argv), std::vector<std::string>{}, true);
  if (child->exchange(rpc(1, "initialize", R"({"capabilities":{},"protocolVersion":"2025-03-26"})")).empty()) {
    return nullptr;
  }
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                           "\n";
  if (child->exchange(note + rpc(3, "tools/list", "{}")).empty()) return nullptr;
  return child;
}

struct Side {
  double p50_us = 0;
  double cpu_us = 0;  // per call
};

// The anchor's round: calls back to back for kWindow after a warm-up.
Side anchor_round(Child& plugin, const std::string& line) {
  for (int warm = 0; warm < 200; ++warm) {
    if (!echoed(plugin.exchange(line))) std::abort();
  }
  std::vector<double> us;
  const double cpu0 = thread_cpu() + process_cpu(plugin.pid());
  const auto until = Clock::now() + kWindow;
  do {
    const auto t0 = Clock::now();
    if (!echoed(plugin.exchange(line))) std::abort();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  } while (Clock::now() < until);
  const double cpu = thread_cpu() + process_cpu(plugin.pid()) - cpu0;
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], cpu * 1e6 / static_cast<double>(us.size())};
}

// A round of the load client's window on `port`, with the CPU of process
// `server` and of its children over it.
Side http_round(std::uint16_t port, const std::string& request, pid_t server) {
  bench::LoadOptions options;
  options.request = request;
  options.warm_up = std::chrono::milliseconds(400);
  options.window = kWindow;
  options.count = [server] {
    double cpu = process_cpu(server);
    for (pid_t child : children_of(server)) cpu += process_cpu(child);
    return static_cast<std::uint64_t>(cpu * 1e6);
  };
  const bench::LoadResult r = bench::run_load(port, options);
  return {r.p50_us, static_cast<double>(r.counted) / static_cast<double>(std::max<std::uint64_t>(r.requests, 1))};
}

std::uint16_t free_port() {
  vexa::asio::io_context io;
  vexa::server::net::tcp::acceptor a(io,
                                     vexa::server::net::tcp::endpoint(vexa::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

void write_plugin(const fs::path& plugins) {
  const fs::path dir = plugins / "demo";
  fs::create_directories(dir / "bin");
  std::string args;
  for (const std::string& a : kPluginArgs) args += fmt::format(R"({}"{}")", args.empty() ? "" : ",", a);
  std::ofstream(dir / "plugin.json") << fmt::format(
      R"({{"id":"demo","name":"演示","description":"测速用","version":"1.0.0",)"
      R"("run":{{"command":"bin/test_plugin","args":[{}]}},"tools":["echo"]}})",
      args);
  fs::copy_file(VEXA_TEST_PLUGIN_BIN, dir / "bin" / "test_plugin", fs::copy_options::overwrite_existing);
  fs::permissions(dir / "bin" / "test_plugin", fs::perms::owner_all);
}

// One call through the server on a connection of its own: the answer's body.
std::string call_once(std::uint16_t port, const std::string& request) {
  vexa::asio::io_context io;
  vexa::server::net::tcp::socket socket(io);
  vexa::server::net::error_code ec;
  socket.connect(vexa::server::net::tcp::endpoint(vexa::asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return "";
  std::string closing = request;
  closing.insert(closing.find("\r\n\r\n"), "\r\nConnection: close");
  vexa::asio::write(socket, vexa::asio::buffer(closing), ec);
  std::string answer;
  char piece[4096];
  while (!ec) answer.append(piece, socket.read_some(vexa::asio::buffer(piece), ec));
  return answer;
}

// The server executable measured: the one built beside this benchmark, or
// VEXA_BENCH_ORVANTA (another build of it, to compare two builds on one
// machine in one sitting).
std::string server_program() {
  const char* other = std::getenv("VEXA_BENCH_ORVANTA");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(VEXA_ORVANTA_BIN);
}

void BM_LentToolCall(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("vexa-mcp-plugin-bench-{}", ::getpid());
  fs::remove_all(root);
  write_plugin(root / "data" / "plugins");
  const std::string request = bench::tool_call("plugin__demo__echo", kArguments);
  const std::string ping = ping_request();
  const std::string line = call_line();
  for (auto _ : state) {
    const std::uint16_t port = free_port();
    Child ours({server_program(), "--listen", fmt::format("127.0.0.1:{}", port)}, {"VEXA_DATA_ROOT=" + root.string()},
               false);
    // The supervisor starts the program at its first pass.
    std::string body;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
      body = call_once(port, request);
      if (echoed(body) && body.find(R"("isError":false)") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!echoed(body)) {
      state.SkipWithError(("the lent tool did not answer as expected: " + body).c_str());
      break;
    }
    std::unique_ptr<Child> anchor = start_anchor();
    if (!anchor) {
      state.SkipWithError("the plug-in program did not start");
      break;
    }
    const std::size_t body_at = body.find("\r\n\r\n");
    std::uint16_t beast_port = 0;
    const std::unique_ptr<bench::Child> beast =
        bench::start_anchor_process(body_at == std::string::npos ? body : body.substr(body_at + 4), beast_port);
    if (beast_port == 0 || bench::until_answered(Clock::now(), beast_port, "/") < 0) {
      state.SkipWithError("the Beast server did not start");
      break;
    }
    for (int round = 0; round < kRounds; ++round) {
      const Side a = anchor_round(*anchor, line);
      const Side o = http_round(port, request, ours.pid());
      const Side p = http_round(port, ping, ours.pid());
      const Side b = http_round(beast_port, request, beast->pid());
      record("anchor_p50_us", a.p50_us);
      record("anchor_cpu_us", a.cpu_us);
      record("ours_p50_us", o.p50_us);
      record("ours_cpu_us", o.cpu_us);
      record("ratio_p50", o.p50_us / a.p50_us);
      record("ratio_cpu", o.cpu_us / a.cpu_us);
      record("ping_p50_us", p.p50_us);
      record("ping_cpu_us", p.cpu_us);
      record("over_ping_p50", o.p50_us / p.p50_us);
      record("over_ping_cpu", o.cpu_us / p.cpu_us);
      record("beast_p50_us", b.p50_us);
      record("beast_cpu_us", b.cpu_us);
      record("floor_p50_us", b.p50_us + a.p50_us);
      record("floor_cpu_us", b.cpu_us + a.cpu_us);
      record("floor_ratio_p50", (b.p50_us + a.p50_us) / a.p50_us);
      record("floor_ratio_cpu", (b.cpu_us + a.cpu_us) / a.cpu_us);
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_LentToolCall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::serve_anchor_if_asked();
  return bench::run_benchmarks(argc, argv, [](const bench::FigureReporter&) {
    std::printf("plugin__demo__echo, median of %d alternating rounds (range):\n", kRounds);
    std::printf("  POST /mcp to orvanta:         p50 %s us, CPU %s us per call\n", bench::spread("ours_p50_us").c_str(),
                bench::spread("ours_cpu_us").c_str());
    std::printf("  the program's own stdio call: p50 %s us, CPU %s us per call\n",
                bench::spread("anchor_p50_us").c_str(), bench::spread("anchor_cpu_us").c_str());
    std::printf("  ratio p50 %s, ratio CPU %s\n", bench::spread("ratio_p50", "{:.2f} ({:.2f} .. {:.2f})").c_str(),
                bench::spread("ratio_cpu", "{:.2f} ({:.2f} .. {:.2f})").c_str());
    std::printf("  floor, POST /mcp ping:        p50 %s us, CPU %s us per call\n", bench::spread("ping_p50_us").c_str(),
                bench::spread("ping_cpu_us").c_str());
    std::printf("  call over ping p50 %s, CPU %s\n",
                bench::spread("over_ping_p50", "{:.2f} ({:.2f} .. {:.2f})").c_str(),
                bench::spread("over_ping_cpu", "{:.2f} ({:.2f} .. {:.2f})").c_str());
    std::printf("  minimal Beast server, same POST: p50 %s us, CPU %s us per call\n",
                bench::spread("beast_p50_us").c_str(), bench::spread("beast_cpu_us").c_str());
    std::printf("  ideal floor, Beast ping + stdio round trip: p50 %s us, CPU %s us per call\n",
                bench::spread("floor_p50_us").c_str(), bench::spread("floor_cpu_us").c_str());
    std::printf("  floor over the stdio round trip p50 %s, CPU %s (goal: the call at most 2.00)\n",
                bench::spread("floor_ratio_p50", "{:.2f} ({:.2f} .. {:.2f})").c_str(),
                bench::spread("floor_ratio_cpu", "{:.2f} ({:.2f} .. {:.2f})").c_str());
  });
}
