#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::net {

// The names a request may give in `Host`: an IP literal (IPv4 dotted, IPv6
// in brackets), "localhost", and a fixed set of names (this machine's host
// names and the names the user allows), each with or without a port. A page
// of another site whose name merely resolves to this server (DNS rebinding)
// sends its own name and is refused. Immutable; any thread.
class HostAllowlist {
 public:
  // `names` are compared without letter case and without a trailing dot.
  explicit HostAllowlist(const std::vector<std::string>& names);

  // True for an allowed `Host` value; an absent or empty value is allowed
  // (it names no other site).
  bool allows(std::string_view host) const;

 private:
  std::set<std::string, std::less<>> names_;
};

// This machine's host name, short and fully qualified (as the resolver
// gives it); empty entries are left out. May block on the resolver.
std::vector<std::string> machine_host_names();

// The filter that answers a request whose `Host` the list does not allow
// with 421 "不允许的主机名：{}" (JSON error body), before any route or upgrade.
Filter host_guard(std::shared_ptr<const HostAllowlist> allowlist);

}  // namespace vexa::server::net
