#pragma once

// Internal pieces of the URL parser (url.cpp): percent-encoding and hosts.

#include <expected>
#include <string>
#include <string_view>

#include "vexa-core/src/url.hpp"

namespace vexa::core::url_detail {

// The percent-encode sets of the URL rules, each a superset of the one before.
enum class EncodeSet {
  kC0Control,     // C0 controls and everything above "~"
  kFragment,      // + space " < > `
  kQuery,         // C0 + space " # < >
  kSpecialQuery,  // query + '
  kPath,          // query + ? ` { }
  kUserinfo,      // path + / : ; = @ [ \ ] ^ |
};

// Appends byte `c`, percent-encoded ("%XX", upper-case hex) when it is in `set`.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);

struct ParsedHost {
  UrlHostKind kind;
  std::string text;
};

// Parses the host part of an authority (brackets included for IPv6).
// `special`: domain rules (percent-decoding, lower case, IPv4); otherwise an
// opaque host. An empty input gives an empty host; the caller decides whether
// the scheme allows one.
std::expected<ParsedHost, UrlFailure> parse_host(std::string_view input, bool special);

}  // namespace vexa::core::url_detail
