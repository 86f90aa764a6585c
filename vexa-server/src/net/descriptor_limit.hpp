#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa::server::net {

// Raises the soft limit of open descriptors to the hard limit and returns the
// soft limit in force afterwards (unchanged when it cannot be raised).
std::uint64_t raise_descriptor_limit();
// The soft limit in force, without changing it.
std::uint64_t descriptor_limit();

// The descriptors the process has open now (listed in /proc/self/fd); 0
// when they cannot be listed.
std::uint64_t open_descriptors();

// The connections a process with `soft_limit` descriptors can hold besides
// the `held` ones it has open for other things (logs, databases, day
// files, the listener) and a reserve for what it opens for a while (outgoing
// requests, child processes, a query's day files): at most
// `max_connections`, and at least one.
std::size_t connection_cap(std::size_t max_connections, std::uint64_t soft_limit, std::uint64_t held = 0);

// One descriptor held in reserve, so that a listener out of descriptors can
// still accept a waiting connection and close it instead of leaving the
// client in the listen queue. Owner's strand only.
class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // Frees the reserve, accepts one connection from the listening socket
  // `listen_fd` and closes it, then takes the reserve again.
  void shed_one(int listen_fd);

 private:
  int fd_;
};

}  // namespace vexa::server::net
