#pragma once

// The server and its anchor as processes of their own, for the benchmarks
// that measure from outside: the orvanta executable on a data folder, and a
// minimal Beast server (beast_anchor.hpp) run by the benchmark program
// itself answering the bytes of a file; their resident memory and CPU time
// from /proc; a GET polled until it answers and a POST sent with nothing
// but a socket.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/beast_anchor.hpp"
#include "vexa-server/src/net/net.hpp"

namespace vexa::bench {

using ProcessClock = std::chrono::steady_clock;

// The I/O threads of a real start on this machine (core::AsyncRuntime's
// default), which the anchor runs too.
inline unsigned server_io_threads() { return std::min(std::max(std::thread::hardware_concurrency(), 1u), 4u); }

// A free loopback port, released for the child to take.
inline std::uint16_t free_port() {
  asio::io_context io;
  server::net::tcp::acceptor a(io, server::net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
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

  pid_t pid() const { return pid_; }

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

  // User plus system CPU time of the whole process so far, seconds.
  double cpu_seconds() const {
    std::ifstream in(fmt::format("/proc/{}/stat", pid_));
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields count from its ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3.. after the name; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
};

// One GET of `target` on a connection of its own: the whole answer, empty
// when the connection failed.
inline std::string get_once(std::uint16_t port, std::string_view target) {
  asio::io_context io;
  server::net::tcp::socket socket(io);
  server::net::error_code ec;
  socket.connect(server::net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", target);
  asio::write(socket, asio::buffer(request), ec);
  std::string answer;
  char piece[64 * 1024];
  while (!ec) answer.append(piece, socket.read_some(asio::buffer(piece), ec));
  return answer;
}

// One GET of `target` on a connection of its own: true on a 200 answer.
inline bool answers(std::uint16_t port, std::string_view target) {
  return get_once(port, target).starts_with("HTTP/1.1 200");
}

// Polls until `port` answers `target`; the time since `start` in ms.
inline double until_answered(ProcessClock::time_point start, std::uint16_t port, std::string_view target) {
  while (!answers(port, target)) {
    if (ProcessClock::now() - start > std::chrono::seconds(30)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(ProcessClock::now() - start).count();
}

// One POST of `body` to `target` on a connection of its own, written and
// read with a plain blocking socket: true on a 200 answer.
inline bool plain_post(std::uint16_t port, std::string_view target, std::string_view body,
                       std::string_view content_type) {
  asio::io_context io;
  server::net::tcp::socket socket(io);
  server::net::error_code ec;
  socket.connect(server::net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return false;
  const std::string head = fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      target, content_type, body.size());
  const std::vector<asio::const_buffer> pieces{asio::buffer(head), asio::buffer(body)};
  asio::write(socket, pieces, ec);
  std::string answer;
  char piece[4096];
  while (!ec) answer.append(piece, socket.read_some(asio::buffer(piece), ec));
  return answer.starts_with("HTTP/1.1 200");
}

#ifdef VEXA_ORVANTA_BIN
// The server executable on the data folder `root`, listening on `port`:
// the one built with the benchmark, or the one $VEXA_BENCH_ORVANTA names
// (a build from before a change, measured by the same program).
inline std::unique_ptr<Child> start_orvanta(const std::filesystem::path& root, std::uint16_t port) {
  const char* other = std::getenv("VEXA_BENCH_ORVANTA");
  return std::make_unique<Child>(std::vector<std::string>{other != nullptr ? other : VEXA_ORVANTA_BIN, "--listen",
                                                          fmt::format("127.0.0.1:{}", port)},
                                 std::vector<std::string>{"VEXA_DATA_ROOT=" + root.string()});
}
#endif

// This program started again with `env`, which tells it what to serve and
// to write its port into the file named by `port_file_variable`; the child
// and the port it wrote (0 when none came within 30 seconds).
inline std::unique_ptr<Child> start_self(std::vector<std::string> env, std::string_view port_file_variable,
                                         std::uint16_t& port) {
  namespace fs = std::filesystem;
  const fs::path port_file = fs::temp_directory_path() / fmt::format("vexa-bench-port-{}-{}", ::getpid(), free_port());
  fs::remove(port_file);
  env.push_back(fmt::format("{}={}", port_file_variable, port_file.string()));
  auto child = std::make_unique<Child>(std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()}, env);
  port = 0;
  const auto until = ProcessClock::now() + std::chrono::seconds(30);
  while (port == 0 && ProcessClock::now() < until) {
    std::ifstream in(port_file);
    int p = 0;
    if (in >> p && p > 0) {
      port = static_cast<std::uint16_t>(p);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  fs::remove(port_file);
  return child;
}

// The child side of start_self(): writes `port` whole into the file named
// by the environment variable.
inline void write_port_file(std::string_view port_file_variable, std::uint16_t port) {
  const std::string file = std::getenv(std::string(port_file_variable).c_str());
  std::ofstream(file + ".part") << port;
  std::filesystem::rename(file + ".part", file);
}

inline constexpr std::string_view kAnchorBodyVariable = "VEXA_BENCH_ANCHOR_BODY";
inline constexpr std::string_view kAnchorPortVariable = "VEXA_BENCH_ANCHOR_PORT_FILE";

// This program again, as the anchor: the minimal Beast server answering the
// bytes of `body_file` as application/json with server_io_threads() threads
// and no read deadline; `port` gets its port. The program's main() calls
// serve_anchor_if_asked() first.
inline std::unique_ptr<Child> start_anchor(const std::filesystem::path& body_file, std::uint16_t& port) {
  return start_self({fmt::format("{}={}", kAnchorBodyVariable, body_file.string())}, kAnchorPortVariable, port);
}

// The same anchor answering `body`.
inline std::unique_ptr<Child> start_anchor_process(const std::string& body, std::uint16_t& port) {
  const std::filesystem::path body_file =
      std::filesystem::temp_directory_path() / fmt::format("vexa-bench-anchor-body-{}-{}", ::getpid(), free_port());
  std::ofstream(body_file, std::ios::binary) << body;
  auto child = start_anchor(body_file, port);
  std::filesystem::remove(body_file);
  return child;
}

// In a program that start_anchor() started: serves the anchor until ended,
// never returning; elsewhere returns at once.
inline void serve_anchor_if_asked() {
  const char* body_file = std::getenv(kAnchorBodyVariable.data());
  if (body_file == nullptr) return;
  std::ifstream in(body_file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BeastAnchor anchor(std::move(body), "application/json", server_io_threads(), AnchorDeadline::kNone);
  write_port_file(kAnchorPortVariable, anchor.port());
  while (true) ::pause();
}

}  // namespace vexa::bench
