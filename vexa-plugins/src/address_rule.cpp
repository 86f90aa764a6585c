/*
 * Decides whether the registry may fetch from an address. check_url parses the trimmed text,
 * refuses step by step, and for plain http passes the host to the check for its kind. Those checks
 * compare the host's text as the parser wrote it and look up no name, so a domain is judged by its
 * spelling alone.
 */
#include "vexa-plugins/src/address_rule.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::plugins::registry {

namespace {

// The leading dot makes a suffix match whole labels: "nas.lan" ends in ".lan", "shop.mylan" does
// not.
constexpr std::array<std::string_view, 6> kLocalSuffixes = {".local",    ".lan",  ".internal",
                                                            ".intranet", ".corp", ".home.arpa"};

bool local_domain(std::string_view host) {
  if (host == "localhost" || host.find('.') == std::string_view::npos) return true;
  for (const auto suffix : kLocalSuffixes) {
    // The comparison is exact, so it relies on the parser having put the host in lower case.
    if (host.ends_with(suffix)) return true;
  }
  return false;
}

// `host` is dotted decimal, as the URL parser writes an IPv4 address.
bool private_ipv4(std::string_view host) {
  std::array<unsigned, 4> part{};
  const char* p = host.data();
  const char* end = host.data() + host.size();
  for (std::size_t i = 0; i < part.size(); ++i) {
    const auto [next, ec] = std::from_chars(p, end, part[i]);
    if (ec != std::errc()) return false;
    // Steps over the dot, except after the last number, where next is already the end and one more
    // step would leave the buffer.
    p = next + (next != end ? 1 : 0);
  }
  const unsigned a = part[0];
  const unsigned b = part[1];
  return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

// `host` is bracketed and compressed, as the URL parser writes an IPv6
// address: its first piece is written out unless it is zero.
bool private_ipv6(std::string_view host) {
  if (host == "[::1]") return true;
  // "[fd12:3::1]" loses its brackets and gives the first piece "fd12".
  const std::string_view inner = host.substr(1, host.size() - 2);
  const std::string_view first = inner.substr(0, inner.find(':'));
  std::uint32_t piece = 0;
  const auto [next, ec] = std::from_chars(first.data(), first.data() + first.size(), piece, 16);
  // The mask keeps the top seven bits, the /7 of fc00::/7: 0xfd12 gives 0xfc00 and passes, 0xfe80
  // gives 0xfe00 and fails. A host that starts with "::" has an empty first piece, which
  // from_chars reports as an error, so it counts as public.
  return ec == std::errc() && next == first.data() + first.size() && (piece & 0xfe00) == 0xfc00;
}

bool local_or_private(const core::Url& url) {
  switch (url.host_kind) {
    case core::UrlHostKind::kDomain: return local_domain(url.host);
    case core::UrlHostKind::kIpv4: return private_ipv4(url.host);
    case core::UrlHostKind::kIpv6: return private_ipv6(url.host);
    default: return false;
  }
}

core::Error refusal(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

}  // namespace

core::Result<CheckedUrl> check_url(std::string_view text) {
  auto url = core::parse_url(core::trim_unicode(text));
  if (!url) return core::fail(refusal(fmt::format("地址写得不对：{}", core::redact_url_credentials(text))));
  // Comes before the scheme is looked at, so https with credentials is refused too, and the
  // message quotes nothing of the address.
  if (url->has_credentials()) return core::fail(refusal("地址里不能带账号密码"));
  if (!url->has_host() || url->host_kind == core::UrlHostKind::kEmpty) {
    return core::fail(refusal(fmt::format("地址里缺主机名：{}", core::redact_url_credentials(text))));
  }
  if (url->scheme == "https") return CheckedUrl{std::move(*url), false};
  // Tested before the host's locality, so another scheme is refused even for a local host.
  if (url->scheme != "http")
    return core::fail(refusal(fmt::format("只支持 https（内网可 http），不支持 {}://", url->scheme)));
  if (!local_or_private(*url)) {
    return core::fail(refusal("公网地址必须用 https；只有本机或内网地址（如 192.168.x.x、10.x.x.x）才允许 http"));
  }
  return CheckedUrl{std::move(*url), true};
}

}  // namespace vexa::plugins::registry
