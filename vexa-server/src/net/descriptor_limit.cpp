#include "vexa-server/src/net/descriptor_limit.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vexa::server::net {

namespace {

// Descriptors kept back from connections: a quarter of the limit, between
// 16 and 256.
std::uint64_t reserve_of(std::uint64_t soft_limit) { return std::clamp<std::uint64_t>(soft_limit / 4, 16, 256); }

int open_spare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::uint64_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // The listing's own descriptor is gone again.
  return count > 0 ? count - 1 : 0;
}

std::size_t connection_cap(std::size_t max_connections, std::uint64_t soft_limit, std::uint64_t held) {
  const std::uint64_t reserve = reserve_of(soft_limit);
  const std::uint64_t taken = reserve + held;
  const std::uint64_t room = soft_limit > taken ? soft_limit - taken : 1;
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(max_connections, room)));
}

SpareDescriptor::SpareDescriptor() : fd_(open_spare()) {}

SpareDescriptor::~SpareDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void SpareDescriptor::shed_one(int listen_fd) {
  if (fd_ >= 0) ::close(fd_);
  const int accepted = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted >= 0) ::close(accepted);
  fd_ = open_spare();
}

}  // namespace vexa::server::net
