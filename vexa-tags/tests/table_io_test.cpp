/*
 * Checks which names count as valid tag names and which messages a tag record draws when a field
 * breaks a rule. The record tests start from a tag that passes, change it, and compare the whole
 * returned list with the expected Chinese texts, so an extra, missing or reordered message fails
 * as surely as a wrong one. A rewording in the validator therefore has to be repeated here. The
 * name test is pure table lookup and shares nothing with the others.
 */
#include "vexa-tags/src/table_io.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::tags::table_io {
namespace {

using model::TagDef;
using model::TagKind;

// NaN compares false with every number, so a plain `lo > hi` or `scale == 0` test would let it
// through. The rows that use it pin that such values are still refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rows pin both ends of the length limit, 64 accepted and 65 refused, and show that reserved
// words match only in exact lower case: `max` is refused but `MAX` and `clamp1` pass. Surrounding
// blanks are not trimmed at this level, so " Tank_1 " is invalid. `System_Time` is valid here
// because the reserved prefix is judged by `validate_tag_def`, which knows the kind.
TEST(IsValidTagName, NameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"1abc", false},
      {".a", false},
      {"-a", false},
      {"a b", false},
      {"温度", false},
      {"a温", false},
      {"a-b", false},
      {"_", true},
      {"a..b", true},
      {"tank.", true},
      {"Tank_01.Level", true},
      {" Tank_1 ", false},
      {"if", false},
      {"abs", false},
      {"min", false},
      {"max", false},
      {"true", false},
      {"false", false},
      {"round", false},
      {"clamp", false},
      {"If", true},
      {"MAX", true},
      {"clamp1", true},
      {"false_", true},
      {"System_Time", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_tag_name(c.name), c.valid) << c.name;
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Leaves all other fields at their `TagDef` defaults, which must themselves pass validation or
// every row built on this helper would draw extra messages. A calc tag gets the formula "1"
// because a blank formula is a problem of its own.
TagDef tag(std::string name, TagKind kind = TagKind::kIo) {
  TagDef t;
  t.name = std::move(name);
  t.kind = kind;
  if (kind == TagKind::kCalc) t.expression = "1";
  return t;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

const std::string kBadName =
    "变量名 '{}' 无效：需以字母或下划线开头，仅含字母/数字/下划线/点（1-64 字符且不能是保留字）";

// Replaces the first `{}` only. The template must contain one: otherwise `find` returns `npos` and
// `replace` throws `std::out_of_range`.
std::string with(std::string_view templ, std::string_view name) {
  std::string s(templ);
  s.replace(s.find("{}"), 2, name);
  return s;
}

// Trimming covers the ideographic space U+3000 as well as the ASCII blank, and the message quotes
// the trimmed name, "1x" rather than " 1x ". The reserved prefix is case sensitive and includes
// its underscore, so `system_time` and `System` pass for ordinary kinds.
TEST(ValidateTagDef, ValidRecordsAndTrimmedNames) {
  EXPECT_TRUE(validate_tag_def(tag(" Tank_1\u3000")).empty());
  EXPECT_TRUE(validate_tag_def(tag("System_Time", TagKind::kSystem)).empty());
  EXPECT_TRUE(validate_tag_def(tag("system_time", TagKind::kCalc)).empty());
  EXPECT_TRUE(validate_tag_def(tag("System", TagKind::kInternal)).empty());
  EXPECT_EQ(validate_tag_def(tag(" 1x ")), std::vector<std::string>{with(kBadName, "1x")});
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// One check per row: the field change and the message it draws (or none).
TEST(ValidateTagDef, EachRuleAlone) {
  // `change` is a plain function pointer, so the lambdas in the table must not capture. They can
  // still use `kNaN` and `kInf`, which have static storage.
  struct Case {
    const char* what;
    void (*change)(TagDef&);
    std::string_view message;  // empty: valid
  };
  // The smallest accepted scale magnitude is 1e-12, with either sign. Range limits are checked
  // only as a pair: both infinite is refused although -inf < inf, while a lone NaN `lo` passes.
  // Limits print without an exponent, so 1e21 shows all its digits, and -0 keeps its sign. The
  // polling interval matters for I/O tags but not for the internal, calc and system rows. "1 +"
  // passes because only a blank formula is refused here, not a malformed one.
  const Case cases[] = {
      {"scale 0", [](TagDef& t) { t.scale = 0; }, "变量 'T1' 的缩放系数 scale 必须是非零有限数"},
      {"scale -0", [](TagDef& t) { t.scale = -0.0; }, "变量 'T1' 的缩放系数 scale 必须是非零有限数"},
      {"scale 1e-13", [](TagDef& t) { t.scale = 1e-13; }, "变量 'T1' 的缩放系数 scale 必须是非零有限数"},
      {"scale NaN", [](TagDef& t) { t.scale = kNaN; }, "变量 'T1' 的缩放系数 scale 必须是非零有限数"},
      {"scale inf", [](TagDef& t) { t.scale = kInf; }, "变量 'T1' 的缩放系数 scale 必须是非零有限数"},
      {"scale 1e-12", [](TagDef& t) { t.scale = 1e-12; }, ""},
      {"scale -1e-12", [](TagDef& t) { t.scale = -1e-12; }, ""},
      {"scale -2", [](TagDef& t) { t.scale = -2; }, ""},
      {"offset inf", [](TagDef& t) { t.offset = kInf; }, "变量 'T1' 的偏移量 offset 必须是有限数"},
      {"offset NaN", [](TagDef& t) { t.offset = kNaN; }, "变量 'T1' 的偏移量 offset 必须是有限数"},
      {"lo > hi", [](TagDef& t) { t.lo = 10, t.hi = 0; }, "变量 'T1' 的量程下限 (10) 不能大于上限 (0)"},
      {"lo 0.5 hi -0", [](TagDef& t) { t.lo = 0.5, t.hi = -0.0; }, "变量 'T1' 的量程下限 (0.5) 不能大于上限 (-0)"},
      {"big lo", [](TagDef& t) { t.lo = 1e21, t.hi = 5; },
       "变量 'T1' 的量程下限 (1000000000000000000000) 不能大于上限 (5)"},
      {"hi NaN", [](TagDef& t) { t.lo = 1, t.hi = kNaN; }, "变量 'T1' 的量程下限 (1) 不能大于上限 (NaN)"},
      {"lo -inf", [](TagDef& t) { t.lo = -kInf, t.hi = kInf; }, "变量 'T1' 的量程下限 (-inf) 不能大于上限 (inf)"},
      {"lo == hi", [](TagDef& t) { t.lo = 3, t.hi = 3; }, ""},
      {"lo alone NaN", [](TagDef& t) { t.lo = kNaN; }, ""},
      {"decimals 6", [](TagDef& t) { t.decimals = 6; }, ""},
      {"decimals 7", [](TagDef& t) { t.decimals = 7; }, "变量 'T1' 的小数位 decimals 需在 0..=6 之间"},
      {"decimals 255", [](TagDef& t) { t.decimals = 255; }, "变量 'T1' 的小数位 decimals 需在 0..=6 之间"},
      {"poll 250", [](TagDef& t) { t.poll_interval_ms = 250; },
       "变量 'T1' 的采集周期 250ms 不在允许档位 [100, 500, 1000, 2000, 5000, 10000] 内"},
      {"poll 20000", [](TagDef& t) { t.poll_interval_ms = 20000; },
       "变量 'T1' 的采集周期 20000ms 不在允许档位 [100, 500, 1000, 2000, 5000, 10000] 内"},
      {"poll 10000", [](TagDef& t) { t.poll_interval_ms = 10000; }, ""},
      {"poll 0 internal", [](TagDef& t) { t.poll_interval_ms = 0, t.kind = TagKind::kInternal; }, ""},
      {"poll 250 calc", [](TagDef& t) { t.poll_interval_ms = 250, t.kind = TagKind::kCalc, t.expression = "1"; }, ""},
      {"poll 250 system", [](TagDef& t) { t.poll_interval_ms = 250, t.kind = TagKind::kSystem; }, ""},
      {"prefix io", [](TagDef& t) { t.name = "System_Time"; },
       "变量名 'System_Time' 使用了系统保留前缀 System_，请改用其他名称"},
      {"prefix internal", [](TagDef& t) { t.name = "System_", t.kind = TagKind::kInternal; },
       "变量名 'System_' 使用了系统保留前缀 System_，请改用其他名称"},
      {"blank formula", [](TagDef& t) { t.kind = TagKind::kCalc, t.expression = "   "; },
       "计算点 'T1' 必须填写公式表达式"},
      {"bad formula", [](TagDef& t) { t.kind = TagKind::kCalc, t.expression = "1 +"; }, ""},
  };
  // Each row gets a fresh valid "T1", so one row's change cannot leak into the next.
  for (const Case& c : cases) {
    TagDef t = tag("T1");
    c.change(t);
    const auto messages = validate_tag_def(t);
    if (c.message.empty()) {
      EXPECT_TRUE(messages.empty()) << c.what << ": " << (messages.empty() ? "" : messages[0]);
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{std::string(c.message)}) << c.what;
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The order of messages is part of the contract: the scale problem comes before the reserved
// prefix, and the blank formula comes last.
TEST(ValidateTagDef, EveryProblemInRowOrder) {
  TagDef t = tag("  System_x ", TagKind::kCalc);
  t.scale = 0;
  t.expression = "";
  EXPECT_EQ(validate_tag_def(t), (std::vector<std::string>{
                                     "变量 'System_x' 的缩放系数 scale 必须是非零有限数",
                                     "变量名 'System_x' 使用了系统保留前缀 System_，请改用其他名称",
                                     "计算点 'System_x' 必须填写公式表达式",
                                 }));
  // An I/O tag that breaks six rules at once yields six messages, which shows that validation does
  // not stop at the first problem.
  TagDef all = tag("1bad");
  all.scale = kNaN;
  all.offset = -kInf;
  all.lo = 2, all.hi = 1;
  all.decimals = 9;
  all.poll_interval_ms = 7;
  EXPECT_EQ(validate_tag_def(all), (std::vector<std::string>{
                                       with(kBadName, "1bad"),
                                       "变量 '1bad' 的缩放系数 scale 必须是非零有限数",
                                       "变量 '1bad' 的偏移量 offset 必须是有限数",
                                       "变量 '1bad' 的量程下限 (2) 不能大于上限 (1)",
                                       "变量 '1bad' 的小数位 decimals 需在 0..=6 之间",
                                       "变量 '1bad' 的采集周期 7ms 不在允许档位 [100, 500, 1000, 2000, 5000, 10000] 内",
                                   }));
  // A system tag stops after the decimals row.
  all.kind = TagKind::kSystem;
  // "System_" satisfies the name rule, and its prefix is allowed for this kind, so the name
  // message disappears. The 7 ms interval is no longer judged either. Of the six messages above,
  // scale, offset, range and decimals remain, which makes 4.
  all.name = "System_";
  EXPECT_EQ(validate_tag_def(all).size(), 4u);
}

}  // namespace
}  // namespace vexa::tags::table_io
