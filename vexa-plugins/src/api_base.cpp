/*
 * Turns the listener's bound address into a URL that a program on the same machine can open, or
 * none as soon as a step fails.
 */
#include "vexa-plugins/src/api_base.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

namespace vexa::plugins::host {

namespace ip = boost::asio::ip;

std::optional<std::string> api_base(const BoundAddressSource& bound) {
  if (!bound) return std::nullopt;
  const std::optional<BoundAddress> addr = bound();
  if (!addr) return std::nullopt;
  boost::system::error_code ec;
  // With ec, text that is no IP address is reported and not thrown.
  const ip::address parsed = ip::make_address(addr->ip, ec);
  if (ec) return std::nullopt;
  std::string host;
  if (parsed.is_v4()) {
    host = parsed.is_unspecified() ? std::string("127.0.0.1") : parsed.to_string();
  } else {
    host = parsed.is_unspecified() ? std::string("[::1]") : fmt::format("[{}]", parsed.to_string());
  }
  return fmt::format("http://{}:{}/api", host, addr->port);
}

}  // namespace vexa::plugins::host
