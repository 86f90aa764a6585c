#include "vexa-server/src/api/query.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

template <typename I>
QueryReader::Read<I> parse_integer(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(refuse_query("cannot parse integer from empty string"));
  I out{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(refuse_query("number too large to fit in target type"));
  }
  if (ec != std::errc() || end != digits.data() + digits.size() || (digits.front() == '-' && text->front() == '+')) {
    return std::unexpected(refuse_query("invalid digit found in string"));
  }
  return out;
}

}  // namespace

QueryReader::QueryReader(const Request& req) : QueryReader(std::string_view(req.query)) {}

QueryReader::QueryReader(std::string_view query) : pairs_(query_pairs(query)) {}

std::expected<std::optional<std::string_view>, Response> QueryReader::value(std::string_view key) const {
  std::optional<std::string_view> found;
  for (const auto& [k, v] : pairs_) {
    if (k != key) continue;
    if (found) return std::unexpected(refuse_query(fmt::format("duplicate field `{}`", key)));
    found = v;
  }
  if (found && !core::is_valid_utf8(*found)) {
    return std::unexpected(refuse_query(fmt::format("invalid UTF-8 in field `{}`", key)));
  }
  return found;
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
  return std::unexpected(refuse_query("provided string was not `true` or `false`"));
}

QueryReader::Read<std::uint8_t> QueryReader::u8(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(std::move(v.error()));
  return parse_integer<std::uint8_t>(*v);
}

QueryReader::Read<std::uint32_t> QueryReader::u32(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(std::move(v.error()));
  return parse_integer<std::uint32_t>(*v);
}

QueryReader::Read<std::uint64_t> QueryReader::u64(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(std::move(v.error()));
  return parse_integer<std::uint64_t>(*v);
}

QueryReader::Read<std::int64_t> QueryReader::i64(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(std::move(v.error()));
  return parse_integer<std::int64_t>(*v);
}

QueryReader::Read<double> QueryReader::number(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  const std::string_view text = **v;
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) {
    return std::unexpected(refuse_query("invalid float literal"));
  }
  return out;
}

}  // namespace vexa::server::api
