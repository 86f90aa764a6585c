// The plug-in program of the tests: one program whose behaviour is chosen by
// its first argument, or, without arguments, by the words of the variable
// TEST_PLUGIN_MODE. It records what it sees into
// $VEXA_PLUGIN_STATE/trace.jsonl (one JSON object a line, with its pid) when
// that variable is set.
//
// Modes:
//   trace                 records its start, then every line of stdin, then "eof"; exits 0
//   exit N                exits with code N at once, recording nothing
//   flood N RATE          N numbered lines on stderr at RATE lines per second, then "flood-done"
//   long-line BYTES       one stderr line of BYTES "x", then "after"
//   bad-utf8              a stderr line holding bytes that are not UTF-8
//   no-lf                 "first", then "last" without a line feed, on stderr
//   service               a line on stdout and one on stderr, then stdin to its end; exits 0
//   service-ignore-eof    the same, but lives on after the end of stdin
//   sleep                 records its start and sleeps until killed
//   setsid-sleep          leaves a process in a session of its own (forked twice, as a
//                         daemon does) that records its start and sleeps; exits 0 at once
//   mcp [OPTION ...]      an MCP server on stdin and stdout (tests/test_plugin_mcp.cpp)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vexa-plugins/tests/test_plugin.hpp"

extern char** environ;

namespace vexa::plugins::testing {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void trace(const std::string& event, const std::string& more) {
  const char* state = std::getenv("VEXA_PLUGIN_STATE");
  if (state == nullptr) return;
  const std::string path = std::string(state) + "/trace.jsonl";
  std::string line = "{\"event\":" + quoted(event) + ",\"pid\":" + std::to_string(::getpid());
  if (!more.empty()) line += "," + more;
  line += "}\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) < 0) std::perror("trace");
  ::close(fd);
}

namespace {

std::string array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += quoted(items[i]);
  }
  return out + "]";
}

void trace_start(const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  char cwd[4096] = "";
  if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  char exe[4096] = "";
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  trace("start",
        "\"cwd\":" + quoted(cwd) + ",\"exe\":" + quoted(exe) + ",\"args\":" + array(args) + ",\"env\":" + array(env));
}

void err(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

void read_stdin_to_end(bool record_lines) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (record_lines) trace("stdin", "\"line\":" + quoted(line));
  }
  trace("eof");
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

void flood(long lines, long rate) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < lines; ++i) {
    err("flood line " + std::to_string(i) + "\n");
    if (rate > 0 && i % 100 == 99) {
      std::this_thread::sleep_until(start + std::chrono::microseconds((i + 1) * 1'000'000 / rate));
    }
  }
  trace("flood-done", "\"lines\":" + std::to_string(lines));
}

// A daemon's start: the first child takes a session of its own and forks
// the sleeper; both parents exit at once, so the sleeper is nobody's child.
int leave_daemon(const std::vector<std::string>& args) {
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child > 0) return 0;
  ::setsid();
  if (::fork() != 0) ::_exit(0);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  trace_start(args);
  sleep_forever();
}

long number(const std::vector<std::string>& words, std::size_t at) {
  return at < words.size() ? std::atol(words[at].c_str()) : 0;
}

}  // namespace

}  // namespace vexa::plugins::testing

int main(int argc, char** argv) {
  using namespace vexa::plugins::testing;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> words = args;
  if (words.empty()) {
    std::istringstream mode(std::getenv("TEST_PLUGIN_MODE") ? std::getenv("TEST_PLUGIN_MODE") : "");
    for (std::string w; mode >> w;) words.push_back(w);
  }
  const std::string mode = words.empty() ? "trace" : words[0];
  if (mode == "exit") return static_cast<int>(number(words, 1));
  if (mode == "setsid-sleep") return leave_daemon(args);
  trace_start(args);
  if (mode == "trace") {
    read_stdin_to_end(true);
  } else if (mode == "flood") {
    flood(number(words, 1), number(words, 2));
  } else if (mode == "long-line") {
    err(std::string(static_cast<std::size_t>(number(words, 1)), 'x') + "\nafter\n");
  } else if (mode == "bad-utf8") {
    err("ab\xff\xfe"
        "cd\n");
  } else if (mode == "no-lf") {
    err("first\nlast");
  } else if (mode == "service" || mode == "service-ignore-eof") {
    std::cout << "service out" << std::endl;
    err("service err\n");
    read_stdin_to_end(false);
    if (mode == "service-ignore-eof") sleep_forever();
  } else if (mode == "sleep") {
    sleep_forever();
  } else if (mode == "mcp") {
    return run_mcp(std::vector<std::string>(words.begin() + 1, words.end()));
  } else {
    err("unknown mode " + mode + "\n");
    return 2;
  }
  return 0;
}
