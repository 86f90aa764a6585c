#pragma once

// Servers that a benchmark runs as processes of their own: a child started
// with its own environment (ended when dropped), its CPU time, a free
// loopback port, this program started again as a child that writes the port
// it listens on into a file, the minimal Beast server (beast_anchor.hpp,
// no deadlines) as such a child, and a poll for the first answer of a port.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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

#include "bench/beast_anchor.hpp"
#include "vexa-server/src/net/net.hpp"

namespace vexa::bench {

// A child process with `env` added to its environment, its output sent to
// /dev/null; ended (SIGTERM, then waited for) when dropped.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> env) {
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
  ~ChildProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // User and system CPU time of the process so far, in seconds.
  double cpu_seconds() const {
    std::ifstream in(fmt::format("/proc/{}/stat", pid_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields 14 and 15 (utime, stime) follow the command name's closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    const char* p = text.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
};

// A free loopback port, released for a child to take.
inline std::uint16_t free_port() {
  asio::io_context io;
  server::net::tcp::acceptor a(io, server::net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// This program started again with `env`, which tells it to serve and to
// write its port into the file named by `port_file_variable`; the child and
// the port it wrote (0 when none came within 30 seconds).
inline std::unique_ptr<ChildProcess> start_self(std::vector<std::string> env, std::string_view port_file_variable,
                                                std::uint16_t& port) {
  const std::filesystem::path port_file =
      std::filesystem::temp_directory_path() / fmt::format("vexa-bench-port-{}-{}", ::getpid(), free_port());
  std::filesystem::remove(port_file);
  env.push_back(fmt::format("{}={}", port_file_variable, port_file.string()));
  auto child =
      std::make_unique<ChildProcess>(std::vector<std::string>{std::filesystem::read_symlink("/proc/self/exe")}, env);
  port = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (port == 0 && std::chrono::steady_clock::now() < until) {
    std::ifstream in(port_file);
    int p = 0;
    if (in >> p && p > 0) {
      port = static_cast<std::uint16_t>(p);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  std::filesystem::remove(port_file);
  return child;
}

// The child side of start_self(): writes `port` whole into the file named
// by the environment variable.
inline void write_port_file(std::string_view port_file_variable, std::uint16_t port) {
  const std::string file = std::getenv(std::string(port_file_variable).c_str());
  std::ofstream(file + ".part") << port;
  std::filesystem::rename(file + ".part", file);
}

// One request of `request`'s bytes on a connection of its own: the whole
// answer's bytes (empty when the connection failed).
inline std::string exchange_once(std::uint16_t port, std::string_view request) {
  asio::io_context io;
  server::net::tcp::socket socket(io);
  server::net::error_code ec;
  socket.connect(server::net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  asio::write(socket, asio::buffer(request), ec);
  std::string answer;
  char piece[65536];
  while (!ec) answer.append(piece, socket.read_some(asio::buffer(piece), ec));
  return answer;
}

// Polls GET `target` until `port` answers 200; false after 60 seconds.
inline bool wait_until_answered(std::uint16_t port, std::string_view target) {
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", target);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!exchange_once(port, request).starts_with("HTTP/1.1 200")) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline constexpr std::string_view kAnchorBodyVariable = "VEXA_BENCH_ANCHOR_BODY";
inline constexpr std::string_view kAnchorPortVariable = "VEXA_BENCH_ANCHOR_PORT_FILE";

// The minimal Beast server answering `body` as application/json on four
// threads, no read deadline, as a process of its own; `port` gets its port.
inline std::unique_ptr<ChildProcess> start_anchor_process(const std::string& body, std::uint16_t& port) {
  const std::filesystem::path body_file =
      std::filesystem::temp_directory_path() / fmt::format("vexa-bench-anchor-body-{}-{}", ::getpid(), free_port());
  std::ofstream(body_file, std::ios::binary) << body;
  auto child = start_self({fmt::format("{}={}", kAnchorBodyVariable, body_file.string())}, kAnchorPortVariable, port);
  std::filesystem::remove(body_file);
  return child;
}

// In a program that start_anchor_process() started: serves the anchor until
// ended, never returning; elsewhere returns at once. Called first in main().
inline void serve_anchor_if_asked() {
  const char* body_file = std::getenv(std::string(kAnchorBodyVariable).c_str());
  if (body_file == nullptr) return;
  std::ifstream in(body_file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BeastAnchor anchor(std::move(body), "application/json", 4, AnchorDeadline::kNone);
  write_port_file(kAnchorPortVariable, anchor.port());
  while (true) ::pause();
}

}  // namespace vexa::bench
