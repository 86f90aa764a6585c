#include "vexa-server/src/net/host_allowlist.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/error_body.hpp"

namespace vexa::server::net {

namespace {

std::string name_key(std::string_view name) {
  std::string key = core::ascii_lower(core::trim_unicode(name));
  if (key.ends_with('.')) key.pop_back();
  return key;
}

// RFC 3986 allows an empty port ("host:").
bool is_port(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ip_literal(const std::string& text, int family) {
  std::array<unsigned char, 16> bytes{};
  return ::inet_pton(family, text.c_str(), bytes.data()) == 1;
}

}  // namespace

HostAllowlist::HostAllowlist(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    auto key = name_key(name);
    if (!key.empty()) names_.insert(std::move(key));
  }
}

bool HostAllowlist::allows(std::string_view host) const {
  const auto text = core::ascii_lower(core::trim_unicode(host));
  if (text.empty()) return true;
  std::string_view name = text;
  if (name.starts_with('[')) {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = name.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    return is_ip_literal(std::string(name.substr(1, close - 1)), AF_INET6);
  }
  const auto colon = name.find(':');
  if (colon != std::string_view::npos) {
    if (!is_port(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  const auto key = name_key(name);
  if (key.empty()) return false;
  if (key == "localhost" || is_ip_literal(key, AF_INET)) return true;
  return names_.contains(key);
}

std::vector<std::string> machine_host_names() {
  std::vector<std::string> names;
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0 || buf[0] == '\0') return names;
  const std::string host(buf.data());
  names.push_back(host);
  if (const auto dot = host.find('.'); dot != std::string::npos) names.push_back(host.substr(0, dot));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
    if (found->ai_canonname && *found->ai_canonname) names.emplace_back(found->ai_canonname);
    ::freeaddrinfo(found);
  }
  return names;
}

Filter host_guard(std::shared_ptr<const HostAllowlist> allowlist) {
  return [allowlist = std::move(allowlist)](Request& req) -> std::optional<Response> {
    const auto host = req.headers.get("host");
    if (!host || allowlist->allows(*host)) return std::nullopt;
    return error_body(421, fmt::format("不允许的主机名：{}", core::to_utf8_lossy(*host)));
  };
}

}  // namespace vexa::server::net
