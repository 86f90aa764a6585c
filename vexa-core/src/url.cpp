/*
 * Turns address text into a Url, resolves references against one, writes it back as text and hides
 * user information in free text. parse_url cleans the input, splits off the scheme and passes the
 * rest to parse_after_scheme, whose helpers consume a prefix and report its length so that the
 * next one starts there. The scheme must be set first: it decides whether a backslash is a slash,
 * which port is dropped and how hosts and queries are encoded. resolve_url copies parts of an
 * already serialised base and runs the same path and query helpers on the reference.
 */
#include "vexa-core/src/url.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/url_host.hpp"

namespace vexa::core {

namespace {

using url_detail::append_encoded;
using url_detail::EncodeSet;

// Doubles as the list of special schemes: Url::special() accepts whatever is found here, plus
// "file", which has no port. A new entry therefore changes how slashes, hosts and queries of that
// scheme are parsed, not just its port.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 5> kDefaultPorts = {
    {{"ftp", 21}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// The input as the parser sees it: valid UTF-8, no leading or trailing C0
// control or space, no tab or line break anywhere.
std::string clean_input(std::string_view input) {
  const std::string text = to_utf8_lossy(input);
  // Trimming comes before the inner removal. Both ends are then above 0x20, so dropping inner tabs
  // and line breaks exposes no new blanks. The bytes are compared as unsigned, since UTF-8 bytes
  // from 0x80 up would be negative where char is signed.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
  }
  return out;
}

// "scheme:" at the start; returns the lower-cased scheme and the length
// consumed, colon included.
std::optional<std::pair<std::string, std::size_t>> read_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  // "a/b:c" has no scheme because the slash comes before the colon, while "host:80" does read as
  // scheme "host".
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  return std::pair{ascii_lower(s.substr(0, i)), i + 1};
}

// The length of the text before the first path, query or fragment delimiter, or all of it when
// there is none. A backslash ends the authority of special schemes only.
std::size_t authority_length(std::string_view s, bool special) {
  std::size_t i = 0;
  while (i < s.size() && !is_slash(s[i], special) && s[i] != '?' && s[i] != '#') ++i;
  return i;
}

std::expected<void, UrlFailure> parse_port(std::string_view text, Url& url) {
  if (text.empty()) return {};
  std::uint32_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::unexpected(UrlFailure::kInvalidPort);
    // The cap lies above 65535 and far below the 32-bit limit, so a long digit string cannot wrap
    // round to a valid port: 99999999 ends as 70000 and is refused below. Leading zeros do no
    // harm, "0080" is 80.
    value = std::min<std::uint32_t>(value * 10 + (c - '0'), 70000);
  }
  if (value > 65535) return std::unexpected(UrlFailure::kInvalidPort);
  // A scheme without a default port compares unequal to any value, so its port is kept as written.
  if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
  return {};
}

// "user:password@host:port"; the user information runs to the last "@".
std::expected<void, UrlFailure> parse_authority(std::string_view a, bool special, Url& url) {
  if (const auto at = a.rfind('@'); at != std::string_view::npos) {
    const auto info = a.substr(0, at);
    const auto colon = info.find(':');
    // The first colon ends the user name; later ones belong to the password. "a@b:c:d@h" gives the
    // name "a%40b" and the password "c%3Ad".
    for (const char c : info.substr(0, colon)) append_encoded(url.username, c, EncodeSet::kUserinfo);
    if (colon != std::string_view::npos) {
      for (const char c : info.substr(colon + 1)) append_encoded(url.password, c, EncodeSet::kUserinfo);
    }
    a.remove_prefix(at + 1);
    if (a.empty()) return std::unexpected(UrlFailure::kMissingHost);
  }
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:80" the search stops at index 5,
  // not at 1.
  for (std::size_t i = 0; i < a.size() && colon == std::string_view::npos; ++i) {
    if (a[i] == '[') in_brackets = true;
    if (a[i] == ']') in_brackets = false;
    if (a[i] == ':' && !in_brackets) colon = i;
  }
  const auto host_text = a.substr(0, colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) {
    return std::unexpected(UrlFailure::kMissingHost);
  }
  auto host = url_detail::parse_host(host_text, special);
  if (!host) return std::unexpected(host.error());
  url.host_kind = host->kind;
  url.host = std::move(host->text);
  if (colon == std::string_view::npos) return {};
  return parse_port(a.substr(colon + 1), url);
}

