#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/url.hpp"

// The rule for every address the registry fetches from: index files, their
// signatures, packages, icons, and each redirect on the way. Pure; any thread.
namespace vexa::plugins::registry {

// An address the rule admitted, parsed and normalised (scheme and host in
// lower case, default port dropped, path normalised).
struct CheckedUrl {
  core::Url url;
  bool insecure = false;  // plain http, admitted because the host is local or private

  // The normalised text: what callers store and fetch, not the text given.
  std::string text() const { return url.href(); }
};

// Admits https to any host, and plain http only to a host of this machine or
// the local network: "localhost", a name without a dot, a name ending in
// ".local", ".lan", ".internal", ".intranet", ".corp" or ".home.arpa"; IPv4 in
// 10/8, 127/8, 169.254/16, 172.16/12 or 192.168/16; IPv6 ::1 or in fc00::/7.
// Ports are not restricted. The text is trimmed of white space first. A
// refusal is an error of kind kInvalid whose message says why, checked in
// this order: "地址写得不对：{}" (the text as given, user information
// hidden), "地址里不能带账号密码", "地址里缺主机名：{}", the public-network
// text for http, "只支持 https（内网可 http），不支持 {}://" for any other
// scheme.
core::Result<CheckedUrl> check_url(std::string_view text);

}  // namespace vexa::plugins::registry
