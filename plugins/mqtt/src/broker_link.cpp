#include "plugins/mqtt/src/broker_link.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vexa::plugin::mqtt {
namespace {

constexpr std::size_t kBuffer = 64 * 1024;
constexpr auto kSlice = std::chrono::milliseconds(50);

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Waits for a non-blocking connect in slices, so that a stop is seen soon.
std::expected<void, LinkError> finish_connect(int fd, std::chrono::steady_clock::time_point until,
                                              const std::atomic<bool>& stop) {
  while (!stop) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::unexpected(LinkError{.timed_out = true});
    pollfd p{fd, POLLOUT, 0};
    const auto wait = std::min(kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
    const int n = ::poll(&p, 1, static_cast<int>(wait.count()) + 1);
    if (n < 0 && errno != EINTR) return std::unexpected(LinkError{.error = errno});
    if (n <= 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return std::unexpected(LinkError{.error = err});
    return {};
  }
  return std::unexpected(LinkError{.timed_out = true});
}

std::expected<int, LinkError> connect_tcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                                          const std::atomic<bool>& stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || list == nullptr) {
    return std::unexpected(LinkError{.no_host = true});
  }
  const auto until = std::chrono::steady_clock::now() + timeout;
  LinkError last{.error = ECONNREFUSED};
  for (addrinfo* a = list; a != nullptr && !stop; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ::freeaddrinfo(list);
      return fd;
    }
    if (errno == EINPROGRESS) {
      if (auto done = finish_connect(fd, until, stop)) {
        ::freeaddrinfo(list);
        return fd;
      } else {
        last = done.error();
      }
    } else {
      last = LinkError{.error = errno};
    }
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return std::unexpected(last);
}

}  // namespace

BrokerLink::BrokerLink(int broker, FrameFilter::Options filter) : broker_(broker), filter_(filter) {}

BrokerLink::~BrokerLink() {
  close_fd(broker_);
  close_fd(listener_);
  close_fd(client_);
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

std::expected<std::unique_ptr<BrokerLink>, LinkError> BrokerLink::open(const std::string& host, int port,
                                                                       std::chrono::milliseconds timeout,
                                                                       const std::atomic<bool>& stop,
                                                                       FrameFilter::Options filter) {
  auto fd = connect_tcp(host, port, timeout, stop);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<BrokerLink> link(new BrokerLink(*fd, filter));
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvanta-mqtt-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(LinkError{.error = errno});
  link->dir_ = pattern;
  link->path_ = link->dir_ + "/s";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (link->path_.size() >= sizeof address.sun_path) return std::unexpected(LinkError{.error = ENAMETOOLONG});
  std::memcpy(address.sun_path, link->path_.c_str(), link->path_.size() + 1);
  link->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (link->listener_ < 0 || ::bind(link->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(link->listener_, 1) != 0) {
    return std::unexpected(LinkError{.error = errno});
  }
  return link;
}

bool BrokerLink::accept_client() {
  // mosquitto_connect has connected already: the connection waits in the backlog.
  set_nonblocking(listener_);
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  close_fd(listener_);
  ::unlink(path_.c_str());
  ::rmdir(dir_.c_str());
  path_.clear();
  dir_.clear();
  if (client_ < 0) return false;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(client_, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.pid != ::getpid()) {
    close_fd(client_);
    return false;
  }
  return true;
}

void BrokerLink::poll_entries(pollfd& client, pollfd& broker) const {
  client = {client_, 0, 0};
  if (up_.size() < kBuffer) client.events |= POLLIN;
  if (!down_.empty()) client.events |= POLLOUT;
  broker = {broker_closed_ ? -1 : broker_, 0, 0};
  if (down_.size() < kBuffer) broker.events |= POLLIN;
  if (!up_.empty()) broker.events |= POLLOUT;
}

bool BrokerLink::read_broker() {
  char chunk[16 * 1024];
  const ssize_t n = ::recv(broker_, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) {
    broker_closed_ = true;
    return true;
  }
  const std::uint64_t begun = filter_.packets_begun();
  const bool was_in = filter_.in_packet();
  filter_.feed(std::string_view(chunk, static_cast<std::size_t>(n)), down_);
  if (filter_.in_packet() && (!was_in || filter_.packets_begun() != begun)) {
    packet_start_ = std::chrono::steady_clock::now();
  }
  return filter_.fault() == FrameFilter::Fault::kNone;
}

bool BrokerLink::pump(const pollfd& client, const pollfd& broker) {
  if ((client.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && up_.size() < kBuffer) {
    char chunk[16 * 1024];
    const ssize_t n = ::recv(client_, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n > 0) up_.append(chunk, static_cast<std::size_t>(n));
  }
  if ((broker.revents & POLLOUT) != 0 && !up_.empty()) {
    const ssize_t n = ::send(broker_, up_.data(), up_.size(), MSG_NOSIGNAL);
    if (n > 0) up_.erase(0, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) broker_closed_ = true;
  }
  if ((broker.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && down_.size() < kBuffer && !read_broker()) return false;
  if (!down_.empty()) {
    const ssize_t n = ::send(client_, down_.data(), down_.size(), MSG_NOSIGNAL);
    if (n > 0) down_.erase(0, static_cast<std::size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
  // What the broker sent before it closed reaches the client first (a
  // refusing CONNACK, say); then the client sees the end too.
  if (broker_closed_ && down_.empty() && !client_shut_) {
    ::shutdown(client_, SHUT_WR);
    client_shut_ = true;
  }
  return true;
}

}  // namespace vexa::plugin::mqtt
