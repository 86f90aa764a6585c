/*
 * Checks how tag definitions are read from JSON and written back. Three ways in are covered: a
 * single tag body, a list given as text, and a list already parsed into a json::Value. They share
 * the rules for defaults and types, but text errors can carry a line and column while errors from
 * parsed values do not. Lists are written in one fixed pretty form, which the golden files pin
 * down byte by byte. The last test covers the writers for single enumeration fields.
 */
#include "vexa-model/src/tag_def.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "vexa-model/src/tag_value.hpp"

namespace vexa::model {
namespace {

// A file that cannot be opened gives an empty text and no failure here, so the golden test checks
// for that before using it.
std::string data_file(const std::string& name) {
  std::ifstream in(std::string(VEXA_TEST_DATA_DIR) + "/tags/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reading's error text, or "ok".
std::string body_err(std::string_view body) {
  auto r = TagDef::deserialize_json_body(body);
  return r ? "ok" : r.error().text_with_path();
}

TEST(TagDef, OnlyTheNameGivesEveryDefault) {
  // The same tag as an object and as a positional array; an array may stop early, and the
  // remaining members take their defaults.
  for (std::string_view body : {R"({"name": "T1"})", R"(["T1"])"}) {
    auto t = TagDef::deserialize_json_body(body);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->name, "T1");
    EXPECT_EQ(t->desc, "");
    EXPECT_EQ(t->group, "默认分组");
    EXPECT_EQ(t->kind, TagKind::kIo);
    EXPECT_EQ(t->data_type, TagDataType::kFloat);
    EXPECT_EQ(t->access, TagAccess::kReadOnly);
    // The optional members must be absent, not set to zero; with || a single one that is set fails
    // the check.
    EXPECT_FALSE(t->lo || t->hi || t->sp || t->decimals || t->initial_value);
    EXPECT_EQ(t->scale, 1.0);
    EXPECT_EQ(t->offset, 0.0);
    EXPECT_EQ(t->poll_interval_ms, 1000u);
    EXPECT_EQ(t->collect_mode, CollectMode::kAuto);
    EXPECT_TRUE(t->channel_id.empty() && t->device.empty() && t->address.empty() && t->expression.empty());
  }
}

TEST(TagDef, ValuesReadByTheirTypeRules) {
  // An enumeration word may also be written as an object with a null, so {"calc": null} reads as
  // calc. Null makes the optional lo absent, and the integers for scale and initial_value become
  // doubles. An interval of 0 is accepted as it stands. The unknown key "x" is skipped even though
  // it appears twice.
  auto t = TagDef::deserialize_json_body(
      R"({"name": " T1 ", "group": "", "kind": {"calc": null}, "lo": null, "scale": 2, "decimals": 7,
          "poll_interval_ms": 0, "initial_value": 5, "x": 1, "x": [2]})");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->name, " T1 ");  // texts stay as read
  EXPECT_EQ(t->group, "");
  EXPECT_EQ(t->kind, TagKind::kCalc);
  EXPECT_FALSE(t->lo);
  EXPECT_EQ(t->scale, 2.0);
  EXPECT_EQ(t->decimals, 7);
  EXPECT_EQ(t->poll_interval_ms, 0u);
  EXPECT_EQ(t->initial_value, PointValue{5.0});
  EXPECT_EQ(TagDef::deserialize_json_body(R"({"name": "a", "initial_value": "开"})")->initial_value, PointValue{"开"});
  EXPECT_EQ(TagDef::deserialize_json_body(R"({"name": "a", "initial_value": false})")->initial_value,
            PointValue{false});
  // A null initial value reads as absent, not as a value that holds null.
  EXPECT_FALSE(TagDef::deserialize_json_body(R"({"name": "a", "initial_value": null})")->initial_value);
}

TEST(TagDef, RefusalsNameWhatFailed) {
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  // Positions point to where the problem was noticed. The missing name in {} is known at the
  // closing brace, column 2, and a duplicate name at the end of the second key, column 20.
  // Integers out of range, such as 256 for a u8, give "invalid value", while 2.0 gives "invalid
  // type". Even a skipped unknown member must hold valid JSON.
  const Case cases[] = {
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"Name": "T1"})", "missing field `name` at line 1 column 14"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
      {R"({"name": "a", "group": null})", "group: invalid type: null, expected a string at line 1 column 27"},
      {R"({"name": "a", "kind": "Io"})",
       "kind: unknown variant `Io`, expected one of `io`, `internal`, `calc`, `system` at line 1 column 26"},
      {R"({"name": "a", "kind": null})", "kind: expected value"},
      {R"({"name": "a", "decimals": 256})", "decimals: invalid value: integer `256`, expected u8"},
      {R"({"name": "a", "decimals": -1})", "decimals: invalid value: integer `-1`, expected u8"},
      {R"({"name": "a", "decimals": 2.0})", "decimals: invalid type: floating point `2.0`, expected u8"},
      {R"({"name": "a", "poll_interval_ms": "1000"})", "poll_interval_ms: invalid type: string \"1000\", expected u64"},
      {R"({"name": "a", "poll_interval_ms": 1000.0})", "poll_interval_ms: invalid type: floating point `1000.0`"},
      {R"({"name": "a", "poll_interval_ms": -5})", "poll_interval_ms: invalid value: integer `-5`, expected u64"},
      {R"({"name": "a", "scale": "2"})", "scale: invalid type: string \"2\", expected f64"},
      {R"({"name": "a", "lo": true})", "lo: invalid type: boolean `true`, expected f64"},
      {R"({"name": "a", "initial_value": [1]})",
       "initial_value: data did not match any variant of untagged enum PointValue"},
      {R"({"name": "a", "unknown": [1,})", "unknown: expected value at line 1 column 29"},
      {"[]", "invalid length 0, expected struct TagDef with 20 elements"},
      {R"(["a", null])", "[1]: invalid type: null, expected a string"},
      {"5", "invalid type: integer `5`, expected struct TagDef"},
  };
  for (const Case& c : cases) {
    const std::string err = body_err(c.body);
    // Compares just the start of the message, so a row may leave out the position or the rest of
    // the wording.
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << c.body;
  }
  std::string long_array = "[\"a\"";
  for (int i = 0; i < 20; ++i) long_array += ", null";
  EXPECT_NE(body_err(long_array), "ok");
  // Twenty elements fill the twenty members; the final 1 is the twenty-first and must be refused.
  EXPECT_NE(body_err(R"(["a", "", "", "io", "float", "read_only", "", null, null, null, 1, 0, null, "", "", "",
                         1000, "auto", "", null, 1])"),
            "ok");
}

