// The tolerant conversions of gateway answers: qualities, values, times and
// texts under whichever key spelling is present.
#include <charconv>
#include <cmath>
#include <limits>

#include "vexa-collect/src/zentra.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::collect::zentra {
namespace {

namespace json = core::json;
using model::Quality;

// Converting a double outside the target range is undefined behaviour, so the limits are tested
// before the cast. The upper literal rounds to 2^63 as a double, hence >= and not >.
std::int64_t saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);  // toward zero
}

// The numeric codes of the gateway; numbers, floats and digit strings all end up here, so a new
// code needs adding only in this switch, and above 3 also in the unsigned test of parse_quality().
Quality quality_of_code(std::int64_t code) {
  switch (code) {
    case -1: return Quality::kNotInited;
    case 0: return Quality::kGood;
    case 1: return Quality::kNotExist;
    case 2: return Quality::kNotFormat;
    case 3: return Quality::kDeviceDisconnect;
    default: return Quality::kBad;
  }
}

// An optional sign and decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> whole_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (s.front() == '-' && s.size() == 1) return std::nullopt;
  return v;
}

Quality quality_of_word(std::string_view raw) {
  const std::string_view t = core::trim_unicode(raw);
  if (t.empty()) return Quality::kGood;
  if (auto n = whole_decimal(t)) return quality_of_code(*n);
  const std::string w = core::ascii_lower(t);
  if (w == "ok" || w == "good") return Quality::kGood;
  if (w == "uncertain") return Quality::kUncertain;
  if (w == "notexist" || w == "not_exist") return Quality::kNotExist;
  if (w == "notinited" || w == "not_inited") return Quality::kNotInited;
  if (w == "notformat" || w == "not_format" || w == "bad_format") return Quality::kNotFormat;
  if (w == "offline" || w == "disconnected" || w == "devicedisconnect" || w == "device_disconnect") {
    return Quality::kDeviceDisconnect;
  }
  return Quality::kBad;
}

// Sign, digits with optional point and fraction, optional exponent; "inf"
// and "nan" parse too (as not finite), hexadecimal forms do not.
std::optional<double> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    // from_chars takes no leading plus, so it is removed here; a second sign after it, as in
    // "+-5", is refused.
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  // The whole text must be used up, so "12 mm" is no number and parse_point_value() keeps it as
  // text.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  if (ec != std::errc()) return std::nullopt;
  return d;
}

std::optional<std::string> epoch_time_text(double n) {
  if (!std::isfinite(n) || n <= 0) return std::nullopt;
  // Values above 1e12 are taken as milliseconds, others as seconds: 1700000000 becomes 1.7e12 ms,
  // and 1700000000000 stays as it is. Seconds reach at most 1e15 ms, so the limit below can only
  // stop inputs already in milliseconds.
  const double ms = n > 1e12 ? n : n * 1000.0;
  if (ms >= 9.0e15) return std::nullopt;  // beyond any calendar the formatter handles
  const auto t = core::from_unix_ms(static_cast<std::int64_t>(ms));
  std::string text = core::format_local(t, "%H:%M:%S");
  if (text.empty()) return std::nullopt;
  return text;
}

// The time of day of "date time" and ISO 8601 texts; the text itself otherwise.
std::string time_of_day(std::string_view t) {
  // Cutting at the last space or T leaves the clock part: a text ending in "T08:30:15.250Z" gives
  // "08:30:15". The fraction and zone are dropped without converting to local time.
  const std::size_t cut = t.find_last_of(" T");
  const std::string_view part = cut == std::string_view::npos ? t : t.substr(cut + 1);
  const std::string_view head = part.substr(0, 8);
  if (head.size() == 8 && head[2] == ':' && head[5] == ':') return std::string(head);
  return std::string(t);
}

}  // namespace

Quality parse_quality(const json::Value* quality) {
  // Only a missing key means good. A key holding JSON null reaches the default branch and is bad,
  // which makes item_sample() drop the value.
  if (quality == nullptr) return Quality::kGood;
  switch (quality->kind()) {
    case json::Kind::kBool: return quality->as_bool() ? Quality::kGood : Quality::kBad;
    case json::Kind::kUnsigned:
      // Compared before the cast, since a huge unsigned value could turn negative:
      // 18446744073709551615 would become -1 and pass for kNotInited.
      return quality->as_unsigned() > 3 ? Quality::kBad
                                        : quality_of_code(static_cast<std::int64_t>(quality->as_unsigned()));
    case json::Kind::kSigned: return quality_of_code(quality->as_signed());
    // The fraction is cut off, so 0.9 counts as code 0 and is good.
    case json::Kind::kFloat: return quality_of_code(saturate(quality->as_float()));
    case json::Kind::kString: return quality_of_word(quality->as_string());
    default: return Quality::kBad;
  }
}

std::optional<model::PointValue> parse_point_value(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::kNull: return std::nullopt;
    case json::Kind::kBool: return model::PointValue(value.as_bool());
    case json::Kind::kUnsigned:
    case json::Kind::kSigned:
    // Integers become doubles as well, so those beyond 2^53 may lose their last digits.
    case json::Kind::kFloat: return model::PointValue(value.as_double());
    case json::Kind::kString: {
      const std::string_view t = core::trim_unicode(value.as_string());
      if (t.empty()) return std::nullopt;
      if (core::iequals_ascii(t, "true")) return model::PointValue(true);
      if (core::iequals_ascii(t, "false")) return model::PointValue(false);
      // Text that looks numeric turns into a number: "007" gives 7. "nan", "inf" and "1e999" are
      // not finite and remain text.
      if (auto d = parse_float(t); d && std::isfinite(*d)) return model::PointValue(*d);
      return model::PointValue(std::string(t));
    }
    // Arrays and objects are kept as their compact JSON text.
    default: return model::PointValue(json::to_compact(value));
  }
}

std::optional<std::string> parse_time_text(const json::Value& value) {
  if (value.is_number()) return epoch_time_text(value.as_double());
  if (value.kind() != json::Kind::kString) return std::nullopt;
  const std::string_view t = core::trim_unicode(value.as_string());
  if (t.empty()) return std::nullopt;
  // Numeric text is tried first and is final: "0" or "nan" gives no time instead of falling
  // through to time_of_day().
  if (auto d = parse_float(t)) return epoch_time_text(*d);
  return time_of_day(t);
}

// Presence alone decides, so the order of `keys` matters: with "data" before "value",
// {"data":null,"value":5} returns the null. The pointer refers into `object` and must not outlive
// it.
const json::Value* first_present(const json::Object& object, std::span<const std::string_view> keys) {
  for (std::string_view k : keys) {
    if (const json::Value* v = object.find(k)) return v;
  }
  return nullptr;
}

// Unlike first_present(), this moves on past blank strings and other kinds: for keys a and b,
// {"a":" ","b":7} gives "7".
std::string first_text(const json::Object& object, std::span<const std::string_view> keys) {
  for (std::string_view k : keys) {
    const json::Value* v = object.find(k);
    if (v == nullptr) continue;
    if (v->kind() == json::Kind::kString) {
      const std::string_view t = core::trim_unicode(v->as_string());
      if (!t.empty()) return std::string(t);
    } else if (v->is_number()) {
      return json::to_compact(*v);
    }
  }
  return {};
}

std::string first_text(const json::Value& value, std::span<const std::string_view> keys) {
  // The kind is checked before as_object(), so callers may pass any JSON value.
  if (value.kind() != json::Kind::kObject) return {};
  return first_text(value.as_object(), keys);
}

}  // namespace vexa::collect::zentra