// An escaped dot counts as a dot here and in is_double_dot, in either letter case, so "%2E%2e"
// climbs a level just as ".." does.
bool is_single_dot(std::string_view b) { return b == "." || iequals_ascii(b, "%2e"); }

bool is_double_dot(std::string_view b) {
  return b == ".." || iequals_ascii(b, ".%2e") || iequals_ascii(b, "%2e.") || iequals_ascii(b, "%2e%2e");
}

// Path segments from `s` up to "?" or "#", appended to `segments`: "."
// segments go, ".." removes the segment before it. Returns where it stopped.
std::size_t read_segments(std::string_view s, bool special, std::vector<std::string>& segments) {
  std::string buffer;
  std::size_t p = 0;
  for (;; ++p) {
    const bool end = p == s.size() || s[p] == '?' || s[p] == '#';
    if (!end && !is_slash(s[p], special)) {
      append_encoded(buffer, s[p], EncodeSet::kPath);
      continue;
    }
    if (is_double_dot(buffer)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment in last place leaves an empty segment behind, which keeps the trailing
      // slash: "a/b/.." ends as "a" and "", written "/a/".
      if (end) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (end) segments.emplace_back();
    } else {
      segments.push_back(std::move(buffer));
    }
    // The buffer may have been moved from, so it is put back into a known empty state before the
    // next segment.
    buffer.clear();
    if (end) return p;
  }
}

void write_path(const std::vector<std::string>& segments, Url& url) {
  url.path.clear();
  for (const auto& segment : segments) url.path += "/" + segment;
}

// The segments of a hierarchical path as parse_path() wrote it.
std::vector<std::string> split_path(std::string_view path) {
  // Reverses write_path, empty segments included: "/a/" gives "a" and "". Without that last one,
  // resolving "x" against "/a/" would lose "a".
  std::vector<std::string> segments;
  while (path.starts_with('/')) {
    path.remove_prefix(1);
    const auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash);
  }
  return segments;
}

// A hierarchical path from `s` up to "?" or "#"; returns where it stopped.
// A leading slash opens the path.
std::size_t parse_path(std::string_view s, bool special, Url& url) {
  std::size_t p = 0;
  if (p < s.size() && is_slash(s[p], special)) {
    ++p;
  } else if (!special && (p == s.size() || s[p] == '?' || s[p] == '#')) {
    return p;
  }
  std::vector<std::string> segments;
  p += read_segments(s.substr(p), special, segments);
  write_path(segments, url);
  return p;
}

// Slashes and dot segments mean nothing here, so "mailto:a/../b" keeps its path as written.
std::size_t parse_opaque_path(std::string_view s, Url& url) {
  std::size_t p = 0;
  for (; p < s.size() && s[p] != '?' && s[p] != '#'; ++p) append_encoded(url.path, s[p], EncodeSet::kC0Control);
  return p;
}

