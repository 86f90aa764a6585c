/*
 * Feeds JSON to the screen readers and checks either the resulting `Screen` or the message and
 * place of the fault. Most tests pass a table of `FormCase` rows to `expect_forms`, or compare a
 * hand-built screen through `expect_reads`; those screens start from `minimal()` and their
 * documents mostly come from `doc()`. The forms differ mainly because a value holds its keys
 * sorted and without repeats, whereas text and content parsed from it keep the document's order.
 * Tests about a single form call its `deserialize_` function directly. Each test builds its own
 * data, so they can run in any order.
 */
#include "vexa-design/src/screen_read.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vexa-design/tests/read_forms.hpp"

namespace vexa::design {
namespace {

using core::json::Form;
using core::json::Object;
using core::json::Value;
using model::Canvas;
using model::Group;
using model::HeroConfig;
using model::Link;
using model::Screen;
using model::Zone;
using testing::expect_forms;
using testing::expect_reads;
using testing::FormCase;
using testing::kReads;
using testing::kTextOnly;

// The three strings must equal those in `doc()`, since tests compare a screen built here with a
// document built there. What is not set here keeps its default, so such a comparison checks the
// defaults as well.
Screen minimal() {
  Screen s;
  s.id = "s";
  s.title = "t";
  s.archetype = "a";
  return s;
}

// A document with the three required keys and `members` after them.
std::string doc(std::string_view members) {
  // `members` is pasted in after a comma, so it must hold at least one member; an empty string
  // would leave a trailing comma and a document that is not JSON. The explicit `std::string` is
  // there because a `string_view` cannot be appended to a string with `+` in C++20 and earlier.
  return std::string(R"({"id": "s", "title": "t", "archetype": "a", )") + std::string(members) + "}";
}

// Required keys are checked when the object closes, in the order `id`, `title`, `archetype`. A
// fault inside a member therefore comes first, which lets rows such as `{"zones": null}` leave out
// all three.
TEST(ScreenReader, DocumentFaultsInEveryForm) {
  // Where a key repeats, the value form has already dropped the earlier one. For `{"id": "s",
  // "id": 5}` it sees just the 5 and reports its type; for the repeated `hero` it sees `{}`, which
  // reads well, and goes on to the missing `id`. Null is accepted for `hero` itself, but not for
  // `zones`, `panels` or the strings inside `hero`.
  const FormCase cases[] = {
      {R"({}^)", "missing field `id`"},
      {R"({"id": "s"}^)", "missing field `title`"},
      {R"({"id": "s", "title": "t"}^)", "missing field `archetype`"},
      {R"({"Title": "t", "id": "s", "archetype": "a"}^)", "missing field `title`"},
      {R"({"title": "t", "archetype": 5^})", "invalid type: integer `5`, expected a string"},
      // Text and content meet `title` first; the value form meets `archetype`.
      {R"({"id": "a", "title": 5^, "archetype": 7})", "invalid type: integer `5`, expected a string", std::nullopt,
       "invalid type: integer `7`, expected a string"},
      {R"({"zones": "x"^, "canvas": null})", "invalid type: string \"x\", expected a sequence", std::nullopt,
       "invalid type: null, expected struct Canvas"},
      {R"({"id": "s", "id"^: 5})", "duplicate field `id`", std::nullopt,
       "invalid type: integer `5`, expected a string"},
      {R"({"hero": null, "hero"^: {}})", "duplicate field `hero`", std::nullopt, "missing field `id`"},
      {R"({"id": "s", "title": "t", "archetype": "a", "parent_screen_id": 3^})",
       "invalid type: integer `3`, expected a string"},
      {R"({"assumptions": ["a", 2^]})", "invalid type: integer `2`, expected a string"},
      {R"({"questions": ^{}})", "invalid type: map, expected a sequence"},
      {R"({"zones": ^{}})", "invalid type: map, expected a sequence"},
      {R"({"zones": null^})", "invalid type: null, expected a sequence"},
      {R"({"units": ["x"^]})", "invalid type: string \"x\", expected struct Unit"},
      {R"({"units": [null^]})", "invalid type: null, expected struct Unit"},
      {R"({"units": ^{}})", "invalid type: map, expected a sequence"},
      {R"({"panels": ^[]})", "invalid type: sequence, expected struct Panels"},
      {R"({"panels": null^})", "invalid type: null, expected struct Panels"},
      {R"({"hero": "x"^})", "invalid type: string \"x\", expected struct HeroConfig"},
      {R"({"hero": ^[]})", "invalid type: sequence, expected struct HeroConfig"},
      {R"({"hero": {"image": null^}})", "invalid type: null, expected a string"},
      {R"({"hero": {"bg": 1^}})", "invalid type: integer `1`, expected a string"},
      {R"({"hero": {"bg": null, "bg"^: "x"}})", "duplicate field `bg`", std::nullopt, "missing field `id`"},
  };
  for (const FormCase& c : cases) expect_forms<Screen>(c);
}

// The canvas may be an object or an array of width, height and theme in that order.
TEST(ScreenReader, CanvasFormsAndNumbers) {
  // Given four elements, the text form reads three and then finds a character where the bracket
  // should close, while the other forms compare lengths. A bad element is reported ahead of the
  // excess length, as with `"800"`. A number written with a point or exponent is refused even when
  // it is whole, so 1920.0 does not pass as 1920. 4294967296 is 2^32, one more than a u32 can
  // hold.
  const FormCase cases[] = {
      {R"({"canvas": null^})", "invalid type: null, expected struct Canvas"},
      {R"({"canvas": "wide"^})", "invalid type: string \"wide\", expected struct Canvas"},
      {R"({"canvas": [800, 600, "light", 4^]})", "trailing characters",
       "invalid length 4, expected 3 elements in sequence", "invalid length 4, expected fewer elements in array"},
      {R"({"canvas": ["800"^, 600, "light", 4]})", "invalid type: string \"800\", expected u32"},
      {R"({"canvas": [800,]^})", "trailing comma", kTextOnly, kTextOnly},
      {R"({"canvas": {"width": 1920.0^}})", "invalid type: floating point `1920.0`, expected u32"},
      {R"({"canvas": {"width": 1920.5^}})", "invalid type: floating point `1920.5`, expected u32"},
      {R"({"canvas": {"width": 1e3^}})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"canvas": {"width": 1e20^}})", "invalid type: floating point `1e20`, expected u32"},
      {R"({"canvas": {"height": -1^}})", "invalid value: integer `-1`, expected u32"},
      {R"({"canvas": {"width": 4294967296^}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"canvas": {"width": "1920"^}})", "invalid type: string \"1920\", expected u32"},
      {R"({"canvas": {"width": null^}})", "invalid type: null, expected u32"},
      {R"({"canvas": {"theme": null^}})", "invalid type: null, expected a string"},
      {R"({"canvas": {"theme": "a", "theme"^: "b"}})", "duplicate field `theme`", std::nullopt, "missing field `id`"},
  };
  for (const FormCase& c : cases) expect_forms<Screen>(c);

  const auto canvas_of = [](std::string_view canvas) {
    return doc(std::string(R"("canvas": )") + std::string(canvas));
  };
  // One screen is changed step by step below, so each expectation builds on the one before it and
  // their order matters.
  Screen s = minimal();
  expect_reads(canvas_of("[]"), s);
  s.canvas.width = 1280;
  // Elements left off the end of the array keep their defaults.
  expect_reads(canvas_of("[1280]"), s);
  // Undeclared canvas keys leave no trace, not even in an `extra` member, so the result is the
  // same as for `[1280]`. `Theme` is undeclared too, because case counts.
  expect_reads(canvas_of(R"({"width": 1280, "depth": [1, {"x": null}], "Theme": "light"})"), s);
  // `dark` appears in the expected canvas but not in the document: it is the theme a canvas has
  // when none is given.
  s.canvas = Canvas{1280, 720, "dark"};
  expect_reads(canvas_of("[1280, 720]"), s);
  // 4294967295 is 2^32 - 1, the largest u32, and zero is accepted at the other end.
  s.canvas = Canvas{0, 4294967295, "#102030"};
  expect_reads(canvas_of(R"([0, 4294967295, "#102030"])"), s);
}

TEST(ScreenReader, ZonesGroupsAndLinks) {
  // A fault in a record ends the reading before the document's own missing keys are looked at, so
  // these rows need no `id` or `title`. The exceptions are the rows with a repeated key: the value
  // form holds the last one, finds the record complete and then reports the document's `id`.
  const FormCase cases[] = {
      {R"({"zones": [{"id": "z"}^]})", "missing field `name`"},
      {R"({"zones": [{}^]})", "missing field `id`"},
      {R"({"zones": [{"lane": 5^}]})", "invalid type: integer `5`, expected a string"},
      {R"({"zones": [{"id": "z", "name": "n", "lane": null, "lane"^: "l"}]})", "duplicate field `lane`", std::nullopt,
       "missing field `id`"},
      {R"({"zones": [^[]]})", "invalid type: sequence, expected struct Zone"},
      {R"({"zones": [{"id": "z"}^, 5]})", "missing field `name`"},
      {R"({"groups": [{"id": "g"}^]})", "missing field `kind`"},
      {R"({"groups": [{"members": null^}]})", "invalid type: null, expected a sequence"},
      {R"({"groups": [{"id": "g", "kind": "k", "members": ["u1", 2^]}]})",
       "invalid type: integer `2`, expected a string"},
      {R"({"groups": [null^]})", "invalid type: null, expected struct Group"},
      {R"({"links": [{"to": "b"}^]})", "missing field `from`"},
      {R"({"links": [{"from": "a"}^]})", "missing field `to`"},
      {R"({"links": [{"from": "a", "to": "b", "voltage_kv": "10"^}]})", "invalid type: string \"10\", expected f64"},
      {R"({"links": [{"from": "a", "to": "b", "medium": null^}]})", "invalid type: null, expected a string"},
      {R"({"links": [{"from": "a", "to": "b", "points": null^}]})", "invalid type: null, expected a sequence"},
      {R"({"links": [{"from": "a", "to": "b", "direction": null, "direction"^: "x"}]})", "duplicate field `direction`",
       std::nullopt, "missing field `id`"},
      {R"({"links": [null^]})", "invalid type: null, expected struct Link"},
      // The value form meets `from` before `kind`.
      {R"({"links": [{"kind": 1^, "from": 2}]})", "invalid type: integer `1`, expected a string", std::nullopt,
       "invalid type: integer `2`, expected a string"},
  };
  for (const FormCase& c : cases) expect_forms<Screen>(c);

  Screen s = minimal();
  Zone z{"z", "Zone", std::nullopt, {}};
  // An empty `lane` is kept as a present empty string, while null, used for the first zone in the
  // document, gives the empty optional.
  Zone lane{"z", "Zone", "", {}};
  lane.extra.insert_or_assign("color", Value(2));
  // The same zone stands twice on purpose: ids are not checked for repeats, and the third zone in
  // the document gives `name` before `id` without changing the result.
  s.zones = {z, lane, z};
  Group g{"g", "anything", {}, std::nullopt, {}};
  // `members` is a plain list of strings: the repeated `u1` stays, and nothing requires a unit of
  // that id to exist in the document.
  Group members{"g2", "train", {"u1", "u1"}, "n", {}};
  s.groups = {g, members};
  Link l;
  l.from = "a";
  l.to = "b";
  Link full = l;
  // The document writes 10 without a point, and it still reads as a double.
  full.voltage_kv = 10.0;
  full.medium = "";
  full.kind = "Flow";
  // A document key that happens to be spelled `extra` has no special meaning. It is undeclared
  // like any other and is stored under its own name inside the `extra` member.
  full.extra.insert_or_assign("extra", Value(core::json::Array{Value(1), Value(0.5), Value(nullptr)}));
  s.links = {l, full};
  expect_reads(
      doc(R"("zones": [{"id": "z", "name": "Zone", "lane": null}, {"id": "z", "name": "Zone", "lane": "",)"
          R"( "color": 1, "color": 2}, {"name": "Zone", "id": "z"}], "groups": [{"id": "g", "kind": "anything"},)"
          R"( {"id": "g2", "kind": "train", "members": ["u1", "u1"], "note": "n"}], "links": [{"from": "a",)"
          R"( "to": "b"}, {"from": "a", "to": "b", "voltage_kv": 10, "medium": "", "kind": "Flow",)"
          R"( "points": [], "extra": [1, 0.5, null]}])"),
      s);
}

TEST(ScreenReader, DefaultsHeroQuestionsAndExtras) {
  expect_reads(R"({"id": "s", "title": "t", "archetype": "a"})", minimal());

  Screen s = minimal();
  // An empty `hero` object is a present hero with default members, which is not the same as null,
  // tested next, which gives no hero at all.
  s.hero = HeroConfig{};
  s.parent_screen_id = std::nullopt;
  expect_reads(doc(R"("hero": {}, "parent_screen_id": null)"), s);
  s.hero = std::nullopt;
  expect_reads(doc(R"("hero": null)"), s);

  Screen q = minimal();
  // The document writes `b` before `a`. Kept objects are sorted by key, so the order in the text
  // is lost.
  Object ba;
  ba.insert_or_assign("a", Value(core::json::Array{Value(1)}));
  ba.insert_or_assign("b", Value(2));
  // Questions may be any JSON value, and null counts as an element here rather than as an absent
  // one. Assumptions have to be strings.
  q.questions = {Value(1), Value("why"), Value(nullptr), Value(ba)};
  q.assumptions = {"x"};
  q.schema = "orvanta/screen-v0";
  expect_reads(doc(R"("questions": [1, "why", null, {"b": 2, "a": [1]}], "assumptions": ["x"],)"
                   R"( "schema": "orvanta/screen-v0")"),
               q);

  Screen e = minimal();
  Object author;
  author.insert_or_assign("name", Value("w"));
  // `Zoom` is given as 1 and then as -1; the last one is kept.
  e.extra.insert_or_assign("Zoom", Value(-1));
  e.extra.insert_or_assign("author", Value(author));
  // `theme` is declared for the canvas but not for the document, so at this level it is an extra
  // and the canvas keeps its default theme.
  e.extra.insert_or_assign("theme", Value("light"));
  HeroConfig hero{"h.png", "black", {}};
  // 18446744073709551615 is 2^64 - 1. It has to be kept as an unsigned integer, because a double
  // would round it to 2^64 and a signed 64-bit integer cannot hold it.
  hero.extra.insert_or_assign("fit", Value(18446744073709551615ULL));
  e.hero = hero;
  expect_reads(doc(R"("author": {"name": "w"}, "theme": "light", "Zoom": 1, "Zoom": -1,)"
                   R"( "hero": {"fit": 18446744073709551615, "bg": "black", "image": "h.png"})"),
               e);
}

// Uses keys that nearly match a declared one: a shorter form of it, one with a trailing blank, one
// in another case. None may be taken for the declared key, and whether it is then kept or dropped
// depends on the record.
TEST(ScreenReader, KeysMatchWholeAndExactly) {
  Screen s = minimal();
  s.extra.insert_or_assign("parent_screen", Value("p"));
  s.extra.insert_or_assign("id ", Value("x"));
  Zone z{"z", "n", std::nullopt, {}};
  // The empty string is a legal JSON key and is kept like other undeclared keys.
  z.extra.insert_or_assign("", Value(1));
  s.zones = {z};
  model::Unit u;
  u.id = "u";
  u.name = "n";
  u.kind = "pump";
  u.status_tag = "T";
  u.status_map = {{"1", "run"}};
  u.extra.insert_or_assign("target_screen", Value("d"));
  s.units = {u};
  Link l;
  l.from = "a";
  l.to = "b";
  l.kind = "signal";
  s.links = {l};
  s.panels.extra.insert_or_assign("default_selected", Value("u"));
  // Batch steps keep no undeclared keys: `Name` and `state` are dropped, and `pending` comes from
  // the default. The number under `state` raises no type fault because the value is skipped.
  s.panels.batch_steps = {model::BatchStep{"mix", "pending", std::nullopt}};
  // `refx`, `Ref` and `OK` match no declared key, so the last member stays at its default of true
  // although the document says `"OK": false`.
  s.panels.ccp_checks = {model::CcpCheck{"c", "", "", std::nullopt, true}};
  expect_reads(
      doc(R"("parent_screen": "p", "id ": "x", "zones": [{"id": "z", "name": "n", "": 1}],)"
          R"( "units": [{"id": "u", "name": "n", "kind": "pump", "status_tag": "T", "status_map": {"1": "run"},)"
          R"( "target_screen": "d"}], "links": [{"from": "a", "to": "b", "kind": "signal"}],)"
          R"( "panels": {"default_selected": "u", "batch_steps": [{"name": "mix", "Name": "x", "state": 1}],)"
          R"( "ccp_checks": [{"code": "c", "refx": "r", "Ref": "r", "OK": false}]})"),
      s);
}

TEST(ScreenReader, WholeDocumentSyntaxAndPositions) {
  // Rows marked `kTextOnly` are not well-formed JSON, so no content or value can be made from
  // them. A syntax fault also wins over a type fault in the same place: `01` and `1e999` are
  // reported as bad numbers, not as numbers where a string was expected. For a wrong type, an
  // array is marked before its opening bracket, but null or a string after its end.
  const FormCase cases[] = {
      {"^", "EOF while parsing a value", kTextOnly, kTextOnly},
      {"  \n^", "EOF while parsing a value", kTextOnly, kTextOnly},
      {"\xEF^\xBB\xBF{}", "expected value", kTextOnly, kTextOnly},
      {"^[]", "invalid type: sequence, expected struct Screen"},
      {"  ^[]", "invalid type: sequence, expected struct Screen"},
      {"null^", "invalid type: null, expected struct Screen"},
      {R"("{}"^)", "invalid type: string \"{}\", expected struct Screen"},
      {"{\"id\": \"s\", \"title\": \"t\", \"archetype\": \"a\"} x^", "trailing characters", kTextOnly, kTextOnly},
      {"{\"id\": \"s\", \"title\": \"t\", \"archetype\": \"a\"}\n {^}", "trailing characters", kTextOnly, kTextOnly},
      {"{\"id\": \"s\",\n \"title\": \"t\",\n\n^", "EOF while parsing a value", kTextOnly, kTextOnly},
      {"{\"id\": \"s\",\n \"title\": \"t\"\n^", "EOF while parsing an object", kTextOnly, kTextOnly},
      {"{\"id\": \"s\"\xE3^\x80\x80}", "expected `,` or `}`", kTextOnly, kTextOnly},
      {R"({"id": +^1})", "expected value", kTextOnly, kTextOnly},
      {R"({"id": 01^})", "invalid number", kTextOnly, kTextOnly},
      {R"({"id": 1e999^})", "number out of range", kTextOnly, kTextOnly},
      {R"({"id": "a\x^"})", "invalid escape", kTextOnly, kTextOnly},
      {R"({"id": "\udc00^"})", "lone leading surrogate in hex escape", kTextOnly, kTextOnly},
      {R"({"id": "\ud800"^})", "unexpected end of hex escape", kTextOnly, kTextOnly},
      {"{\"id\": \"a\t^b\"}", "control character (\\u0000-\\u001F) found while parsing a string", kTextOnly, kTextOnly},
      {R"({"id" "^s"})", "expected `:`", kTextOnly, kTextOnly},
      {R"({1^: 2})", "key must be a string", kTextOnly, kTextOnly},
      {R"({"id": "s",}^)", "trailing comma", kTextOnly, kTextOnly},
      {R"({"id": tru}^)", "expected ident", kTextOnly, kTextOnly},
      {R"({"questions": [1 2^]})", "expected `,` or `]`", kTextOnly, kTextOnly},
  };
  for (const FormCase& c : cases) expect_forms<Screen>(c);
}

TEST(ScreenReader, NestingLimitInTextForms) {
  // The document object is the first level; 126 more arrays under an
  // undeclared key make 127.
  const auto nested = [](int arrays) {
    return doc(R"("deep": )" + std::string(arrays, '[') + std::string(arrays, ']'));
  };
  // One object and 126 arrays make 127 levels, the deepest nesting accepted. The next call adds
  // one array and is refused, this time through the reader that takes bytes.
  EXPECT_TRUE(deserialize_screen_json_slice(nested(126)).has_value());
  const auto r = deserialize_screen_json_reader(nested(127));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // The array that holds the questions counts as a level as well, so 127 brackets under the
  // document object make 128.
  const auto q = deserialize_screen_json_slice(doc(R"("questions": )" + std::string(127, '[') + std::string(127, ']')));
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().message, "recursion limit exceeded");
  // Values under undeclared canvas keys are skipped rather than built, and the limit does not
  // apply to them: 200 arrays inside two objects still read. The added brace closes the canvas;
  // `doc()` closes the document.
  const std::string skipped = doc(R"("canvas": {"x": )" + std::string(200, '[') + std::string(200, ']') + "}");
  EXPECT_TRUE(deserialize_screen_json_slice(skipped).has_value());
}

TEST(ScreenReader, BytesFormRefusesInvalidUtf8InKeptStringsOnly) {
  // The title holds the first two bytes of a three-byte sequence. The bytes form refuses it, while
  // the slice form accepts the same input, as it does not test the encoding.
  const std::string in_title = "{\"id\": \"s\", \"title\": \"\xe6\xb0\", \"archetype\": \"a\"}";
  const auto r = deserialize_screen_json_reader(in_title);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid unicode code point");
  EXPECT_TRUE(deserialize_screen_json_slice(in_title).has_value());
  // The same kind of bad byte is accepted under the canvas, where the note is dropped, and refused
  // below under the document, where it is kept.
  const std::string in_canvas = doc("\"canvas\": {\"note\": \"\xff\"}");
  EXPECT_TRUE(deserialize_screen_json_reader(in_canvas).has_value());
  const std::string in_extra = doc("\"note\": \"\xff\"");
  EXPECT_FALSE(deserialize_screen_json_reader(in_extra).has_value());
}

TEST(ScreenReader, SkippedValuesNeedOnlyBeWellFormed) {
  // Under an undeclared key of the canvas a lone surrogate escape is read
  // over; under an undeclared key of the document it is kept, and refused.
  EXPECT_TRUE(deserialize_screen_json_reader(doc(R"("canvas": {"note": "\udc00"})")).has_value());
  const auto kept = deserialize_screen_json_reader(doc(R"("note": "\udc00")"));
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().message, "lone leading surrogate in hex escape");
  // A skipped value that is not well-formed JSON refuses the document.
  const auto broken = deserialize_screen_json_slice(doc(R"("canvas": {"note": [1, }})"));
  // While skipping, a bracket after a comma is simply a missing value, so the message is `expected
  // value` and not the `trailing comma` that kept values give.
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "expected value");
  // All quotes and braces are closed here; the fault is the escape `\q`. Skipping still checks
  // which letter follows a backslash, though it does not check that surrogates pair up.
  const auto unclosed = deserialize_screen_json_slice(doc(R"("canvas": {"note": "a\q"})"));
  ASSERT_FALSE(unclosed.has_value());
  EXPECT_EQ(unclosed.error().message, "invalid escape");
}

// Two entry points read the same parsed value but spell a float differently in their messages: one
// writes out all the digits, the other uses the exponent. Neither message gives a line or column,
// since a parsed value has no positions.
TEST(ScreenReader, PatchedDocumentsNameFloatsWithoutExponent) {
  const auto v = core::json::parse_value(doc(R"("canvas": [1e20])"));
  ASSERT_TRUE(v.has_value());
  const auto patched = deserialize_screen_from_value(*v);
  ASSERT_FALSE(patched.has_value());
  EXPECT_EQ(patched.error().text(), "invalid type: floating point `100000000000000000000.0`, expected u32");
  const auto tool = deserialize_screen_value(*v);
  ASSERT_FALSE(tool.has_value());
  EXPECT_EQ(tool.error().text(), "invalid type: floating point `1e20`, expected u32");
}

TEST(ScreenReader, ContentFromAToolRequestMeetsKeysInByteOrder) {
  // A plan request's screen is buffered from the parsed arguments, so its
  // objects are sorted: `canvas` is met before `zones`.
  const auto v = core::json::parse_value(R"({"zones": "x", "canvas": null})");
  ASSERT_TRUE(v.has_value());
  const auto r = deserialize_screen_content(*v);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "invalid type: null, expected struct Canvas");
  // Content parsed from text keeps repeated keys. The repeated `fit` is undeclared and passes, so
  // the fault reported is the second `image`, further on.
  const auto repeated = core::json::parse_content(R"({"image": "a", "fit": 1, "fit": 2, "image": "b"})");
  ASSERT_TRUE(repeated.has_value());
  const auto twice = deserialize_hero_content(*repeated);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "duplicate field `image`");
  const auto fits = core::json::parse_content(R"({"bg": null, "fit": 1, "fit": 2})");
  ASSERT_TRUE(fits.has_value());
  const auto hero_fit = deserialize_hero_content(*fits);
  ASSERT_TRUE(hero_fit.has_value());
  // Written back, the null `bg` is left out, the absent `image` appears as an empty string and the
  // last `fit` is the one kept.
  EXPECT_EQ(core::json::to_compact(*hero_fit), R"({"image":"","fit":2})");
  const auto hero = deserialize_hero_content(Value("x"));
  ASSERT_FALSE(hero.has_value());
  EXPECT_EQ(hero.error().text(), "invalid type: string \"x\", expected struct HeroConfig");
}

}  // namespace
}  // namespace vexa::design
