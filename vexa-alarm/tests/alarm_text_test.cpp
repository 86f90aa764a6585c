/*
 * Pins the exact text that operators read: numbers, local times, trimmed names and notes, and the
 * composed alarm message. Each test calls free functions with literal input and compares whole
 * strings, so a change in rounding, trimming or punctuation shows up here. The time test also
 * depends on the process time zone, which it sets itself.
 */
#include "vexa-alarm/src/alarm_text.hpp"

#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::alarm::engine {
namespace {

TEST(FormatAlarmNumber, WholeNumbersPlainOthersThreeDecimalsTrimmed) {
  // Rounding comes before trimming: 2.00049 becomes 2.000 and then "2", while -0.0004 becomes
  // -0.000 and keeps its sign as "-0".
  const std::vector<std::pair<double, std::string>> cases = {
      {80, "80"},
      {80.0000000001, "80"},
      {80.5, "80.5"},
      {80.125, "80.125"},
      {12.3456, "12.346"},
      {2.00049, "2"},
      {0.0004, "0"},
      {-0.0004, "-0"},
      {-3.25, "-3.25"},
      {1e12, "1000000000000"},
      {1e20, "100000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(format_alarm_number(x), want) << x;
}

TEST(FormatLocalTime, LocalZoneFlooredSecondsAndOutOfRangeAsDigits) {
  vexa::testing::ScopedEnv tz("TZ", "CST-8");
  ::tzset();
  EXPECT_EQ(format_local_time(0), "1970-01-01 08:00:00");
  // The 999 ms are dropped, not rounded up to 08:00:01.
  EXPECT_EQ(format_local_time(1'767'225'600'999), "2026-01-01 08:00:00");
  EXPECT_EQ(format_local_time(-1), "1970-01-01 07:59:59");  // floor, not truncation
  EXPECT_EQ(format_local_time(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(format_local_time(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(OperatorText, TrimsUnicodeSpaceAndKeepsTwoHundredCodePoints) {
  EXPECT_EQ(operator_text("\u3000 张三 \t"), "张三");
  std::string long_name;
  // Each character takes three bytes in UTF-8, so a cut made by bytes instead of code points would
  // fail the size check below.
  for (int i = 0; i < 250; ++i) long_name += "值";
  const std::string cut = operator_text(long_name);
  EXPECT_EQ(cut.size(), 200u * 3);
  EXPECT_EQ(operator_name("  \u3000"), "值班员");
  EXPECT_EQ(operator_name(" 李四 "), "李四");
  EXPECT_EQ(operator_text(""), "");
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
model::AlarmRule rule(std::string name, std::string device_name, std::string message = "") {
  model::AlarmRule r;
  r.id = "r";
  r.name = std::move(name);
  r.tag = "T";
  r.threshold = 80;
  r.device_name = std::move(device_name);
  r.message = std::move(message);
  return r;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The device name goes in front unless the rule name already carries it. A message of blanks
// counts as none given, but a real one is returned with its outer spaces intact.
TEST(AlarmMessage, NamesTheDeviceOnceAndKeepsAGivenMessage) {
  struct Case {
    model::AlarmRule rule;
    std::string want;
  };
  const std::vector<Case> cases = {
      {rule("出口压力高", "1#泵"), "1#泵 出口压力高（触发 80.5kPa，限值 80kPa）"},
      {rule("1#泵出口压力高", "1#泵"), "1#泵出口压力高（触发 80.5kPa，限值 80kPa）"},
      {rule("出口压力高", ""), "出口压力高（触发 80.5kPa，限值 80kPa）"},
      {rule("出口压力高", "1#泵", "  \u3000"), "1#泵 出口压力高（触发 80.5kPa，限值 80kPa）"},
      {rule("出口压力高", "1#泵", " 请检查 "), " 请检查 "},
  };
  for (const Case& c : cases) EXPECT_EQ(alarm_message(c.rule, 80.5, "kPa"), c.want) << c.rule.name;
}

}  // namespace
}  // namespace vexa::alarm::engine