void parse_query_and_fragment(std::string_view s, bool special, Url& url) {
  if (!s.empty() && s[0] == '?') {
    const auto hash = s.find('#');
    std::string query;
    // `hash` counts from the "?", so the query has hash - 1 characters: in "?q#f" it is 2 and one
    // character is taken. A bare "?" sets an empty query, which href() writes back, unlike an
    // absent one.
    for (const char c : s.substr(1, hash == std::string_view::npos ? hash : hash - 1)) {
      append_encoded(query, c, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
    }
    url.query = std::move(query);
    s.remove_prefix(hash == std::string_view::npos ? s.size() : hash);
  }
  if (!s.empty() && s[0] == '#') {
    std::string fragment;
    for (const char c : s.substr(1)) append_encoded(fragment, c, EncodeSet::kFragment);
    url.fragment = std::move(fragment);
  }
}

// "file:" URLs always have a host, often the empty one; "localhost" counts
// as empty.
std::expected<std::size_t, UrlFailure> parse_file_start(std::string_view rest, Url& url) {
  url.host_kind = UrlHostKind::kEmpty;
  // Without two slashes there is no host text and the whole rest is path: "file:/etc" and
  // "file:etc" both end with the path "/etc".
  if (rest.size() < 2 || !is_slash(rest[0], true) || !is_slash(rest[1], true)) return 0;
  const auto length = authority_length(rest.substr(2), true);
  // The text goes to parse_host whole, without parse_authority, so a file URL with a port or user
  // information fails.
  auto host = url_detail::parse_host(rest.substr(2, length), true);
  if (!host) return std::unexpected(host.error());
  if (host->text != "localhost") {
    url.host_kind = host->kind;
    url.host = std::move(host->text);
  }
  return 2 + length;
}

// Everything after "scheme:"; returns where the path begins.
std::expected<std::size_t, UrlFailure> parse_start(std::string_view rest, Url& url) {
  if (url.scheme == "file") return parse_file_start(rest, url);
  const bool special = url.special();
  std::size_t p = 0;
  if (special) {
    while (p < rest.size() && is_slash(rest[p], true)) ++p;
  } else if (rest.starts_with("//")) {
    p = 2;
  } else {
    return 0;
  }
  const auto length = authority_length(rest.substr(p), special);
  auto done = parse_authority(rest.substr(p, length), special, url);
  if (!done) return std::unexpected(done.error());
  return p + length;
}

// Everything after "scheme:" into `url`, whose scheme is set.
std::expected<void, UrlFailure> parse_after_scheme(std::string_view rest, Url& url) {
  const auto path_start = parse_start(rest, url);
  if (!path_start) return std::unexpected(path_start.error());
  const auto tail = rest.substr(*path_start);
  const bool special = url.special();
  // "mailto:x" has neither a host nor a leading slash, so its path is opaque. A file URL has at
  // least the empty host, so "file:x" is still hierarchical.
  const bool hierarchical = url.has_host() || (!tail.empty() && tail[0] == '/');
  const auto end = hierarchical ? parse_path(tail, special, url) : parse_opaque_path(tail, url);
  parse_query_and_fragment(tail.substr(end), special, url);
  return {};
}

}  // namespace

