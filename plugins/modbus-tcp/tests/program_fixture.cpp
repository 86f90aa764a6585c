#include "plugins/modbus-tcp/tests/program_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::plugin::modbus::testing {

Child::Child(std::vector<std::string> argv) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
}

Child::~Child() {
  kill();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void Child::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void Child::write_line(const std::string& line) {
  const std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string Child::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

Device::Device(std::vector<std::string> args) : args_(std::move(args)) {
  char name[] = "/tmp/modbus-record-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  record_ = name;
  start();
}

Device::~Device() {
  stop();
  std::filesystem::remove(record_);
  std::filesystem::remove(record_ + ".peak");
}

void Device::start() {
  std::vector<std::string> argv = {VEXA_MODBUS_FIXTURE, "--port", std::to_string(port_), "--record", record_, "--peak",
                                   record_ + ".peak"};
  argv.insert(argv.end(), args_.begin(), args_.end());
  child_ = std::make_unique<Child>(argv);
  const std::string line = child_->read_line();
  if (!line.starts_with("port ")) throw std::runtime_error("the fixture device did not start: " + line);
  port_ = std::stoi(line.substr(5));
}

void Device::stop() { child_.reset(); }

std::multiset<int> Device::function_codes() const {
  std::multiset<int> codes;
  std::ifstream in(record_);
  for (int fc, unit, address, count; in >> fc >> unit >> address >> count;) codes.insert(fc);
  return codes;
}

std::size_t Device::peak_connections() const {
  std::ifstream in(record_ + ".peak");
  std::size_t peak = 0;
  in >> peak;
  return peak;
}

DriverProgram::DriverProgram() : child_({VEXA_MODBUS_DRIVER}) {
  json::Object init;
  init.insert_or_assign("capabilities", json::Object());
  init.insert_or_assign("protocolVersion", "2025-03-26");
  request("initialize", std::move(init));
  child_.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

json::Value DriverProgram::request(const std::string& method, json::Value params) {
  json::Object m;
  m.insert_or_assign("id", next_id_++);
  m.insert_or_assign("jsonrpc", "2.0");
  m.insert_or_assign("method", method);
  m.insert_or_assign("params", std::move(params));
  child_.write_line(json::to_compact(json::Value(std::move(m))));
  auto answer = json::parse_value(child_.read_line());
  if (!answer) return nullptr;
  const json::Value* result = answer->find("result");
  return result == nullptr ? *answer : *result;
}

int DriverProgram::send(const std::string& tool, const json::Value& arguments) {
  json::Object p;
  p.insert_or_assign("arguments", arguments);
  p.insert_or_assign("name", tool);
  const int id = next_id_++;
  json::Object m;
  m.insert_or_assign("id", id);
  m.insert_or_assign("jsonrpc", "2.0");
  m.insert_or_assign("method", "tools/call");
  m.insert_or_assign("params", std::move(p));
  child_.write_line(json::to_compact(json::Value(std::move(m))));
  return id;
}

std::string DriverProgram::call_line(const std::string& tool, const json::Value& arguments) {
  send(tool, arguments);
  return child_.read_line();
}

namespace {

// The tool's answer in an answer line: its text read as JSON.
json::Value tool_answer(const json::Value& answer) {
  const json::Value* content = answer.find("result") == nullptr ? nullptr : answer.find("result")->find("content");
  if (content == nullptr || content->kind() != json::Kind::kArray || content->as_array().empty()) return answer;
  auto text = json::parse_value(content->as_array()[0].find("text")->as_string());
  return text ? *text : json::Value(content->as_array()[0].find("text")->as_string());
}

}  // namespace

json::Value DriverProgram::call(const std::string& tool, const json::Value& arguments) {
  auto answer = json::parse_value(call_line(tool, arguments));
  if (!answer) return nullptr;
  return tool_answer(*answer);
}

std::pair<int, json::Value> DriverProgram::next_answer(std::chrono::milliseconds limit) {
  auto answer = json::parse_value(child_.read_line(limit));
  if (!answer || answer->find("id") == nullptr) return {0, nullptr};
  return {static_cast<int>(answer->find("id")->as_double()), tool_answer(*answer)};
}

json::Value DriverProgram::tools() { return request("tools/list", json::Object()); }

json::Value device_params(int port, json::Object extra) {
  extra.insert_or_assign("host", "127.0.0.1");
  extra.insert_or_assign("port", port);
  return extra;
}

}  // namespace vexa::plugin::modbus::testing
