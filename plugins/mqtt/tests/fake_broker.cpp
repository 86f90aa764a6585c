#include "plugins/mqtt/tests/fake_broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "plugins/mqtt/src/frame_filter.hpp"

namespace vexa::plugin::mqtt::testing {
namespace {

constexpr int kMaxDrips = 100000;

// Reads one packet within 2 s; its first byte, or -1.
int read_packet(int fd, std::string& body) {
  const auto byte = [fd]() -> int {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return -1;
    unsigned char c = 0;
    return ::recv(fd, &c, 1, 0) == 1 ? c : -1;
  };
  const int type = byte();
  if (type < 0) return -1;
  std::size_t length = 0;
  for (std::size_t shift = 0;; shift += 7) {
    const int b = byte();
    if (b < 0) return -1;
    length |= static_cast<std::size_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) break;
  }
  body.clear();
  while (body.size() < length) {
    const int b = byte();
    if (b < 0) return -1;
    body += static_cast<char>(b);
  }
  return type;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string publish_packet(const std::string& topic, const std::string& payload, std::size_t length) {
  std::string body;
  body += static_cast<char>(topic.size() >> 8);
  body += static_cast<char>(topic.size() & 0xff);
  body += topic;
  body += payload;
  return std::string(1, '\x30') + mqtt_varint(length != 0 ? length : body.size()) + body;
}

FakeBroker::FakeBroker(std::string script, std::chrono::milliseconds drip) : script_(std::move(script)), drip_(drip) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0) {
    throw std::runtime_error("fake broker: no port");
  }
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeBroker::~FakeBroker() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

void FakeBroker::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    serve_client(fd);
    ::close(fd);
  }
}

void FakeBroker::serve_client(int fd) {
  std::string body;
  if (read_packet(fd, body) != 0x10) return;  // CONNECT
  send_all(fd, std::string("\x20\x02\x00\x00", 4));
  int type = 0;
  while ((type = read_packet(fd, body)) >= 0 && (type & 0xf0) != 0x80) {
  }
  if (type < 0 || body.size() < 2) return;
  send_all(fd, std::string("\x90\x03", 2) + body.substr(0, 2) + std::string(1, '\0'));  // SUBACK
  if (drip_.count() == 0) {
    send_all(fd, script_);
    while (!stop_ && read_packet(fd, body) >= 0) {
    }
    return;
  }
  for (int i = 0; i < kMaxDrips && !stop_; ++i) {
    send_all(fd, std::string(1, i < static_cast<int>(script_.size()) ? script_[static_cast<std::size_t>(i)] : 'x'));
    std::this_thread::sleep_for(drip_);
    char sink[256];
    if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) return;
  }
}

}  // namespace vexa::plugin::mqtt::testing
