#pragma once

// Servers that a benchmark runs as processes of their own, beside those of
// server_process.hpp: a child's CPU time, this program started again as a
// child that writes the port it listens on into a file, and the minimal
// Beast server (beast_anchor.hpp, no deadlines) as such a child.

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
#include "bench/server_process.hpp"
#include "vexa-server/src/net/net.hpp"

namespace vexa::bench {

// User and system CPU time of `child` so far, in seconds.
inline double cpu_seconds(const ChildProcess& child) {
  std::ifstream in(fmt::format("/proc/{}/stat", child.pid()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields 14 and 15 (utime, stime) follow the command name's closing parenthesis.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  const char* p = text.c_str() + close + 2;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// This program started again with `env`, which tells it to serve and to
// write its port into the file named by `port_file_variable`; the child and
// the port it wrote (0 when none came within 30 seconds).
inline std::unique_ptr<ChildProcess> start_self(std::vector<std::string> env, std::string_view port_file_variable,
                                                std::uint16_t& port) {
  const std::filesystem::path port_file =
      std::filesystem::temp_directory_path() / fmt::format("vexa-bench-port-{}-{}", ::getpid(), free_loopback_port());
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

inline constexpr std::string_view kAnchorBodyVariable = "VEXA_BENCH_ANCHOR_BODY";
inline constexpr std::string_view kAnchorPortVariable = "VEXA_BENCH_ANCHOR_PORT_FILE";

// The minimal Beast server answering `body` as application/json on four
// threads, no read deadline, as a process of its own; `port` gets its port.
inline std::unique_ptr<ChildProcess> start_anchor_process(const std::string& body, std::uint16_t& port) {
  const std::filesystem::path body_file = std::filesystem::temp_directory_path() /
                                          fmt::format("vexa-bench-anchor-body-{}-{}", ::getpid(), free_loopback_port());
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
