#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// A real Debian `mosquitto` broker for the tests, on a free loopback port,
// with a temporary configuration that logs every packet (`log_type all`):
// anonymous, with a password file (user "reader", password "s3cret"), or
// with TLS and a test authority made with openssl at start. Publishes go
// through `mosquitto_pub` as the client "fixture-pub".
namespace vexa::plugin::mqtt::testing {

struct BrokerOptions {
  bool password = false;
  bool tls = false;
};

class Broker {
 public:
  static constexpr const char* kUser = "reader";
  static constexpr const char* kPassword = "s3cret";
  static constexpr const char* kPublisher = "fixture-pub";

  explicit Broker(BrokerOptions options = {});
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Stops the broker; start() brings it back on the same port.
  void stop();
  void start();

  int port() const { return port_; }
  // The authority that signed the broker's certificate, and one that did not.
  std::string ca_file() const { return (dir_ / "ca.crt").string(); }
  std::string other_ca_file() const { return (dir_ / "other-ca.crt").string(); }
  std::string log() const;
  // The client ids of every PUBLISH the broker received, in order.
  std::vector<std::string> publishers() const;

  void publish(const std::string& topic, const std::string& payload, bool retain = false, int qos = 0) const;

 private:
  void make_tls_files() const;

  BrokerOptions options_;
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Runs `command` with /bin/sh; fails the test on a non-zero exit.
void run_shell(const std::string& command);

}  // namespace vexa::plugin::mqtt::testing
