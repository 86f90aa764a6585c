#include "plugins/mqtt/tests/broker_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexa::plugin::mqtt::testing {
namespace {

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

void write_file(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

}  // namespace

void run_shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + command);
}

Broker::Broker(BrokerOptions options) : options_(options) {
  char pattern[] = "/tmp/mqtt-broker-XXXXXX";
  dir_ = ::mkdtemp(pattern);
  port_ = free_port();
  std::string conf = fmt::format("listener {} 127.0.0.1\npersistence false\nlog_dest file {}\nlog_type all\n", port_,
                                 (dir_ / "broker.log").string());
  if (::geteuid() == 0) conf += "user root\n";
  if (options_.password) {
    run_shell(
        fmt::format("mosquitto_passwd -b -c '{}' {} {} 2>/dev/null", (dir_ / "passwords").string(), kUser, kPassword));
    conf += fmt::format("allow_anonymous false\npassword_file {}\n", (dir_ / "passwords").string());
  } else {
    conf += "allow_anonymous true\n";
  }
  if (options_.tls) {
    make_tls_files();
    conf += fmt::format("cafile {}\ncertfile {}\nkeyfile {}\n", ca_file(), (dir_ / "server.crt").string(),
                        (dir_ / "server.key").string());
  }
  write_file(dir_ / "mosquitto.conf", conf);
  start();
}

Broker::~Broker() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Broker::make_tls_files() const {
  const std::string d = dir_.string();
  write_file(dir_ / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  for (const char* ca : {"ca", "other-ca"}) {
    run_shell(
        fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -keyout {0}/{1}.key -out {0}/{1}.crt -days 2 "
                    "-subj /CN={1} 2>/dev/null",
                    d, ca));
  }
  run_shell(
      fmt::format("openssl req -newkey rsa:2048 -nodes -keyout {0}/server.key -out {0}/server.csr "
                  "-subj /CN=127.0.0.1 2>/dev/null && openssl x509 -req -in {0}/server.csr -CA {0}/ca.crt "
                  "-CAkey {0}/ca.key -CAcreateserial -out {0}/server.crt -days 2 -extfile {0}/san.ext 2>/dev/null",
                  d));
}

void Broker::start() {
  const std::string conf = (dir_ / "mosquitto.conf").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_WRONLY);  // its warning about running as root
    ::dup2(null, 2);
    ::execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(port_)) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("mosquitto did not start: " + log());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Broker::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string Broker::log() const {
  std::ifstream in(dir_ / "broker.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Broker::publishers() const {
  std::vector<std::string> out;
  std::istringstream lines(log());
  const std::string mark = "Received PUBLISH from ";
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    const std::size_t start = at + mark.size();
    out.push_back(line.substr(start, line.find(' ', start) - start));
  }
  return out;
}

void Broker::publish(const std::string& topic, const std::string& payload, bool retain, int qos) const {
  std::string auth;
  if (options_.password) auth += fmt::format(" -u {} -P {}", kUser, kPassword);
  if (options_.tls) auth += fmt::format(" --cafile '{}'", ca_file());
  // The payload goes in through a file, so that no quoting can change it.
  const auto file = dir_ / "payload";
  write_file(file, payload);
  run_shell(fmt::format("mosquitto_pub -h 127.0.0.1 -p {} -i {} -t '{}' -f '{}' -q {}{}{}", port_, kPublisher, topic,
                        file.string(), qos, retain ? " -r" : "", auth));
}

}  // namespace vexa::plugin::mqtt::testing
