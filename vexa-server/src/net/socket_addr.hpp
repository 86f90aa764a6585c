#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::server::net {

// A numeric socket address: an IPv4 or IPv6 address and a port. Host names
// are never accepted.
struct SocketAddr {
  std::string ip;  // canonical text of the address, without brackets
  std::uint16_t port = 0;
  bool v6 = false;

  // Parses "1.2.3.4:8620" or "[::1]:8620".
  static std::optional<SocketAddr> parse(std::string_view text);
  static SocketAddr v4(std::string_view ip, std::uint16_t port);

  // Standard text form: "1.2.3.4:8620", "[::1]:8620".
  std::string to_string() const;

  bool operator==(const SocketAddr&) const = default;
};

}  // namespace vexa::server::net
