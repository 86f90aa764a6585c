#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vexa-core/src/json_value.hpp"

// Fixtures of the driver's program tests: a child program on pipes, the
// fixture device (a libmodbus server on a free loopback port that records
// the function code of every request) and the driver program itself over
// its stdio MCP session.
namespace vexa::plugin::modbus::testing {

namespace json = core::json;

// A child program whose standard input and output are pipes of ours; it is
// killed when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void write_line(const std::string& line);
  // The next line of its output (without the line feed), or "" after
  // `limit` or at its end.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void kill();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The fixture device; `args` are its options (tests/fixture_server.cpp).
class Device {
 public:
  explicit Device(std::vector<std::string> args);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  int port() const { return port_; }
  // Stops it; start() brings it back on the same port with the same options.
  void stop();
  void start();
  // The function codes of the requests recorded so far, and their number.
  std::multiset<int> function_codes() const;
  std::size_t requests() const { return function_codes().size(); }
  // The most connections that were open at once so far.
  std::size_t peak_connections() const;

 private:
  std::vector<std::string> args_;
  std::string record_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

// The driver program after the host's handshake.
class DriverProgram {
 public:
  DriverProgram();
  // The raw answer line of tools/call `tool` with `arguments`.
  std::string call_line(const std::string& tool, const json::Value& arguments);
  // The call's result text read as JSON (the tool's answer).
  json::Value call(const std::string& tool, const json::Value& arguments);
  // Sends tools/call `tool` without waiting for its answer: its id.
  int send(const std::string& tool, const json::Value& arguments);
  // The next answer that comes within `limit`: its id and the tool's answer
  // as call() reads it; id 0 when none came.
  std::pair<int, json::Value> next_answer(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The tools/list result.
  json::Value tools();

 private:
  json::Value request(const std::string& method, json::Value params);
  Child child_;
  int next_id_ = 1;
};

// {"host":"127.0.0.1","port":port} and the extra members given.
json::Value device_params(int port, json::Object extra = {});

}  // namespace vexa::plugin::modbus::testing
