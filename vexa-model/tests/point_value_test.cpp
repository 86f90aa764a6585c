/*
 * Checks how point values, and the point definitions that hold them, move to and from JSON.
 * Writing is tested along two routes, straight to text and through a JSON value tree, which differ
 * in member order. Reading is tested for the JSON kinds a point value accepts and for the closed
 * set of access words. Small helpers and tables keep each expected text beside its input.
 */
#include "vexa-model/src/point_value.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vexa-model/src/screen.hpp"

namespace vexa::model {
namespace {

using json::Value;

// Wraps the field in an object because write_point_value_field emits just one member and needs an
// open object around it.
std::string value_field(const std::optional<PointValue>& v) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  write_point_value_field(w, "value", v);
  w.end_object();
  return out;
}

TEST(PointValueWriter, NumberFormsAndVariants) {
  const struct {
    std::optional<PointValue> value;
    const char* text;
  } cases[] = {
      {PointValue(7.0), R"({"value":7.0})"},
      {PointValue(1e16), R"({"value":1e+16})"},
      {PointValue(1e15), R"({"value":1000000000000000.0})"},
      {PointValue(0.00001), R"({"value":0.00001})"},
      {PointValue(0.000001), R"({"value":1e-6})"},
      {PointValue(-0.0), R"({"value":-0.0})"},
      {PointValue(0.0), R"({"value":0.0})"},
      {PointValue(1.5e-7), R"({"value":1.5e-7})"},
      {PointValue(5e-324), R"({"value":5e-324})"},
      {PointValue(std::numeric_limits<double>::quiet_NaN()), R"({"value":null})"},
      {PointValue(-std::numeric_limits<double>::infinity()), R"({"value":null})"},
      {PointValue(false), R"({"value":false})"},
      {PointValue("0042"), R"({"value":"0042"})"},
      {PointValue(PointValue::Null{}), R"({"value":null})"},
      {std::nullopt, R"({"value":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_field(c.value), c.text) << c.text;
}

TEST(PointValueWriter, ValueFormTurnsNonFiniteIntoNull) {
  json::ValueBuilder b;
  // The tree route needs its own check for infinity, since it does not pass through the text
  // writer above.
  json::Codec<PointValue>::write(b, PointValue(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(b.take().is_null());
}

// A boolean must stay a boolean and not become 1.0, and the text "12" must stay text and not turn
// into a number.
TEST(PointValueReader, TriesBooleanNumberTextNullInThisOrder) {
  const struct {
    Value input;
    std::optional<PointValue> read;  // none: refused
  } cases[] = {
      {Value(true), PointValue(true)},      {Value(1), PointValue(1.0)},
      {Value(-3), PointValue(-3.0)},        {Value(2.5), PointValue(2.5)},
      {Value("12"), PointValue("12")},      {Value(), PointValue(PointValue::Null{})},
      {Value(json::Array{}), std::nullopt}, {Value(json::Object{}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = json::read_value<PointValue>(c.input);
    // Comparing has_value() on both sides stops the row before either optional is dereferenced
    // wrongly.
    ASSERT_EQ(got.has_value(), c.read.has_value()) << json::to_compact(c.input);
    if (got) {
      EXPECT_EQ(*got, *c.read) << json::to_compact(c.input);
    } else {
      EXPECT_EQ(got.error().message, "data did not match any variant of untagged enum PointValue");
    }
  }
}

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// An unset sp or tag is left out, but an absent value is still written as null.
TEST(PointWriters, SmallestPointAndNullValue) {
  PointDef p;
  p.id = "p";
  p.label = "l";
  EXPECT_EQ(json::to_compact(p),
            R"({"id":"p","label":"l","value":null,"unit":"","kind":"analog","access":"read_only"})");
  p.sp = 1;
  p.tag = "T";
  p.access = TagAccess::kReadWrite;
  // Going through a JSON value sorts the keys, so "access" comes first here, while the direct text
  // above keeps the order of the writer.
  EXPECT_EQ(
      json::to_compact(json::to_value(p)),
      R"({"access":"read_write","id":"p","kind":"analog","label":"l","sp":1.0,"tag":"T","unit":"","value":null})");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(PointReaders, NullValueIsAbsentAndAccessWordsAreClosed) {
  json::Object o;
  o.insert_or_assign("id", Value("p"));
  o.insert_or_assign("label", Value("l"));
  o.insert_or_assign("value", Value());
  auto p = json::read_value<PointDef>(Value(o));
  ASSERT_TRUE(p.has_value());
  // A null in the text leaves the optional empty; it does not hold a PointValue::Null.
  EXPECT_FALSE(p->value.has_value());

  // The same object was accepted a moment ago, so the refusal can come only from the added access
  // word.
  o.insert_or_assign("access", Value("write"));
  auto bad = json::read_value<PointDef>(Value(o));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "unknown variant `write`, expected `read_only` or `read_write`");
}

TEST(AccessField, WritesTheKeyAndWord) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  write_access_field(w, TagAccess::kReadWrite);
  w.end_object();
  EXPECT_EQ(out, R"({"access":"read_write"})");
}

}  // namespace
}  // namespace vexa::model
