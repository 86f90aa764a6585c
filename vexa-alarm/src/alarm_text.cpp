/*
 * Builds the number, time and operator texts and the message that alarm records carry.
 * alarm_message() formats value and limit with format_alarm_number(), and operator_name() adds a
 * default to operator_text(). The functions share no state and answer odd input (NaN, instants out
 * of range, broken UTF-8) with a text instead of an error.
 */
#include "vexa-alarm/src/alarm_text.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"

namespace vexa::alarm::engine {

namespace {

constexpr std::size_t kOperatorTextLimit = 200;

// C++ division truncates toward zero, so a negative inexact quotient needs one less: -1500 by 1000
// gives -1 with a remainder, hence -2.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string format_alarm_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  const double r = std::round(x);
  if (std::fabs(x - r) < 1e-9) {
    // Whole numbers within the 64-bit range print as integers, so that a
    // value just below zero shows as 0, not -0.
    if (std::fabs(r) < 9.2e18) return fmt::format("{}", static_cast<std::int64_t>(r));
    return fmt::format("{:.0f}", r);
  }
  // 12.3456 becomes "12.346"; 2.5 becomes "2.500" and is then stripped to "2.5".
  std::string s = fmt::format("{:.3f}", x);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string format_local_time(std::int64_t ms) {
  using namespace std::chrono;
  const std::int64_t secs = floor_div(ms, 1000);
  // The clock's time points count nanoseconds; beyond their range the
  // instant has no calendar text here.
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (secs > kMaxSecs || secs < -kMaxSecs) return std::to_string(ms);
  std::string text = core::format_local(core::SystemTime(seconds(secs)), "%Y-%m-%d %H:%M:%S");
  return text.empty() ? std::to_string(ms) : text;
}

std::string operator_text(std::string_view typed) {
  const std::string_view t = core::trim_unicode(typed);
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < t.size() && n < kOperatorTextLimit; ++n) {
    char32_t c = 0;
    // A byte that does not decode counts as one code point, so the loop moves on in any case.
    const std::size_t len = core::decode_utf8(t, pos, c);
    pos += len == 0 ? 1 : len;
  }
  return std::string(t.substr(0, pos));
}

std::string operator_name(std::string_view typed) {
  std::string name = operator_text(typed);
  return name.empty() ? "值班员" : name;
}

std::string alarm_message(const model::AlarmRule& rule, double value, std::string_view unit) {
  if (!core::trim_unicode(rule.message).empty()) return rule.message;
  std::string out;
  // Avoids naming the device twice: device "P1" with rule "P1 pressure" gives just "P1 pressure".
  if (!rule.device_name.empty() && !rule.name.starts_with(rule.device_name)) {
    out += rule.device_name;
    out += ' ';
  }
  out += rule.name;
  out += "（触发 ";
  out += format_alarm_number(value);
  out += unit;
  out += "，限值 ";
  out += format_alarm_number(rule.threshold);
  out += unit;
  out += "）";
  return out;
}

}  // namespace vexa::alarm::engine
