#include "vexa-server/src/api/query.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

// `text` is the decoded value; `plus_first` says that its first character
// was a bare '+' before decoding: the sign, which decoding made a blank.
template <typename I>
QueryReader::Read<I> parse_integer(std::string_view text, bool plus_first) {
  std::string_view digits = text;
  const bool plus = plus_first || digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(net::refuse_query("cannot parse integer from empty string"));
  I out{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(net::refuse_query("number too large to fit in target type"));
  }
  if (ec != std::errc() || end != digits.data() + digits.size() || (digits.front() == '-' && plus)) {
    return std::unexpected(net::refuse_query("invalid digit found in string"));
  }
  return out;
}

}  // namespace

QueryReader::QueryReader(const net::Request& req) : QueryReader(std::string_view(req.query)) {}

QueryReader::QueryReader(std::string_view query) : pairs_(net::query_pairs_marked(query)) {}

std::expected<const net::QueryPair*, net::Response> QueryReader::pair(std::string_view key) const {
  const net::QueryPair* found = nullptr;
  for (const net::QueryPair& p : pairs_) {
    if (p.key != key) continue;
    if (found) return std::unexpected(net::refuse_query(fmt::format("duplicate field `{}`", key)));
    found = &p;
  }
  if (found && !core::is_valid_utf8(found->value)) {
    return std::unexpected(net::refuse_query(fmt::format("invalid UTF-8 in field `{}`", key)));
  }
  return found;
}

std::expected<std::optional<std::string_view>, net::Response> QueryReader::value(std::string_view key) const {
  auto p = pair(key);
  if (!p) return std::unexpected(std::move(p.error()));
  if (*p == nullptr) return std::nullopt;
  return std::string_view((*p)->value);
}

template <typename I>
QueryReader::Read<I> QueryReader::integer(std::string_view key) const {
  auto p = pair(key);
  if (!p) return std::unexpected(std::move(p.error()));
  if (*p == nullptr) return std::nullopt;
  return parse_integer<I>((*p)->value, (*p)->raw_plus_first);
}

QueryReader::Read<std::string> QueryReader::text(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  return std::string(**v);
}

QueryReader::Read<bool> QueryReader::flag(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  if (**v == "true") return true;
  if (**v == "false") return false;
  return std::unexpected(net::refuse_query("provided string was not `true` or `false`"));
}

QueryReader::Read<std::uint8_t> QueryReader::u8(std::string_view key) const { return integer<std::uint8_t>(key); }

QueryReader::Read<std::uint32_t> QueryReader::u32(std::string_view key) const { return integer<std::uint32_t>(key); }

QueryReader::Read<std::uint64_t> QueryReader::u64(std::string_view key) const { return integer<std::uint64_t>(key); }

QueryReader::Read<std::int64_t> QueryReader::i64(std::string_view key) const { return integer<std::int64_t>(key); }

QueryReader::Read<double> QueryReader::number(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  const std::string_view text = **v;
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) {
    return std::unexpected(net::refuse_query("invalid float literal"));
  }
  return out;
}

}  // namespace vexa::server::api
