#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::core {

// The one URL module of the system: absolute URLs parsed and serialised the
// way browsers do (the WHATWG URL rules), for the addresses users type in
// (gateways, model endpoints, peers, registries).
//
// Covered: any scheme; the special schemes http, https, ws, wss and ftp with
// their authority rules (backslash as slash, default ports dropped, domains
// lower-cased, IPv4 in all number forms, bracketed IPv6 compressed, dot
// segments removed, percent-encoding of user info, path, query and fragment);
// "file" URLs without drive-letter quirks; other schemes with an opaque host
// or an opaque path; references resolved against a base URL. Not covered:
// internationalised domain names (a host with a character beyond ASCII is
// refused).

enum class UrlHostKind {
  kNone,    // no host at all ("mailto:x")
  kEmpty,   // an empty host ("file:///etc")
  kDomain,  // a lower-cased ASCII domain
  kIpv4,    // dotted decimal
  kIpv6,    // compressed, in brackets
  kOpaque,  // the host of a non-special scheme, percent-encoded, case kept
};

// Why a text is not an absolute URL.
enum class UrlFailure {
  kNoScheme,         // no "scheme:" at the start
  kMissingHost,      // a special URL without host, or "user@" without host
  kInvalidHost,      // a forbidden character in the host
  kInvalidIpv4,      // a host ending in a number that is no IPv4 address
  kInvalidIpv6,      // a bracketed host that is no IPv6 address
  kInvalidPort,      // a port with other characters than digits, or above 65535
  kUnsupportedHost,  // a domain with characters beyond ASCII
};

// One parsed URL. Every text member is already in its serialised form.
struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded; empty when none
  std::string password;  // percent-encoded; empty when none
  UrlHostKind host_kind = UrlHostKind::kNone;
  std::string host;                     // as serialised: "example.com", "10.0.0.1", "[::1]"
  std::optional<std::uint16_t> port;    // absent when none or the scheme's default
  std::string path;                     // "/a/b" (never empty for a special scheme) or an opaque path
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool has_host() const { return host_kind != UrlHostKind::kNone; }
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // True for http, https, ws, wss, ftp and file.
  bool special() const;
  // The whole URL in its one serialised form.
  std::string href() const;
};

// Parses `input` as an absolute URL (no base). Leading and trailing C0
// controls and spaces are ignored, tabs and line breaks anywhere are removed,
// invalid UTF-8 counts as U+FFFD. Pure; any thread.
std::expected<Url, UrlFailure> parse_url(std::string_view input);

// Resolves `reference` against the absolute URL `base` the way a browser
// resolves a link: a reference with a scheme of its own stands alone (a
// special scheme equal to the base's is still read relative to it, as
// "http:x"); "//host/x" takes only the base's scheme, "/x" its authority too,
// "x" or "../x" replaces the base path's last segment, "?q" keeps the path,
// "#f" keeps the query as well, and "" gives the base without its fragment.
// Input is cleaned as by parse_url. A base with an opaque path ("mailto:x")
// admits only "#f"; anything else fails with kNoScheme. Pure; any thread.
std::expected<Url, UrlFailure> resolve_url(const Url& base, std::string_view reference);

// The default port of a special scheme ("http" 80, "https" 443, ...).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// `text` with the user information of every URL in it ("scheme://user:pw@")
// replaced by "***", for showing and logging addresses and messages that quote
// them. Works on any text, also on an address that does not parse; the rest
// of the text is unchanged.
std::string redact_url_credentials(std::string_view text);

// True when `host`, a host name without port as a parsed URL gives it, names
// this machine by itself: "localhost", "[::1]" (also written "::1"), or a
// dotted IPv4 address (four decimal parts without leading zeros) inside
// 127.0.0.0/8. Letters are compared as given: callers pass the lower-cased
// form. A name that merely begins with "127." ("127.0.0.1.example.org") is not
// loopback, nor is "127". Pure; any thread.
bool is_loopback_host_name(std::string_view host);

}  // namespace vexa::core