TEST(TagDef, WordsOfTheEnumerationsInDeclaredOrder) {
  EXPECT_EQ(*tag_kind_from_str("system"), TagKind::kSystem);
  EXPECT_EQ(*data_type_from_str("string"), TagDataType::kString);
  EXPECT_EQ(*access_from_str("read_write"), TagAccess::kReadWrite);
  EXPECT_EQ(*collect_mode_from_str("on_demand"), CollectMode::kOnDemand);
  // The words are case-sensitive. A list of more than two is introduced by "one of", while exactly
  // two are joined by "or", as in the next check.
  EXPECT_EQ(data_type_from_str("Float").error().message(),
            "unknown variant `Float`, expected one of `float`, `int`, `bool`, `string`");
  EXPECT_EQ(access_from_str("rw").error().message(), "unknown variant `rw`, expected `read_only` or `read_write`");
}

TEST(TagList, GoldenDocumentRoundTrips) {
  const std::string golden = data_file("golden.json");
  ASSERT_FALSE(golden.empty());
  // Both readers must give the same tags from the same text, so the checks run once for each
  // through a function pointer.
  for (auto read : {&TagDef::deserialize_json_slice, &TagDef::deserialize_json_reader}) {
    auto tags = read(golden);
    ASSERT_TRUE(tags) << tags.error().text();
    ASSERT_EQ(tags->size(), 4u);
    // The largest 64-bit value, 18446744073709551615, has no exact double, so a reader that went
    // through a double would lose it.
    EXPECT_EQ((*tags)[0].poll_interval_ms, std::numeric_limits<std::uint64_t>::max());
    // Looks at the sign bit because -0.0 == 0.0 would hide a lost sign.
    EXPECT_TRUE(std::signbit(*(*tags)[0].sp));
    // 5e-324 reads as the smallest positive double; rounding it to zero would fail here.
    EXPECT_EQ((*tags)[0].initial_value, PointValue{5e-324});
    // The writer ends without a line feed, so the one that closes the file is added for the
    // comparison.
    EXPECT_EQ(TagDef::write_pretty_list(*tags) + "\n", golden);
  }
}

TEST(TagList, LooseFormsAreWrittenBackInTheOneForm) {
  auto tags = TagDef::deserialize_json_slice(data_file("loose.json"));
  ASSERT_TRUE(tags) << tags.error().text();
  // Loose input does not come back byte for byte, so the result is compared with a second file
  // that holds the fixed form.
  EXPECT_EQ(TagDef::write_pretty_list(*tags) + "\n", data_file("loose_written.json"));
}