bool Url::special() const { return scheme == "file" || default_port(scheme).has_value(); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& [name, port] : kDefaultPorts) {
    if (name == scheme) return port;
  }
  return std::nullopt;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (has_credentials()) out += username + (password.empty() ? "" : ":" + password) + "@";
    out += host;
    // Appended piece by piece: `":" + std::to_string(...)` draws a false
    // -Wrestrict from g++ 12 at -O3.
    if (port) out.append(":").append(std::to_string(*port));
  } else if (path.starts_with("//")) {
    // "x:/.//p" parses to the path "//p" without a host; written bare, it would be read back with
    // "p" as its host.
    out += "/.";  // keeps the path from reading as an authority
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, UrlFailure> parse_url(std::string_view input) {
  const std::string text = clean_input(input);
  auto scheme = read_scheme(text);
  if (!scheme) return std::unexpected(UrlFailure::kNoScheme);
  Url url;
  url.scheme = std::move(scheme->first);
  auto done = parse_after_scheme(std::string_view(text).substr(scheme->second), url);
  if (!done) return std::unexpected(done.error());
  return url;
}

std::expected<Url, UrlFailure> resolve_url(const Url& base, std::string_view reference) {
  const std::string text = clean_input(reference);
  std::string_view rest = text;
  if (const auto scheme = read_scheme(text)) {
    // Only a special scheme equal to the base's leaves the rest relative
    // ("http:x" against an http base); any other makes the reference absolute.
    if (scheme->first != base.scheme || !base.special()) return parse_url(text);
    rest.remove_prefix(scheme->second);
  }
  // The same distinction as in parse_after_scheme, recovered from the parsed base.
  const bool opaque = !base.has_host() && !base.path.starts_with('/');
  if (opaque && !rest.starts_with('#')) return std::unexpected(UrlFailure::kNoScheme);
  Url url;
  url.scheme = base.scheme;
  const bool special = base.special();
  if (rest.size() >= 2 && is_slash(rest[0], special) && is_slash(rest[1], special)) {
    auto done = parse_after_scheme(rest, url);
    if (!done) return std::unexpected(done.error());
    return url;
  }
  url.username = base.username;
  url.password = base.password;
  url.host_kind = base.host_kind;
  url.host = base.host;
  url.port = base.port;
  if (!rest.empty() && is_slash(rest[0], special)) {
    parse_query_and_fragment(rest.substr(parse_path(rest, special, url)), special, url);
    return url;
  }
  url.path = base.path;
  url.query = base.query;
  if (!rest.empty() && rest[0] != '?' && rest[0] != '#') {
    // The base's path and query were copied first and are replaced as needed. A reference with a
    // path drops the old query, and "?q" overwrites it below. The fragment is not copied at all.
    url.query.reset();
    auto segments = split_path(base.path);
    // The last segment goes before the reference is read: with "/a/b" and "../x", "b" goes here,
    // ".." then removes "a", and the result is "/x".
    if (!segments.empty()) segments.pop_back();
    const auto end = read_segments(rest, special, segments);
    write_path(segments, url);
    rest.remove_prefix(end);
  }
  parse_query_and_fragment(rest, special, url);
  return url;
}

namespace {

// Where the authority of a URL quoted inside a message ends: at the URL's own
// delimiters, at white space, at quotes and brackets, and at the full-width
// punctuation that Chinese messages put around an address.
std::size_t quoted_authority_end(std::string_view text, std::size_t p) {
  static constexpr std::array<std::string_view, 6> kWide = {"）", "，", "。", "」", "：", "\u3000"};
  for (; p < text.size(); ++p) {
    const auto c = static_cast<unsigned char>(text[p]);
    // "@", ":" and square brackets are not in this list, so user information and bracketed IPv6
    // hosts stay inside the authority.
    if (c <= 0x20 || c == 0x7F || std::string_view("/\\?#<>\"'`()").find(text[p]) != std::string_view::npos) return p;
    for (const auto wide : kWide) {
      if (text.substr(p).starts_with(wide)) return p;
    }
  }
  return p;
}

// Exactly four decimal parts of 0 to 255, without leading zeros.
std::optional<std::array<unsigned, 4>> dotted_quad(std::string_view s) {
  std::array<unsigned, 4> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto dot = s.find('.');
    const auto part = s.substr(0, dot);
    // The first three parts must be followed by a dot and the fourth must not: "127.1" fails at
    // its second part, "127.0.0.1.example.org" at its fourth.
    if ((dot == std::string_view::npos) != (i + 1 == parts.size())) return std::nullopt;
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (const char c : part) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    parts[i] = value;
    s.remove_prefix(dot == std::string_view::npos ? s.size() : dot + 1);
  }
  return parts;
}

}  // namespace

bool is_loopback_host_name(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  const auto quad = dotted_quad(host);
  return quad && (*quad)[0] == 127;
}

std::string redact_url_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    const auto start = sep + 3;
    const auto end = quoted_authority_end(text, start);
    const auto at = text.substr(start, end - start).rfind('@');
    out.append(text.substr(pos, start - pos));
    pos = start;
    if (at != std::string_view::npos) {
      out += "***";
      pos = start + at;
    }
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace vexa::core
