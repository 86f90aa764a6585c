#pragma once

// Servers measured from outside: a child process ended when dropped, a free
// loopback port to hand it, the polling of a GET until the child answers
// it, and a POST sent with nothing but a socket.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vexa-server/src/net/net.hpp"

namespace vexa::bench {

using ProcessClock = std::chrono::steady_clock;

// A free loopback port, released for a child to take.
inline std::uint16_t free_loopback_port() {
  asio::io_context io;
  server::net::tcp::acceptor a(io, server::net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// A child process running `argv` with `env` added to this one's, its
// output thrown away; ended (SIGTERM, then waited for) when dropped.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env) {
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

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// One GET of `target` on a connection of its own: true on a 200 answer.
inline bool answers_ok(std::uint16_t port, std::string_view target) {
  asio::io_context io;
  server::net::tcp::socket socket(io);
  server::net::error_code ec;
  socket.connect(server::net::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return false;
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", target);
  asio::write(socket, asio::buffer(request), ec);
  std::string answer;
  char piece[4096];
  while (!ec) answer.append(piece, socket.read_some(asio::buffer(piece), ec));
  return answer.starts_with("HTTP/1.1 200");
}

// Polls every 200 µs until `port` answers `target` with 200; the time since
// `start` in ms, or -1 after 30 s.
inline double ms_until_answered(ProcessClock::time_point start, std::uint16_t port, std::string_view target) {
  while (!answers_ok(port, target)) {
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

}  // namespace vexa::bench
