// The point definition, point value and access word readers in every form.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/tests/read_forms.hpp"

namespace vexa::design {
namespace {

using core::json::Form;
using core::json::Object;
using core::json::Value;
using model::PointDef;
using model::PointValue;
using model::TagAccess;
using testing::expect_forms;
using testing::expect_reads;
using testing::FormCase;
using testing::kReads;

// Sets nothing but the two required members, so a test that expects `point()` also asserts that
// the remaining members hold their defaults. The default arguments match the `"id": "p1", "label":
// "Flow"` used in the documents below.
PointDef point(std::string id = "p1", std::string label = "Flow") {
  PointDef p;
  p.id = std::move(id);
  p.label = std::move(label);
  return p;
}

// A wrong type is reported where it is met, while a missing key is reported once the object
// closes. So `{"label": 5}` names the integer, not the absent `id`, and `{}` names `id` because it
// is looked for before `label`.
TEST(PointReader, FaultsInEveryForm) {
  // In each row `^` marks where the text forms place the fault and the second entry is their
  // message. The third and fourth entries are for the content and value forms. `std::nullopt` in
  // third place means content agrees with text, and `kReads` means the form accepts the document.
  const FormCase cases[] = {
      {R"({}^)", "missing field `id`"},
      {R"({"label": "Flow"}^)", "missing field `id`"},
      {R"({"id": "p1"}^)", "missing field `label`"},
      {R"({"label": 5^})", "invalid type: integer `5`, expected a string"},
      {R"({"label": "Flow", "ID": "p1"}^)", "missing field `id`"},
      {R"({"id": "p1", "label": "F", "kind": null^})", "invalid type: null, expected a string"},
      {R"({"id": "p1", "label": "F", "unit": null^})", "invalid type: null, expected a string"},
      {R"({"id": "p1", "label": "F", "tag": 3^})", "invalid type: integer `3`, expected a string"},
      {R"({"id": "p1", "label": "F", "sp": true^})", "invalid type: boolean `true`, expected f64"},
      {R"({"id": "p1", "label": "F", "hi": "12.5"^})", "invalid type: string \"12.5\", expected f64"},
      // A value that fits no variant has no position of its own: it stands
      // where the point's reader stops, after the closing brace that follows.
      {R"({"id": "p1", "label": "F", "value": [1, 2]}^)", "data did not match any variant of untagged enum PointValue"},
      {R"({"id": "p1", "value": {} ^, "label": "F"})", "data did not match any variant of untagged enum PointValue"},
      // Repeated keys: only the text forms and content from text hold them.
      {R"({"id": "p1", "label": "F", "value": null, "value"^: 5})", "duplicate field `value`", std::nullopt, kReads},
      {R"({"id": "p1", "label": "F", "\u0069d"^: "p2"})", "duplicate field `id`", std::nullopt, kReads},
      // A repeated key stands after the blanks that follow it.
      {R"({"id": "p1", "label": "F", "tag": "a", "tag" ^: "b"})", "duplicate field `tag`", std::nullopt, kReads},
      // Of two faulty keys the text and content forms report the first in
      // the document, the value form the first in byte order.
      {R"({"unit": 1^, "id": 2, "label": "L"})", "invalid type: integer `1`, expected a string", std::nullopt,
       "invalid type: integer `2`, expected a string"},
  };
  for (const FormCase& c : cases) expect_forms<PointDef>(c);
}

// The text reader picks its path from the first byte of `access`, a quote or an opening brace, and
// says no more than `expected value` for other input. The content and value forms already hold a
// typed value, so they can name the type they found.
TEST(PointReader, AccessWordsDifferByForm) {
  // The lookup is exact, so upper case is not folded to the declared word.
  const std::string_view unknown_upper = "unknown variant `READ_ONLY`, expected `read_only` or `read_write`";
  // The map spelling must hold exactly one key, a known word, with null as its value. With two
  // keys the text form stops right after the first null, where it wanted the closing brace, while
  // the other forms reject the map as a whole. An empty map in place of that null is refused by
  // the text and value forms but read by the content form.
  const FormCase cases[] = {
      {R"({"id": "p", "label": "L", "access": "READ_ONLY"^})", unknown_upper},
      {R"({"id": "p", "label": "L", "access": {"nope"^: null}})",
       "unknown variant `nope`, expected `read_only` or `read_write`"},
      {R"({"id": "p", "label": "L", "access": n^ull})", "expected value", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
      {R"({"id": "p", "label": "L", "access": 5^})", "expected value",
       "invalid type: integer `5`, expected string or map", "invalid type: integer `5`, expected string or map"},
      {R"({"id": "p", "label": "L", "access": [^"read_only"]})", "expected value",
       "invalid type: sequence, expected string or map", "invalid type: sequence, expected string or map"},
      {R"({"id": "p", "label": "L", "access": t^rue})", "expected value",
       "invalid type: boolean `true`, expected string or map", "invalid type: boolean `true`, expected string or map"},
      {R"({"id": "p", "label": "L", "access": {}^})", "expected value",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"({"id": "p", "label": "L", "access": {"read_only": null^, "read_write": null}})", "expected value",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"({"id": "p", "label": "L", "access": {"read_write": ^{}}})", "invalid type: map, expected unit", kReads,
       "invalid type: map, expected unit"},
      {R"({"id": "p", "label": "L", "access": {"read_write": 1^}})", "invalid type: integer `1`, expected unit"},
  };
  for (const FormCase& c : cases) expect_forms<PointDef>(c);
}

TEST(PointReader, DefaultsAndTolerantForms) {
  expect_reads(R"({"id": "p1", "label": "Flow"})", point());

  // Shows what is stored as written: an empty `tag` stays an empty string instead of becoming
  // absent, and the integers 5, 10 and 0 become doubles. `lo` is 10 and `hi` is 0 here, so the
  // reader does not compare the two.
  PointDef full = point();
  full.kind = "pressure";
  full.tag = "";
  full.sp = 5.0;
  full.lo = 10.0;
  full.hi = 0.0;
  full.unit = "MPa";
  full.access = TagAccess::kReadWrite;
  expect_reads(R"({"id": "p1", "label": "Flow", "kind": "pressure", "tag": "", "sp": 5, "lo": 10, "hi": 0,)"
               R"( "unit": "MPa", "access": "read_write"})",
               full);

  // For these five keys null reads the same as leaving the key out, so the result equals the bare
  // point. `kind` and `unit` are not among them, because null is a type fault there.
  PointDef nulls = point();
  expect_reads(R"({"id": "p1", "label": "Flow", "value": null, "tag": null, "sp": null, "lo": null, "hi": null})",
               nulls);

  // `{"read_write": null}` is a second spelling of the plain word `"read_write"` and gives the
  // same enumerator.
  PointDef one_key = point();
  one_key.access = TagAccess::kReadWrite;
  expect_reads(R"({"id": "p1", "label": "Flow", "access": {"read_write": null}})", one_key);

  // A key written with escapes is the key it decodes to.
  expect_reads(R"({"\u0069d": "p1", "label": "Fl\u006fw"})", point());
}

// The JSON type alone selects the variant, with no conversion between types: `3` becomes the
// double 3.0 but `"3"` stays text. Null selects no variant and leaves the optional empty.
TEST(PointReader, ValueVariants) {
  const struct {
    const char* json;
    std::optional<PointValue> value;
  } cases[] = {
      {"3", PointValue(3.0)},     {"-2.5", PointValue(-2.5)},   {"1e3", PointValue(1000.0)},
      {"true", PointValue(true)}, {"false", PointValue(false)}, {R"("3")", PointValue("3")},
      {R"("")", PointValue("")},  {"null", std::nullopt},       {"12.0", PointValue(12.0)},
  };
  for (const auto& c : cases) {
    PointDef p = point();
    p.value = c.value;
    // The fragment is spliced in unquoted, so a string case has to carry its own quotes, as `"3"`
    // does in its raw literal.
    expect_reads(std::string(R"({"id": "p1", "label": "Flow", "value": )") + c.json + "}", p);
  }
}

// A repeated undeclared key is no fault, unlike a repeated declared one: `color` is given as 1 and
// then 2, and 2 is kept.
TEST(PointReader, UndeclaredKeysKeptInByteOrderWithTheLastRepeat) {
  PointDef p = point();
  Object extra;
  // `ID` differs from `id` by case, so it is undeclared and lands in `extra`. Upper case letters
  // sort before lower case ones in byte order, which puts it ahead of `alpha`.
  extra.insert_or_assign("ID", Value("x"));
  extra.insert_or_assign("alpha", Value(2));
  extra.insert_or_assign("color", Value(2));
  // Objects inside an undeclared value are sorted too: the document gives `b` before `a`.
  Object nested;
  nested.insert_or_assign("a", Value(-1));
  nested.insert_or_assign("b", Value(1.5));
  extra.insert_or_assign("layout", Value(nested));
  extra.insert_or_assign("zeta", Value(nullptr));
  p.extra = extra;
  expect_reads(R"({"zeta": null, "id": "p1", "color": 1, "label": "Flow", "color": 2, "alpha": 2, "ID": "x",)"
               R"( "layout": {"b": 1.5, "a": -1}})",
               p);
}

TEST(PointReader, PointListShapes) {
  using Points = std::vector<PointDef>;
  // A point has no positional form, so `["p1", "Flow"]` is refused. Reading stops at the first
  // faulty element: in the fifth row the second point lacks `label`, and the 5 after it is not
  // reported.
  const FormCase cases[] = {
      {R"(null^)", "invalid type: null, expected a sequence"},
      {R"(^{})", "invalid type: map, expected a sequence"},
      {R"([^["p1", "Flow"]])", "invalid type: sequence, expected struct PointDef"},
      {R"(["p1"^])", "invalid type: string \"p1\", expected struct PointDef"},
      {R"([{"id": "a", "label": "A"}, {"id": "b"}^, 5])", "missing field `label`"},
      {R"([{"id": "a", "label": "A"},]^)", "trailing comma", testing::kTextOnly, testing::kTextOnly},
  };
  for (const FormCase& c : cases) expect_forms<Points>(c);
  expect_reads(R"([])", Points{});
  // The list reader does not look for repeated ids; both points are kept.
  expect_reads(R"([{"id": "a", "label": "A"}, {"id": "a", "label": "A"}])", Points{point("a", "A"), point("a", "A")});
}

TEST(PointValueReader, OptionalValueAtAnyPosition) {
  using Opt = std::optional<PointValue>;
  // The first two rows fail as JSON before a value exists, so the content and value forms have
  // nothing to be tested on. In the last two the JSON is sound and the mismatch is placed after
  // the whole value.
  const FormCase cases[] = {
      {"nul^", "EOF while parsing a value", testing::kTextOnly, testing::kTextOnly},
      {"nulL^", "expected ident", testing::kTextOnly, testing::kTextOnly},
      {"[]^", "data did not match any variant of untagged enum PointValue"},
      {R"({"a": 1}^)", "data did not match any variant of untagged enum PointValue"},
  };
  for (const FormCase& c : cases) expect_forms<Opt>(c);
  expect_reads(" \n null", Opt{});
  // Zero is a present value and must not be confused with the empty optional that null gives.
  expect_reads("0", Opt{PointValue(0.0)});
  expect_reads("-3", Opt{PointValue(-3.0)});
  expect_reads(R"("12.5")", Opt{PointValue("12.5")});
  expect_reads(R"("true")", Opt{PointValue("true")});
}

// The text is parsed before it is matched against the variants, so too much nesting wins over the
// mismatch. 127 open brackets are accepted and then fail as a mismatch; the 128th is refused at
// its own column.
TEST(PointValueReader, NestingLimitComesBeforeTheMismatch) {
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const auto r = read_screen_text<std::optional<PointValue>>(deep, Form::kText);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");
  const std::string ok_depth = std::string(127, '[') + std::string(127, ']');
  const auto m = read_screen_text<std::optional<PointValue>>(ok_depth, Form::kText);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message, "data did not match any variant of untagged enum PointValue");
}

// Undeclared keys are kept together with their values, so both are tested for UTF-8 just as
// declared strings are, at whatever depth they stand.
TEST(PointReader, BytesFormTestsEveryKeptStringForUtf8) {
  const std::string bad_label = "{\"id\": \"p1\", \"label\": \"F\xff\"}";
  const auto bytes = read_screen_text<PointDef>(bad_label, Form::kBytes);
  ASSERT_FALSE(bytes.has_value());
  // The column is that of the bad byte itself: the label's opening quote is column 23, `F` is 24
  // and the 0xFF byte is 25.
  EXPECT_EQ(bytes.error().text(), "invalid unicode code point at line 1 column 25");
  // 0xC3 opens a two-byte sequence, but the closing quote follows it, so the sequence is cut short
  // inside an array under an undeclared key.
  const std::string bad_extra = "{\"id\": \"p1\", \"label\": \"F\", \"note\": [\"\xc3\"]}";
  const auto extra = read_screen_text<PointDef>(bad_extra, Form::kBytes);
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().message, "invalid unicode code point");
  // Here the key itself is cut short, holding two bytes of a three-byte sequence.
  const std::string bad_key = "{\"id\": \"p1\", \"label\": \"F\", \"\xe4\xb8\": 1}";
  EXPECT_FALSE(read_screen_text<PointDef>(bad_key, Form::kBytes).has_value());
}

}  // namespace
}  // namespace vexa::design
