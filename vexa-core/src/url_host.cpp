/*
 * Parses the host part of a URL into its serialised form and supplies the percent-encoding used
 * for the other parts. parse_host picks the branch: brackets mean IPv6, a non-special scheme gets
 * an opaque host, and anything else is decoded and lower-cased, then taken as IPv4 when its last
 * label is a number, else as a domain. Addresses go through their numeric value, so different
 * spellings of one address give the same text.
 */
#include "vexa-core/src/url_host.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::core::url_detail {

namespace {

bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and bytes beyond ASCII are encoded in every set. "%" is in none, so escapes
  // already present pass through and are not encoded twice.
  if (c < 0x20 || c > 0x7E) return true;
  const auto has = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::kC0Control: return false;
    case EncodeSet::kFragment: return has(" \"<>`");
    case EncodeSet::kQuery: return has(" \"#<>");
    case EncodeSet::kSpecialQuery: return has(" \"#<>'");
    case EncodeSet::kPath: return has(" \"#<>?`{}");
    case EncodeSet::kUserinfo: return has(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_hex accepts. Setting bit 0x20 lower-cases a letter, so "F" and "f"
// both give 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool is_forbidden_host_char(unsigned char c) {
  // NUL is tested apart because a string_view built from a literal ends at the first NUL and
  // cannot list it.
  return c == 0 || std::string_view("\t\n\r #/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept as it is; in a domain is_forbidden_domain_char
    // then refuses it.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    // At least one part is returned, an empty one for empty input, so callers may use back()
    // unchecked. "a..b" gives an empty middle part.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal after a leading "0", hex after
// "0x". Values beyond 2^32 saturate, which every caller refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : s) {
    const bool ok = radix == 16 ? is_hex(c) : (c >= '0' && c < '0' + radix);
    if (!ok) return std::nullopt;
    // The cap keeps the next step, at most 2^40 * 16 + 15, within 64 bits however long the text
    // is. A bare "0x" has no digits left and counts as 0.
    value = std::min<std::uint64_t>(value * radix + hex_value(c), std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is ignored, so "1.2.3.4." still counts as ending in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<ParsedHost, UrlFailure> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlFailure::kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(UrlFailure::kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlFailure::kInvalidIpv4);
  }
  // The last number fills all the bytes the others leave: with two parts it may be up to 2^24 - 1,
  // with four up to 255. "127.1" is 127 * 2^24 + 1, hence 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return std::unexpected(UrlFailure::kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return ParsedHost{UrlHostKind::kIpv4, fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                                                    (address >> 8) & 0xFF, address & 0xFF)};
}

using Ipv6 = std::array<std::uint16_t, 8>;

// The dotted IPv4 tail of an IPv6 address, written into two pieces.
bool parse_ipv6_tail(std::string_view s, std::size_t& p, Ipv6& address, std::size_t& piece) {
  // The tail takes two of the eight pieces, so it can start at piece 6 at the latest.
  if (piece > 6) return false;
  int numbers_seen = 0;
  while (p < s.size()) {
    if (numbers_seen > 0) {
      if (s[p] != '.' || numbers_seen >= 4) return false;
      ++p;
    }
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
    int value = -1;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      const int digit = s[p] - '0';
      if (value == 0) return false;  // no leading zeros
      value = value < 0 ? digit : value * 10 + digit;
      if (value > 255) return false;
      ++p;
    }
    // Two numbers share a piece, the first in the high byte: "1.2" becomes 0x0102. The piece index
    // moves on after the second and the fourth.
    address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

std::optional<Ipv6> parse_ipv6(std::string_view s) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  if (p < s.size() && s[p] == ':') {
    if (s.size() < 2 || s[1] != ':') return std::nullopt;
    p = 2;
    // `compress` is the index just after the one zero piece that "::" stands for at least; the
    // rest of the gap is opened at the end.
    compress = ++piece;
  }
  while (p < s.size()) {
    if (piece == 8) return std::nullopt;
    if (s[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < s.size() && is_hex(s[p])) {
      value = value * 16 + hex_value(s[p]);
      ++p;
      ++length;
    }
    if (p < s.size() && s[p] == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (!parse_ipv6_tail(s, p, address, piece)) return std::nullopt;
      break;
    }
    if (p < s.size() && s[p] == ':') {
      // A single colon may not end the address: "1:" is refused, while "1::" goes on to the
      // compression branch.
      if (++p == s.size()) return std::nullopt;
    } else if (p < s.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // The pieces read after "::" move to the end, and zeros take their place. For "::1" `compress`
    // is 1 and `piece` 2, so one swap brings the 1 from index 1 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Compressed form: the first longest run of two or more zero pieces is "::".
std::string serialize_ipv6(const Ipv6& a) {
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below lets
  // the first of equally long runs win.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i >= *compress && i < *compress + best) {
      // Past the start, the piece before the run has already written one colon, so a single one
      // completes "::".
      if (i == *compress) out += i == 0 ? "::" : ":";
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::expected<ParsedHost, UrlFailure> parse_opaque_host(std::string_view input) {
  std::string out;
  for (const char c : input) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '%' && is_forbidden_host_char(u)) return std::unexpected(UrlFailure::kInvalidHost);
    append_encoded(out, u, EncodeSet::kC0Control);
  }
  return ParsedHost{out.empty() ? UrlHostKind::kEmpty : UrlHostKind::kOpaque, out};
}

}  // namespace

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_set(c, set)) {
    out += fmt::format("%{:02X}", c);
  } else {
    out += static_cast<char>(c);
  }
}

std::expected<ParsedHost, UrlFailure> parse_host(std::string_view input, bool special) {
  // Brackets are checked before the scheme matters, so IPv6 hosts are parsed alike for special and
  // other schemes.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(UrlFailure::kInvalidIpv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(UrlFailure::kInvalidIpv6);
    return ParsedHost{UrlHostKind::kIpv6, serialize_ipv6(*address)};
  }
  if (!special) return parse_opaque_host(input);
  if (input.empty()) return ParsedHost{UrlHostKind::kEmpty, ""};
  // Decoding comes before the character checks, so an escaped delimiter such as "%2F" is refused
  // like a plain "/".
  const std::string domain = ascii_lower(percent_decode(input));
  for (const char c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u > 0x7F) return std::unexpected(UrlFailure::kUnsupportedHost);
    if (is_forbidden_domain_char(u)) return std::unexpected(UrlFailure::kInvalidHost);
  }
  if (domain.empty()) return std::unexpected(UrlFailure::kInvalidHost);
  // Once the last label is a number the host can no longer be a domain: "foo.0x" fails with
  // kInvalidIpv4.
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return ParsedHost{UrlHostKind::kDomain, domain};
}

}  // namespace vexa::core::url_detail
