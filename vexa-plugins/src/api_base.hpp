#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The local REST address that plug-in programs are told (VEXA_API_BASE),
// made from the address the server's listener is bound to.
namespace vexa::plugins::host {

// A bound listener address: an IP address in its text form (an IPv6 one
// without brackets) and a port.
struct BoundAddress {
  std::string ip;
  std::uint16_t port = 0;
};

// Reads the server's bound address at the time of the call; none while the
// listener has not recorded one. The server makes it over its own record of
// the address; it may be called from any thread.
using BoundAddressSource = std::function<std::optional<BoundAddress>()>;

// "http://{host}:{port}/api": 0.0.0.0 as 127.0.0.1, :: as [::1], another
// IPv6 address in brackets. None when the source knows no address (or gives
// one that is no IP address) and when there is no source.
std::optional<std::string> api_base(const BoundAddressSource& bound);

}  // namespace vexa::plugins::host
