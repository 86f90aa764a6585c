/*
 * Fixes the exact text the writers produce and checks that it reads back. Records write their
 * declared members in order and then the unknown ones kept in `extra`, while the value form sorts
 * both together. The compact, pretty and file forms carry the same tokens and differ in
 * whitespace. The last two tests run documents from the test data folder through a read and a
 * write.
 */
#include "vexa-core/src/json_writer.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "vexa-core/tests/json_demo_records.hpp"

namespace vexa::core::json::demo {
namespace {

// A file that cannot be opened yields an empty string, so a missing data file surfaces as a failed
// read or comparison in the caller. Binary mode keeps the bytes as stored, which the exact
// comparisons need.
std::string read_file(const std::string& name) {
  std::ifstream in(std::string(VEXA_TEST_DATA_DIR) + "/json/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Point sample_point() {
  Point p;
  p.id = "p1";
  p.label = "出口温度";
  p.unit = "℃";
  p.sp = 80;
  p.tag = "TT_101";
  p.access = Access::kReadWrite;
  // Inserted in reverse on purpose for the expected texts: `extra` sorts its keys, so `alpha` is
  // written before `zeta`.
  p.extra.insert_or_assign("zeta", Value(1));
  p.extra.insert_or_assign("alpha", Value(Array{Value(true), Value()}));
  return p;
}

TEST(JsonWriterTest, PrettyRecordMembersInDeclaredOrderThenExtra) {
  EXPECT_EQ(to_pretty(sample_point()),
            "{\n"
            "  \"id\": \"p1\",\n"
            "  \"label\": \"出口温度\",\n"
            "  \"value\": null,\n"
            "  \"unit\": \"℃\",\n"
            "  \"sp\": 80.0,\n"
            "  \"kind\": \"analog\",\n"
            "  \"tag\": \"TT_101\",\n"
            "  \"access\": \"read_write\",\n"
            "  \"alpha\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"zeta\": 1\n"
            "}");
}

TEST(JsonWriterTest, CompactHasTheSameTokensWithoutWhitespace) {
  Point p = sample_point();
  p.extra = Object();
  // An unset `sp` disappears from the output, whereas an unset `value` is written as null, as the
  // pretty test shows.
  p.sp.reset();
  p.value = Reading{12.5};
  EXPECT_EQ(
      to_compact(p),
      R"({"id":"p1","label":"出口温度","value":12.5,"unit":"℃","kind":"analog","tag":"TT_101","access":"read_write"})");
}

TEST(JsonWriterTest, EmptyContainersStayOnTheLineOfTheirKey) {
  Screen s;
  s.id = "s";
  s.meta = Value(Object());
  // The file form ends with a newline; the pretty form does not.
  EXPECT_EQ(to_file_text(s),
            "{\n"
            "  \"id\": \"s\",\n"
            "  \"title\": \"\",\n"
            "  \"canvas\": {\n"
            "    \"width\": 1920,\n"
            "    \"height\": 1080,\n"
            "    \"theme\": \"dark\"\n"
            "  },\n"
            "  \"units\": [],\n"
            "  \"meta\": {}\n"
            "}\n");
  EXPECT_EQ(to_pretty(std::vector<Tag>{}), "[]");
}

TEST(JsonWriterTest, StringEscapes) {
  const std::string s = std::string("q\" b\\ /\b\t\n\f\r\x01\x1f\x7f 温度") + std::string(1, '\0');
  EXPECT_EQ(to_compact(Value(s)), "\"q\\\" b\\\\ /\\b\\t\\n\\f\\r\\u0001\\u001f\x7f 温度\\u0000\"");
  auto back = parse_value(to_compact(Value(s)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as_string(), s);
}

TEST(JsonWriterTest, NumbersAndIntegers) {
  const Array a{Value(1e16),
                Value(1.5e-7),
                Value(-0.0),
                Value(2.0),
                Value(std::numeric_limits<double>::quiet_NaN()),
                Value(std::numeric_limits<double>::infinity()),
                Value(-7),
                Value(std::uint64_t{18446744073709551615u})};
  // NaN and infinity have no JSON notation and become null. The sign of -0.0 survives, and the
  // largest 64-bit integer keeps its digits, which a detour through double would lose.
  EXPECT_EQ(to_compact(Value(a)), "[1e+16,1.5e-7,-0.0,2.0,null,null,-7,18446744073709551615]");
  // The API form differs from the default in the exponent alone: 1e16 instead of 1e+16.
  EXPECT_EQ(to_compact(Value(a), NumberForm::kApi), "[1e16,1.5e-7,-0.0,2.0,null,null,-7,18446744073709551615]");
  const Value v = to_value(a);
  // The conversion to a tree already replaces the non-finite numbers, so the nulls do not depend
  // on the text writer.
  EXPECT_TRUE(v.as_array()[4].is_null());
  EXPECT_TRUE(v.as_array()[5].is_null());
}

TEST(JsonWriterTest, ValueFormSortsKnownAndUnknownKeysTogether) {
  Point p = sample_point();
  p.extra.insert_or_assign("kind_note", Value("x"));
  const Value v = to_value(p);
  std::vector<std::string> keys;
  for (const Member& m : v.as_object()) keys.push_back(m.key);
  // The unknown `kind_note` lands between the declared `kind` and `label`. Reading the tree back
  // must separate the two sorts of key again.
  EXPECT_EQ(keys, (std::vector<std::string>{"access", "alpha", "id", "kind", "kind_note", "label", "sp", "tag", "unit",
                                            "value", "zeta"}));
  auto back = read_value<Point>(v);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->label, "出口温度");
  EXPECT_EQ(to_compact(Value(back->extra)), R"({"alpha":[true,null],"kind_note":"x","zeta":1})");
}

TEST(JsonWriterTest, TagListFileRoundTrip) {
  const std::string file = read_file("tags.json");
  auto tags = read_bytes<std::vector<Tag>>(file);
  ASSERT_TRUE(tags) << tags.error().text();
  ASSERT_EQ(tags->size(), 3u);
  EXPECT_EQ((*tags)[1].kind, TagKind::kCalc);
  EXPECT_EQ((*tags)[2].group, "默认分组");
  // Compared with a file of its own, not with the input, unlike the screen document below, which
  // must return byte for byte.
  EXPECT_EQ(to_file_text(*tags), read_file("tags_written.json"));
}

TEST(JsonWriterTest, ScreenDocumentRoundTrip) {
  const std::string file = read_file("screen.json");
  auto screen = read_text<Screen>(file);
  ASSERT_TRUE(screen) << screen.error().text();
  EXPECT_EQ(screen->units.size(), 2u);
  EXPECT_EQ(to_file_text(*screen), file);
  auto again = read_value<Screen>(to_value(*screen));
  ASSERT_TRUE(again);
  EXPECT_EQ(to_file_text(*again), file);
}

}  // namespace
}  // namespace vexa::core::json::demo
