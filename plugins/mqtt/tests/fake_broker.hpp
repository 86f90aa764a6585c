#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

// A scripted stand-in for a broker that misbehaves, on a free loopback
// port: it accepts every CONNECT and SUBSCRIBE and then sends `script`, at
// once or one byte every `drip`. What a real broker never sends (a topic
// that is not UTF-8, a packet dripped for ever) is what it is for.
namespace vexa::plugin::mqtt::testing {

class FakeBroker {
 public:
  explicit FakeBroker(std::string script, std::chrono::milliseconds drip = std::chrono::milliseconds(0));
  ~FakeBroker();
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  int port() const { return port_; }

 private:
  void serve();
  void serve_client(int fd);

  std::string script_;
  std::chrono::milliseconds drip_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A PUBLISH packet (QoS 0, MQTT 3.1.1) of `topic` and `payload`; with
// `length` the remaining length it claims instead of its own.
std::string publish_packet(const std::string& topic, const std::string& payload, std::size_t length = 0);

}  // namespace vexa::plugin::mqtt::testing
