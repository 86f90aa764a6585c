#include "vexa-core/src/hhmm.hpp"

#include <charconv>

#include "vexa-core/src/text.hpp"

namespace vexa::core {

namespace {

std::optional<unsigned> read_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<unsigned> parse_hhmm(std::string_view text) {
  text = trim_unicode(text);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = read_part(text.substr(0, colon));
  const auto minute = read_part(text.substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return *hour * 60 + *minute;
}

}  // namespace vexa::core