TEST(TagList, EmptyListAndNonFiniteFloats) {
  EXPECT_EQ(TagDef::write_pretty_list({}), "[]");
  EXPECT_TRUE(TagDef::deserialize_json_slice(" [ ]\n")->empty());
  TagDef t;
  t.name = "x";
  // NaN and infinity have no JSON form. As these members are set, their keys stay and hold null,
  // and reading the text back gives absent members: the values do not survive the round trip.
  t.lo = std::numeric_limits<double>::quiet_NaN();
  t.hi = std::numeric_limits<double>::infinity();
  t.initial_value = PointValue{-std::numeric_limits<double>::infinity()};
  const std::string text = TagDef::write_pretty_list(std::vector<TagDef>{t});
  EXPECT_NE(text.find("\"lo\": null,\n    \"hi\": null,\n    \"scale\": 1.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"initial_value\": null\n  }"), std::string::npos) << text;
  auto back = TagDef::deserialize_json_slice(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_FALSE((*back)[0].lo || (*back)[0].hi || (*back)[0].initial_value);
  t.initial_value = PointValue{PointValue::Null{}};
  EXPECT_NE(TagDef::write_pretty_list(std::vector<TagDef>{t}).find("\"initial_value\": null"), std::string::npos);
  // Unlike lo and hi, scale is not optional. Its infinity is written as null too, and that null is
  // then refused, so such a list cannot be read back.
  t.scale = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(TagDef::deserialize_json_slice(TagDef::write_pretty_list(std::vector<TagDef>{t})));
}

TEST(TagList, MalformedDocumentsFail) {
  // Covers empty and blank text, a lone object in place of a list, a leading byte order mark, text
  // after the end, trailing commas, and elements or documents of the wrong type.
  const std::string_view docs[] = {
      "",     "  \n", R"({"name": "a"})", "\xEF\xBB\xBF[]", "[] x", R"([{"name": "a"},])", R"([{"name": "a",}])",
      "null", "[5]",
  };
  for (std::string_view d : docs) {
    EXPECT_FALSE(TagDef::deserialize_json_slice(d)) << d;
    EXPECT_FALSE(TagDef::deserialize_json_reader(d)) << d;
  }
  EXPECT_EQ(TagDef::deserialize_json_slice("\xEF\xBB\xBF[]").error().text(), "expected value at line 1 column 1");
  // The byte 0xFF cannot occur in valid UTF-8, so the reader must refuse the text even though its
  // JSON structure is sound.
  const std::string bad_utf8 = "[{\"name\": \"a\xFF\"}]";
  EXPECT_FALSE(TagDef::deserialize_json_reader(bad_utf8));
}

TEST(TagList, DuplicateNamesAreKeptInOrder) {
  // Reading a list does not check names for uniqueness: both tags named "b" are kept, and neither
  // replaces the other.
  auto tags = TagDef::deserialize_json_slice(R"([{"name": "b", "desc": "1"}, {"name": "b", "desc": "2"}])");
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].desc, "1");
  EXPECT_EQ((*tags)[1].desc, "2");
}

// Parses the text first and then reads tags from the resulting value. Text positions are gone by
// then, so the errors expected below have no line or column.
Result<std::vector<TagDef>> plan_tags(std::string_view arguments) {
  auto value = json::parse_value(arguments);
  EXPECT_TRUE(value) << arguments;
  return TagDef::deserialize_content(*value);
}

TEST(PlanTags, ElementsReadByTheTagRules) {
  // A repeated key passes here because parsing has already reduced it to one member; reading a
  // body directly from text refuses a repeated name as a duplicate field. The second element shows
  // that the positional form works inside a list too.
  auto tags = plan_tags(R"([{"name": "T1", "unit": "m", "unit": "kPa"}, ["T2", "二号"]])");
  ASSERT_TRUE(tags) << tags.error().message();
  ASSERT_EQ(tags->size(), 2u);
  EXPECT_EQ((*tags)[0].group, "默认分组");
  EXPECT_EQ((*tags)[0].unit, "kPa");  // the parsed value kept the later member
  EXPECT_EQ((*tags)[1].desc, "二号");
}

TEST(PlanTags, FirstFailingElementEndsTheReading) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  // In the first row the good tag T1 is not returned: a failure in a later element fails the whole
  // list. The message does not say which element it was.
  const Case cases[] = {
      {R"([{"name": "T1"}, {"desc": "x"}])", "missing field `name`"},
      {R"([{"name": "T1", "kind": "ioo"}])",
       "unknown variant `ioo`, expected one of `io`, `internal`, `calc`, `system`"},
      {R"({"name": "T1"})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto tags = plan_tags(c.arguments);
    ASSERT_FALSE(tags) << c.arguments;
    // Stricter than the prefix check for bodies: the whole message must match, so an added path or
    // position would fail.
    EXPECT_EQ(tags.error().message(), c.message);
  }
}

TEST(TagWords, FieldWriters) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  write_tag_kind_field(w, TagKind::kCalc);
  write_data_type_field(w, TagDataType::kBool);
  // The list writer takes several types and puts out their words in the order given, under the key
  // chosen by the caller; the single-value writers use fixed keys.
  const TagDataType types[] = {TagDataType::kInt, TagDataType::kString};
  write_data_type_list_field(w, "allowed_types", types);
  write_quality_field(w, Quality::kNotInited);
  w.end_object();
  EXPECT_EQ(out, R"({"kind":"calc","data_type":"bool","allowed_types":["int","string"],"quality":"not_inited"})");
}

}  // namespace
}  // namespace vexa::model
