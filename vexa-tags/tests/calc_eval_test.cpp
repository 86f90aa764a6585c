/*
 * Checks the evaluation of calculated tags, which reads input entries from a value map and writes
 * the results back into the same map. The helpers build the tag table, fill the map and render an
 * entry as short text that holds both value and quality. The tests cover how input qualities
 * combine, how a result is converted to its data type, and in which order tags that read one
 * another are computed. Failures show up as an entry's quality or as an absent entry.
 */
#include "vexa-tags/src/calc_eval.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/number_format.hpp"

namespace vexa::tags::expr {
namespace {

using model::PointValue;
using model::Quality;
using model::TagDataType;
using model::TagDef;
using model::TagKind;
using model::TagValueEntry;
using model::TagValueMap;

// Differs from the "00:00:00" that put stores, so an entry written by the evaluation can be told
// from one placed there beforehand.
constexpr std::string_view kNow = "12:34:56";

TagDef io(std::string name) {
  TagDef t;
  t.name = std::move(name);
  return t;
}

TagDef calc(std::string name, std::string formula, TagDataType type = TagDataType::kFloat) {
  TagDef t = io(std::move(name));
  t.kind = TagKind::kCalc;
  t.data_type = type;
  t.expression = std::move(formula);
  return t;
}

// The name serves as the map key and again inside the entry, so it is copied and not moved. An
// entry already stored under the name is overwritten.
void put(TagValueMap& m, std::string name, std::optional<PointValue> v, Quality q = Quality::kGood) {
  m[name] = TagValueEntry{name, std::move(v), q, "00:00:00", "gateway"};
}

// "value/quality" of a tag's entry: "3/good", "-/not_exist", or "absent".
std::string entry(const TagValueMap& m, const std::string& name) {
  const auto it = m.find(name);
  if (it == m.end()) return "absent";
  const TagValueEntry& e = it->second;
  std::string v = "-";
  // Text and null values are shown as "-", just like a missing value, so for those only the
  // quality part tells cases apart.
  if (e.value && std::holds_alternative<double>(e.value->v)) {
    v = core::format_number(std::get<double>(e.value->v), core::NumberForm::kPlain);
  } else if (e.value && std::holds_alternative<bool>(e.value->v)) {
    v = std::get<bool>(e.value->v) ? "true" : "false";
  }
  // The quality's numeric value is the index here, so kQualityWords must keep the order of the
  // enum.
  return v + "/" + std::string(model::kQualityWords[static_cast<std::size_t>(e.quality)]);
}

// The worse of two qualities is the one with the higher severity: a disconnected device outranks
// bad, a missing tag outranks a format error, and an uninitialised value outranks uncertain.
TEST(CalcSeverity, IsItsOwnOrder) {
  EXPECT_EQ(calc_severity(Quality::kGood), 0);
  EXPECT_EQ(calc_severity(Quality::kNotInited), 2);
  EXPECT_EQ(calc_severity(Quality::kDeviceDisconnect), 6);
  EXPECT_EQ(worse_quality(Quality::kBad, Quality::kDeviceDisconnect), Quality::kDeviceDisconnect);
  EXPECT_EQ(worse_quality(Quality::kNotExist, Quality::kNotFormat), Quality::kNotExist);
  EXPECT_EQ(worse_quality(Quality::kUncertain, Quality::kNotInited), Quality::kNotInited);
}

TEST(EvaluateCalcTags, WithoutCalculatedTagsTheMapIsUntouched) {
  TagValueMap m;
  put(m, "a", PointValue{2.0});
  evaluate_calc_tags(std::vector{io("a")}, m, kNow);
  // The size is asserted first because m["a"] would insert an empty entry if the key were gone.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["a"].updated_at, "00:00:00");
}

// Apart from the name, the expected fields all differ from what put stored for c, so a partial
// update of the old entry would be noticed.
TEST(EvaluateCalcTags, GoodInputGivesAGoodEntry) {
  TagValueMap m;
  put(m, "a", PointValue{2.0});
  put(m, "c", PointValue{99.0}, Quality::kBad);  // an old entry is replaced
  evaluate_calc_tags(std::vector{io("a"), calc("c", "a + 1")}, m, kNow);
  const TagValueEntry& e = m["c"];
  EXPECT_EQ(e.name, "c");
  EXPECT_EQ(e.value, PointValue{3.0});
  EXPECT_EQ(e.quality, Quality::kGood);
  EXPECT_EQ(e.updated_at, kNow);
  EXPECT_EQ(e.source, "calc");
}

// The entry of calculated tag "c" for given inputs a, b and formula.
TEST(EvaluateCalcTags, QualityOfTheInputs) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Input {
    std::string name;
    std::optional<PointValue> value;
    Quality quality;
  };
  struct Case {
    const char* what;
    std::string formula;
    std::vector<Input> inputs;
    std::string expected;
  };
  // An input counts as usable when its entry exists, its quality is good and its value is a
  // boolean or a real number; text, null, NaN or no value counts as not_inited. The worst input
  // quality becomes the result's quality, and the value is dropped. In the if case k selects a,
  // yet the missing b still gives not_exist, because the names in both branches are counted. 1e200
  // squared exceeds the range of double and gives not_format.
  const Case cases[] = {
      {"uncertain", "a + 1", {{"a", PointValue{2.0}, Quality::kUncertain}}, "-/uncertain"},
      {"missing", "a + 1", {}, "-/not_exist"},
      {"string value", "a + 1", {{"a", PointValue{"x"}, Quality::kGood}}, "-/not_inited"},
      {"no value", "a + 1", {{"a", std::nullopt, Quality::kGood}}, "-/not_inited"},
      {"null value", "a + 1", {{"a", PointValue{PointValue::Null{}}, Quality::kGood}}, "-/not_inited"},
      {"NaN value", "a + 1", {{"a", PointValue{kNaN}, Quality::kGood}}, "-/not_inited"},
      {"bad and disconnected",
       "a + b",
       {{"a", PointValue{1.0}, Quality::kBad}, {"b", PointValue{1.0}, Quality::kDeviceDisconnect}},
       "-/device_disconnect"},
      {"missing and not_format", "a + b", {{"b", PointValue{1.0}, Quality::kNotFormat}}, "-/not_exist"},
      {"not_inited is worse than uncertain",
       "a + b",
       {{"a", std::nullopt, Quality::kGood}, {"b", PointValue{1.0}, Quality::kUncertain}},
       "-/not_inited"},
      {"untaken branch still counts",
       "if(k, a, b)",
       {{"k", PointValue{true}, Quality::kGood}, {"a", PointValue{1.0}, Quality::kGood}},
       "-/not_exist"},
      {"boolean input", "a + 1", {{"a", PointValue{true}, Quality::kGood}}, "2/good"},
      {"division by zero", "a / 0", {{"a", PointValue{1.0}, Quality::kGood}}, "-/not_format"},
      {"overflow", "a * a", {{"a", PointValue{1e200}, Quality::kGood}}, "-/not_format"},
  };
  for (const Case& c : cases) {
    TagValueMap m;
    for (const Input& in : c.inputs) put(m, in.name, in.value, in.quality);
    // The table holds a, b and k in every case, so "missing" here means that the map has no entry
    // for the tag, not that the tag is undefined.
    evaluate_calc_tags(std::vector{io("a"), io("b"), io("k"), calc("c", c.formula)}, m, kNow);
    EXPECT_EQ(entry(m, "c"), c.expected) << c.what;
  }
}

TEST(EvaluateCalcTags, ConversionByDataType) {
  struct Case {
    std::string formula;
    TagDataType type;
    double scale;
    double offset;
    std::optional<std::uint8_t> decimals;
    std::string expected;
  };
  // Scale and offset apply before rounding: 1/3 * 10 + 1 is 4.333, which becomes 4.33 with two
  // decimals, and true counts as 1, giving 1 * 2 + 1 = 3. For int, halves go away from zero, so
  // 3.5 becomes 4 and -3.5 becomes -4. A bool result treats 1e-13 as false. With 255 decimals, 1
  // times 10^255 still fits a double, but 1e100 times 10^255 does not, and the entry becomes
  // not_format.
  const Case cases[] = {
      {"7 / 2", TagDataType::kInt, 1, 0, std::nullopt, "4/good"},
      {"-7 / 2", TagDataType::kInt, 1, 0, std::nullopt, "-4/good"},
      {"1 / 3", TagDataType::kFloat, 1, 0, 2, "0.33/good"},
      {"1 / 3", TagDataType::kFloat, 10, 1, 2, "4.33/good"},
      {"true", TagDataType::kFloat, 2, 1, std::nullopt, "3/good"},
      {"1 < 2", TagDataType::kInt, 1, 0.4, std::nullopt, "1/good"},
      {"0.5", TagDataType::kBool, 0, 5, 2, "true/good"},
      {"0.0000000000001", TagDataType::kBool, 1, 0, std::nullopt, "false/good"},
      {"1 / 3", TagDataType::kString, 1, 0, 1, "0.3/good"},
      {"1", TagDataType::kFloat, 1, 0, 255, "1/good"},
      {"1", TagDataType::kFloat, 1e100, 0, 255, "-/not_format"},
      {"1 / 0", TagDataType::kFloat, 1, 0, std::nullopt, "-/not_format"},
      {"1 +", TagDataType::kFloat, 1, 0, std::nullopt, "-/not_format"},
  };
  for (const Case& c : cases) {
    TagDef t = calc("c", c.formula, c.type);
    t.scale = c.scale;
    t.offset = c.offset;
    t.decimals = c.decimals;
    TagValueMap m;
    evaluate_calc_tags(std::vector{t}, m, kNow);
    EXPECT_EQ(entry(m, "c"), c.expected) << c.formula;
  }
}

TEST(EvaluateCalcTags, DependencyOrderWithinOneCall) {
  TagValueMap m;
  put(m, "x", PointValue{5.0});
  // c1 is listed before c2, which it reads.
  evaluate_calc_tags(std::vector{calc("c1", "c2 * 10"), calc("c2", "x + 1"), io("x")}, m, kNow);
  // c2 is 5 + 1 = 6 and c1 is 6 * 10 = 60. Working in table order would look for c2 before it had
  // an entry.
  EXPECT_EQ(entry(m, "c2"), "6/good");
  EXPECT_EQ(entry(m, "c1"), "60/good");
}

// Tags on a cycle get no entry, and neither does c3, which only reads one of them; the unrelated
// tag ok is still computed. A formula that does not parse behaves differently: its tag gets a
// not_format entry, and that quality passes on to the reader.
TEST(EvaluateCalcTags, CyclesAndUnparsableFormulas) {
  TagValueMap m;
  put(m, "x", PointValue{1.0});
  evaluate_calc_tags(std::vector{calc("c1", "c2"), calc("c2", "c1"), calc("c3", "c1 + 1"), calc("ok", "x * 2"),
                                 calc("bad", "1 +"), calc("reader", "bad + 1"), calc("self", "self + 1")},
                     m, kNow);
  EXPECT_EQ(entry(m, "c1"), "absent");
  EXPECT_EQ(entry(m, "c2"), "absent");
  EXPECT_EQ(entry(m, "c3"), "absent");
  EXPECT_EQ(entry(m, "ok"), "2/good");
  EXPECT_EQ(entry(m, "bad"), "-/not_format");
  EXPECT_EQ(entry(m, "reader"), "-/not_format");
  // A tag that reads itself is no cycle for the order; its own entry is missing.
  EXPECT_EQ(entry(m, "self"), "-/not_exist");
}

// The later definition supplies formula, type and scale together: 2 * 3 = 6. The first one alone
// would give 1.
TEST(EvaluateCalcTags, TheLastOfTwoSameNamedTagsCounts) {
  TagValueMap m;
  TagDef second = calc("c", "2", TagDataType::kInt);
  second.scale = 3;
  evaluate_calc_tags(std::vector{calc("c", "1"), second}, m, kNow);
  EXPECT_EQ(entry(m, "c"), "6/good");
}

}  // namespace
}  // namespace vexa::tags::expr
