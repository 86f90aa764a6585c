/*
 * Reads small JSON documents into the demo records and compares the outcome, mostly the exact
 * error text, across JSON text, JSON bytes, a parsed value and buffered content. The four helper
 * templates below turn a read into either "ok" or its error text, so one table row can drive
 * several readers. The two tree helpers parse the document first and then read the record from the
 * tree, which is why their messages carry no line and column. The later part moves from reading to
 * declarations: faulty ones, one with 150 members, and one member that is kept as a tree. Expected
 * columns are worked out from the literal documents, so changing even a space in a document shifts
 * them.
 */
#include "vexa-core/src/json_record.hpp"

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/json_demo_records.hpp"

namespace vexa::core::json::demo {
namespace {

// The later of two disagreeing rule sets: found floats in the shortest form
// and detached errors placed after the container's end check.
const ReadOptions kShortestRules{NumberForm::kApi, DetachedPosition::kAfterContainerEnd};

// Folds the result into one string, so a test compares a success and a failure in the same way.
// Leaving out the options gives the default rule set, and passing kShortestRules selects the other
// one. The error text has the position but not the path; tests that want the path call
// text_with_path() themselves.
template <typename T>
std::string text_err(std::string_view doc, const ReadOptions& o = {}) {
  auto r = read_text<T>(doc, o);
  return r ? "ok" : r.error().text();
}

// Same folding as text_err, over the byte reader. Its own use is input that is not valid UTF-8,
// such as the \xFF documents further down.
template <typename T>
std::string bytes_err(std::string_view doc, const ReadOptions& o = {}) {
  auto r = read_bytes<T>(doc, o);
  return r ? "ok" : r.error().text();
}

// Parses the document into a value first and reads the record from that. A syntax error in the
// document therefore comes back as "bad test document: ...", which cannot be mistaken for an error
// of the record read. By then repeated keys are already merged and keys sorted, so some messages
// differ from those of the text reader.
template <typename T>
std::string value_err(std::string_view doc, const ReadOptions& o = {}) {
  auto v = parse_value(doc);
  if (!v) return "bad test document: " + v.error().text();
  auto r = read_value<T>(*v, o);
  return r ? "ok" : r.error().text();
}

// Like value_err, but over buffered content, which keeps repeated keys and the order of the
// source. Duplicate keys can therefore still be reported here, though without a position.
template <typename T>
std::string content_err(std::string_view doc, const ReadOptions& o = {}) {
  auto v = parse_content(doc);
  if (!v) return "bad test document: " + v.error().text();
  auto r = read_content<T>(*v, o);
  return r ? "ok" : r.error().text();
}

// One document with its two expected messages. In the rows below, the text message is the tree
// message followed by the line and column; both are spelled out, so a failing comparison shows the
// complete expected string.
struct Case {
  // The columns count from 1 within this string. In {"id": 5} the digit 5 is the eighth character,
  // hence column 8 for the wrong type. An error raised before an opening bracket is consumed
  // points one character earlier, as with "  []" at column 2.
  std::string_view doc;
  std::string_view text;  // JSON text and JSON bytes
  std::string_view tree;  // parsed value and buffered content, no position
};

// Record errors that read the same in all four forms, apart from the
// position that only the text forms have.
const Case kScreenCases[] = {
    {"{}", "missing field `id` at line 1 column 2", "missing field `id`"},
    {"  []", "invalid type: sequence, expected struct Screen at line 1 column 2",
     "invalid type: sequence, expected struct Screen"},
    {"\"s\"", "invalid type: string \"s\", expected struct Screen at line 1 column 3",
     "invalid type: string \"s\", expected struct Screen"},
    {"{\"id\": 5}", "invalid type: integer `5`, expected a string at line 1 column 8",
     "invalid type: integer `5`, expected a string"},
    {"{\"id\": \"s\", \"title\": null}", "invalid type: null, expected a string at line 1 column 25",
     "invalid type: null, expected a string"},
    {"{\"title\": true}", "invalid type: boolean `true`, expected a string at line 1 column 14",
     "invalid type: boolean `true`, expected a string"},
    {"{\"id\": \"s\", \"canvas\": {\"width\": 1920.0}}",
     "invalid type: floating point `1920.0`, expected u32 at line 1 column 38",
     "invalid type: floating point `1920.0`, expected u32"},
    {"{\"id\": \"s\", \"canvas\": {\"width\": -1}}", "invalid value: integer `-1`, expected u32 at line 1 column 34",
     "invalid value: integer `-1`, expected u32"},
    {"{\"id\": \"s\", \"canvas\": {\"width\": 4294967296}}",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 42",
     "invalid value: integer `4294967296`, expected u32"},
    {"{\"id\": \"s\", \"canvas\": {\"width\": \"1920\"}}",
     "invalid type: string \"1920\", expected u32 at line 1 column 38", "invalid type: string \"1920\", expected u32"},
    {"{\"id\": \"s\", \"canvas\": {\"width\": 1e20}}",
     "invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column 36",
     "invalid type: floating point `100000000000000000000.0`, expected u32"},
    {"{\"id\": \"s\", \"canvas\": {\"width\": -0}}",
     "invalid type: floating point `-0.0`, expected u32 at line 1 column 34",
     "invalid type: floating point `-0.0`, expected u32"},
    {"{\"id\": \"s\", \"canvas\": \"wide\"}",
     "invalid type: string \"wide\", expected struct Canvas at line 1 column 28",
     "invalid type: string \"wide\", expected struct Canvas"},
    {"{\"id\": \"s\", \"units\": null}", "invalid type: null, expected a sequence at line 1 column 25",
     "invalid type: null, expected a sequence"},
    {"{\"id\": \"s\", \"units\": {}}", "invalid type: map, expected a sequence at line 1 column 21",
     "invalid type: map, expected a sequence"},
    {"{\"id\": \"s\", \"units\": [[\"u\"]]}", "invalid type: sequence, expected struct Unit at line 1 column 22",
     "invalid type: sequence, expected struct Unit"},
    {"{\"id\": \"s\", \"units\": [{}]}", "missing field `id` at line 1 column 24", "missing field `id`"},
    {"{\"id\": \"s\", \"units\": [{\"name\": 5}]}", "invalid type: integer `5`, expected a string at line 1 column 32",
     "invalid type: integer `5`, expected a string"},
    {"{\"id\": \"s\", \"units\": [{\"id\": \"u\"}]}", "missing field `name` at line 1 column 33",
     "missing field `name`"},
    {"{\"id\": \"s\", \"units\": [{\"id\": \"u\", \"name\": \"n\", \"order\": 3000000000}]}",
     "invalid value: integer `3000000000`, expected i32 at line 1 column 66",
     "invalid value: integer `3000000000`, expected i32"},
    {"{\"id\": \"s\", \"units\": [{\"id\": \"u\", \"name\": \"n\", \"order\": 2.0}]}",
     "invalid type: floating point `2.0`, expected i32 at line 1 column 59",
     "invalid type: floating point `2.0`, expected i32"},
    {"{\"id\": \"s\", \"units\": [{\"id\": \"u\", \"name\": \"n\", \"status_map\": {\"run\": 1}}]}",
     "invalid type: integer `1`, expected a string at line 1 column 70",
     "invalid type: integer `1`, expected a string"},
    {"{\"id\": \"s\", \"units\": [{\"id\": \"u\", \"name\": \"n\", \"anchor\": [1]}]}",
     "invalid length 1, expected an array of length 2 at line 1 column 60",
     "invalid length 1, expected an array of length 2"},
    {"{\"id\": \"s\", \"units\": [{\"id\": \"u\", \"name\": \"n\", \"anchor\": [1, \"2\"]}]}",
     "invalid type: string \"2\", expected f64 at line 1 column 64", "invalid type: string \"2\", expected f64"},
    {"{\"id\": \"s\", \"units\": [{\"id\": \"u\", \"name\": \"n\", \"points\": [{\"id\": \"p\", \"label\": \"L\", "
     "\"access\": \"READ_ONLY\"}]}]}",
     "unknown variant `READ_ONLY`, expected `read_only` or `read_write` at line 1 column 105",
     "unknown variant `READ_ONLY`, expected `read_only` or `read_write`"},
    {"{\"id\": \"s\", \"units\": [{\"id\": \"u\", \"name\": \"n\", \"points\": [{\"id\": \"p\", \"label\": \"L\", "
     "\"sp\": true}]}]}",
     "invalid type: boolean `true`, expected f64 at line 1 column 94", "invalid type: boolean `true`, expected f64"},
};

// Runs a row through the four readers, so a change to the wording in one of them shows up as a
// difference from the others. A row belongs in this table only if its message is the same
// everywhere; documents on which the readers disagree have their own tests below.
TEST(JsonRecordTest, RecordErrorsInAllFourForms) {
  for (const Case& c : kScreenCases) {
    // The comparisons sit on the same source lines for all rows, so without this trace a failure
    // would not say which document caused it.
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(text_err<Screen>(c.doc), c.text);
    EXPECT_EQ(bytes_err<Screen>(c.doc), c.text);
    EXPECT_EQ(value_err<Screen>(c.doc), c.tree);
    EXPECT_EQ(content_err<Screen>(c.doc), c.tree);
  }
}

// Gives only the required members at each level and checks what the rest turn into: a default
// value, an empty optional or an empty container.
TEST(JsonRecordTest, DefaultsOfAnAbsentOrShortRecord) {
  auto s =
      read_text<Screen>(R"({"id": "s", "units": [{"id": "u", "name": "n", "points": [{"id": "p", "label": "L"}]}]})");
  // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
  // when the read failed. The message prints the reader's own error.
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->title, "");
  EXPECT_EQ(s->canvas.width, 1920u);
  EXPECT_EQ(s->canvas.theme, "dark");
  const Point& p = s->units.at(0).points.at(0);
  // The three optionals are joined with ||, so the check fails if even one of them holds a value.
  EXPECT_FALSE(p.value || p.sp || p.tag);
  EXPECT_EQ(p.kind, "analog");
  EXPECT_EQ(p.access, Access::kReadOnly);
  EXPECT_TRUE(p.extra.empty());
  EXPECT_FALSE(s->units[0].order || s->units[0].anchor);
}

// A record may be read from an array whose elements fill the members in declaration order. [800]
// sets only the width, and the height keeps its default of 1080. Whether a record accepts this
// form belongs to its declaration: Canvas and Tag do, while Unit rejects a sequence.
TEST(JsonRecordTest, PositionalForm) {
  auto c = read_text<Canvas>("[800]");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width, 800u);
  EXPECT_EQ(c->height, 1080u);
  // An empty array is enough for Canvas, as none of its members is required.
  auto empty = read_value<Canvas>(Value(Array{}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->theme, "dark");
  const std::string_view four = R"([800, 600, "light", 1])";
  // The fourth element is the surplus one, and its digit stands at column 21. The text reader
  // stops there and does not count on, whereas the two tree readers know the full length and
  // report 4, each in its own wording.
  EXPECT_EQ(text_err<Canvas>(four), "trailing characters at line 1 column 21");
  EXPECT_EQ(value_err<Canvas>(four), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(content_err<Canvas>(four), "invalid length 4, expected 3 elements in sequence");
  // A comma straight before the closing bracket is reported at the bracket, column 7 here. The
  // next line checks the same after the last member has been filled, where the reader must not
  // take it for surplus elements.
  EXPECT_EQ(text_err<Canvas>("[800, ]"), "trailing comma at line 1 column 7");
  EXPECT_EQ(text_err<Canvas>("[800,600,\"x\",]"), "trailing comma at line 1 column 14");
  EXPECT_EQ(text_err<Canvas>("[null]"), "invalid type: null, expected u32 at line 1 column 5");
  // Column 0 means that nothing was consumed: the sequence is refused before its opening bracket
  // is taken.
  EXPECT_EQ(text_err<Unit>("[\"u\", \"n\"]"), "invalid type: sequence, expected struct Unit at line 1 column 0");
  // A required member needs its element.
  auto tag = read_text<Tag>(R"(["T1", "g", "calc"])");
  // Three of six elements are given. The members after them take their defaults, such as the poll
  // interval of 1000.
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->kind, TagKind::kCalc);
  EXPECT_EQ(tag->poll_interval_ms, 1000u);
  // Tag has a required member, so the empty array fails where it was fine for Canvas. The message
  // states the full element count of the record, 6, and not how many are required.
  EXPECT_EQ(text_err<Tag>("[]"), "invalid length 0, expected struct Tag with 6 elements at line 1 column 2");
  EXPECT_EQ(value_err<Tag>("[]"), "invalid length 0, expected struct Tag with 6 elements");
  EXPECT_EQ(text_err<Tag>(R"(["T", "g", "io", 1, 5, 0.5, 7])"), "trailing characters at line 1 column 29");
  EXPECT_EQ(content_err<Tag>(R"(["T", "g", "io", 1, 5, 0.5, 7])"), "invalid length 7, expected 6 elements in sequence");
}

TEST(JsonRecordTest, KeysMatchExactlyAndUndeclaredOnesGoToExtra) {
  auto p = read_text<Point>(R"({"ID": 1, "id": "p", "label": "L", "zeta": 1, "alpha": [2], "B": {"y": 1, "x": 2}})");
  ASSERT_TRUE(p);
  // The extra object comes out in byte order, so the upper-case keys stand before the lower-case
  // ones, and nested objects are sorted too. The document gave them in another order.
  EXPECT_EQ(to_compact(Value(p->extra)), R"({"B":{"x":2,"y":1},"ID":1,"alpha":[2],"zeta":1})");
  // "ID" went to extra, so `id` was not met. A missing member is known only once the object ends,
  // hence column 25, the closing brace.
  EXPECT_EQ(text_err<Point>(R"({"ID": "p", "label": "L"})"), "missing field `id` at line 1 column 25");
  auto escaped = read_text<Point>(R"({"\u0069d": "p", "label": "L", "c": 1, "c": null})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->id, "p");
  // Undeclared keys may repeat: the last value replaces the earlier one, here null over 1. The
  // duplicate error is for declared keys only.
  EXPECT_EQ(to_compact(Value(escaped->extra)), R"({"c":null})");
  // The escaped second key decodes to "id" and counts as a repeat. The column is that of the key's
  // closing quote, 21, counted in raw characters with the escape taking six.
  EXPECT_EQ(text_err<Point>(R"({"id": "p", "\u0069d": "q"})"), "duplicate field `id` at line 1 column 21");
  // A key counts as met once it appeared, null included.
  EXPECT_EQ(text_err<Point>(R"({"value": null, "id": "p", "value": 5})"),
            "duplicate field `value` at line 1 column 34");
  // The required members are missing as well, but the repeat is met while the keys are being read,
  // before the check for missing members at the end.
  EXPECT_EQ(content_err<Point>(R"({"tag": "a", "tag": "b"})"), "duplicate field `tag`");
  // A parsed value holds each key once: the last one.
  auto last = read_value<Point>(*parse_value(R"({"id": "p", "label": "a", "label": "b"})"));
  // The same repetition would be an error in the text form. Here the parser has already settled
  // it, so the read succeeds with the later label.
  ASSERT_TRUE(last);
  EXPECT_EQ(last->label, "b");
}

// Launch is declared to refuse undeclared keys. The error must have the same wording in the
// readers tried here, carry its own reason so callers can tell it apart, and count as a data
// error, since the JSON itself is well formed.
TEST(JsonRecordTest, RecordsThatRefuseUndeclaredKeys) {
  const std::string_view cwd = R"({"command": "x", "cwd": "y"})";
  const std::string_view expected = "unknown field `cwd`, expected one of `command`, `args`, `window`";
  auto text = read_text<Launch>(cwd);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), std::string(expected) + " at line 1 column 22");
  EXPECT_EQ(text.error().reason, ReadReason::kUnknownField);
  EXPECT_EQ(text.error().category, ErrorCategory::kData);
  auto tree = read_value<Launch>(*parse_value(cwd));
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().text(), expected);
  EXPECT_EQ(tree.error().reason, ReadReason::kUnknownField);
  EXPECT_EQ(content_err<Launch>(cwd), expected);

  // Placed where a duplicate key would be, after the key's closing quote.
  const std::string_view spaced = R"({"command": "x" , "cwd"  :  1})";
  // The closing quote of "cwd" is at column 23 and two spaces follow before the colon. The default
  // rules report at the quote; the other rule set reports after the spaces, at column 25.
  EXPECT_EQ(text_err<Launch>(spaced), std::string(expected) + " at line 1 column 23");
  EXPECT_EQ(text_err<Launch>(spaced, kShortestRules), std::string(expected) + " at line 1 column 25");
  // Reading stops at the key: its value and what follows are not looked at.
  EXPECT_EQ(text_err<Launch>(R"({"cwd": [}, "command": 5})"),
            std::string("unknown field `cwd`, expected one of "
                        "`command`, `args`, `window` at line 1 column 6"));

  // The other faults of such a record keep the general reason.
  for (const std::string_view doc :
       {R"({"args": []})", R"({"command": 5})", R"({"command" "x"})", "{\"command\": \"x\""}) {
    // The four documents lack the required member, give it the wrong type, omit a colon and omit
    // the closing brace. None of them may carry the unknown-field reason.
    auto r = read_text<Launch>(doc);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error().reason, ReadReason::kOther) << r.error().text();
  }

  // Declared keys read as before; the nested record without the option
  // still skips its undeclared key.
  auto ok = read_text<Launch>(R"({"args": ["-v"], "command": "x", "window": {"width": 800, "dpi": 2}})");
  // The nested "dpi" key is undeclared too. That it passes shows that refusal applies to the
  // record that asks for it and does not spread to records inside it.
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->command, "x");
  EXPECT_EQ(ok->args, std::vector<std::string>{"-v"});
  EXPECT_EQ(ok->window.width, 800u);
  EXPECT_EQ(text_err<Canvas>(R"({"cwd": "y"})"), "ok");
  // The positional form has no keys to refuse. It also shows that null is accepted in the place of
  // args.
  EXPECT_EQ(text_err<Launch>(R"(["x", null, [640]])"), "ok");
  // When written, the empty args is left out, while the window is written with its defaults filled
  // in.
  EXPECT_EQ(to_compact(*read_text<Launch>(R"({"command": "x"})")),
            R"({"command":"x","window":{"width":1920,"height":1080,"theme":"dark"}})");
}

// A read stops at the first fault, so the order in which keys arrive decides the message. Text and
// buffered content follow the document and meet "title" first. A parsed value is sorted, so "id"
// comes first and its 7 is reported.
TEST(JsonRecordTest, KeyOrderDecidesWhichFaultIsReported) {
  const std::string_view doc = R"({"title": 5, "id": 7})";
  EXPECT_EQ(text_err<Screen>(doc), "invalid type: integer `5`, expected a string at line 1 column 11");
  EXPECT_EQ(value_err<Screen>(doc), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(content_err<Screen>(doc), "invalid type: integer `5`, expected a string");
  // `id` is missing here, yet the wrong type wins, because missing members are looked for only
  // after the present ones were read.
  EXPECT_EQ(value_err<Screen>(R"({"title": 5})"), "invalid type: integer `5`, expected a string");
}

// Null empties an optional member, but it does not stand for "use the default": "kind" has a
// default and still rejects null, just as the required "id" does.
TEST(JsonRecordTest, NullRulesPerMember) {
  auto p = read_text<Point>(R"({"id": "p", "label": "L", "sp": null, "tag": null, "value": null})");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->sp || p->tag || p->value);
  EXPECT_EQ(text_err<Point>(R"({"id": "p", "label": "L", "kind": null})"),
            "invalid type: null, expected a string at line 1 column 38");
  EXPECT_EQ(text_err<Point>(R"({"id": null})"), "invalid type: null, expected a string at line 1 column 11");
  auto s = read_text<Screen>(R"({"id": "s", "meta": null, "x": null})");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->meta);
  // An undeclared null is kept as an entry holding null and is not dropped, so looking up the key
  // succeeds.
  EXPECT_TRUE(s->extra.find("x")->is_null());
}

// The kind of the JSON value alone picks the alternative: a number, a boolean or a string. An
// array fits none of them, and the error then names the enum instead of one expected type.
TEST(JsonRecordTest, UntaggedValues) {
  const std::string head = R"({"id": "p", "label": "L", "value": )";
  // Completes the document around one value. The closing brace follows the value directly, unlike
  // in the bad document below, where a space in between makes the two rule sets differ.
  auto read_reading = [&](std::string_view v) { return read_text<Point>(head + std::string(v) + "}"); };
  EXPECT_EQ(read_reading("3")->value->v, (Reading{3.0}.v));
  EXPECT_EQ(read_reading("true")->value->v, (Reading{true}.v));
  // A string of digits stays a string and is not turned into the number 12.5.
  EXPECT_EQ(read_reading("\"12.5\"")->value->v, (Reading{std::string("12.5")}.v));
  const std::string bad = head + "[1, 2] }";
  // The array ends at column 41. The default rules report there, and the other rule set goes on
  // past the space to the closing brace at column 43.
  EXPECT_EQ(text_err<Point>(bad), "data did not match any variant of untagged enum Reading at line 1 column 41");
  EXPECT_EQ(text_err<Point>(bad, kShortestRules),
            "data did not match any variant of untagged enum Reading at line 1 column 43");
  EXPECT_EQ(value_err<Point>(bad), "data did not match any variant of untagged enum Reading");
}

// An enumeration word may be a plain string or an object with that word as its single key and a
// unit value. The readers agree on what is valid except for one row: an empty object as the unit
// value passes only from buffered content. For the other faults the text reader often has a
// wording of its own.
TEST(JsonRecordTest, EnumerationWordsByForm) {
  // Three expectations per row, because text, buffered content and parsed value may each differ.
  // In the rows the columns start at 37, the first character of the access value.
  struct WordCase {
    std::string_view access;
    std::string_view text;
    std::string_view content;
    std::string_view value;
  };
  const WordCase cases[] = {
      {R"("read_write")", "ok", "ok", "ok"},
      {R"({"read_write": null})", "ok", "ok", "ok"},
      {R"({"read_write": {}})", "invalid type: map, expected unit at line 1 column 51", "ok",
       "invalid type: map, expected unit"},
      {R"({"read_write": 5})", "invalid type: integer `5`, expected unit at line 1 column 52",
       "invalid type: integer `5`, expected unit", "invalid type: integer `5`, expected unit"},
      {R"({"bogus": null})", "unknown variant `bogus`, expected `read_only` or `read_write` at line 1 column 44",
       "unknown variant `bogus`, expected `read_only` or `read_write`",
       "unknown variant `bogus`, expected `read_only` or `read_write`"},
      {R"({})", "expected value at line 1 column 38", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key"},
      {R"({"read_write": null, "x": 1})", "expected value at line 1 column 55",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"(null)", "expected value at line 1 column 37", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
      {R"([1])", "expected value at line 1 column 37", "invalid type: sequence, expected string or map",
       "invalid type: sequence, expected string or map"},
      {R"(3)", "expected value at line 1 column 37", "invalid type: integer `3`, expected string or map",
       "invalid type: integer `3`, expected string or map"},
  };
  for (const WordCase& c : cases) {
    const std::string doc = R"({"id": "p", "label": "L", "access": )" + std::string(c.access) + "}";
    SCOPED_TRACE(doc);
    EXPECT_EQ(text_err<Point>(doc), c.text);
    EXPECT_EQ(content_err<Point>(doc), c.content);
    EXPECT_EQ(value_err<Point>(doc), c.value);
  }
  // Words are compared with their exact case, so "Calc" is unknown although "calc" is listed. With
  // four words the message switches to "expected one of", where two words are joined by "or".
  EXPECT_EQ(text_err<Tag>(R"({"name": "t", "kind": "Calc"})"),
            "unknown variant `Calc`, expected one of `io`, `internal`, `calc`, `system` at line 1 column 28");
}

// A well-formed value of another kind where a word belongs is JSON that does
// not fit the record; text that is no JSON value stays malformed text.
TEST(JsonRecordTest, AWordOfTheWrongKindIsADataError) {
  // The message and column are the same in all rows, so the category is the only thing that
  // separates them. To choose it, the reader has to look at the whole value: "[1," begins like a
  // valid array and proves malformed only later, and "01" fails on its leading zero.
  const std::pair<std::string_view, ErrorCategory> cases[] = {
      {"5", ErrorCategory::kData},
      {"-1.5e3", ErrorCategory::kData},
      {"null", ErrorCategory::kData},
      {"true", ErrorCategory::kData},
      {"[1, {\"a\": []}]", ErrorCategory::kData},
      {"tru", ErrorCategory::kSyntax},
      {"01", ErrorCategory::kSyntax},
      {"[1,", ErrorCategory::kSyntax},
      {"[1, }", ErrorCategory::kSyntax},
      {"x", ErrorCategory::kSyntax},
      {"+1", ErrorCategory::kSyntax},
  };
  for (const auto& [access, category] : cases) {
    const std::string doc = R"({"id": "p", "label": "L", "access": )" + std::string(access) + "}";
    SCOPED_TRACE(doc);
    // Text and bytes must agree. The position stays at the start of the value, even when the
    // syntax fault lies further in.
    for (const auto& r : {read_text<Point>(doc), read_bytes<Point>(doc)}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "expected value at line 1 column 37");
      EXPECT_EQ(r.error().category, category);
    }
  }
}

// An integer outside the range is an invalid value, while a number with a fraction part is an
// invalid type, even when it is whole like 2.0. For u8 the value 256 is the first one past the
// upper end, 255, and -1 the first below zero.
TEST(JsonRecordTest, IntegerRangesOfTheSmallKinds) {
  EXPECT_EQ(text_err<Tag>(R"({"name": "t", "decimals": 256})"),
            "invalid value: integer `256`, expected u8 at line 1 column 29");
  EXPECT_EQ(value_err<Tag>(R"({"name": "t", "decimals": -1})"), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(value_err<Tag>(R"({"name": "t", "decimals": 2.0})"), "invalid type: floating point `2.0`, expected u8");
  EXPECT_EQ(value_err<Tag>(R"({"name": "t", "poll_interval_ms": "1000"})"),
            "invalid type: string \"1000\", expected u64");
  EXPECT_EQ(value_err<Tag>(R"({"name": "t", "poll_interval_ms": -5})"), "invalid value: integer `-5`, expected u64");
  // The other direction is allowed: the integer 7 reads into the floating point member as 7.0. The
  // explicit 0 must also replace the default poll interval of 1000.
  auto t = read_text<Tag>(R"({"name": "t", "decimals": null, "poll_interval_ms": 0, "lo": 7})");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->decimals);
  EXPECT_EQ(t->poll_interval_ms, 0u);
  EXPECT_EQ(*t->lo, 7.0);
}

// The rule set changes how a found float is printed and where a duplicate key is placed, not which
// input is refused. 1e20 is written out in full under the default rules and stays 1e20 under the
// other.
TEST(JsonRecordTest, FoundFloatsAndDuplicatePositionsFollowTheRuleSet) {
  const std::string_view big = R"({"name": "t", "decimals": 1e20})";
  EXPECT_EQ(value_err<Tag>(big), "invalid type: floating point `100000000000000000000.0`, expected u8");
  EXPECT_EQ(value_err<Tag>(big, kShortestRules), "invalid type: floating point `1e20`, expected u8");
  EXPECT_EQ(value_err<Tag>(R"({"name": "t", "decimals": 1e-7})"),
            "invalid type: floating point `0.0000001`, expected u8");
  EXPECT_EQ(value_err<Tag>(R"({"name": "t", "decimals": 1e-7})", kShortestRules),
            "invalid type: floating point `1e-7`, expected u8");
  // The shortest form still keeps ".0", so a float is not printed like an integer.
  EXPECT_EQ(value_err<Tag>(R"({"name": "t", "decimals": 1920.0})", kShortestRules),
            "invalid type: floating point `1920.0`, expected u8");
  const std::string_view dup = "{\"name\": \"a\", \"name\"  \n : \"b\"}";
  EXPECT_EQ(text_err<Tag>(dup), "duplicate field `name` at line 1 column 20");
  EXPECT_EQ(text_err<Tag>(dup, kShortestRules), "duplicate field `name` at line 2 column 1");
}

// Canvas skips undeclared values, while Point stores them in extra. A skipped value is not built,
// so neither the nesting limit nor the check for valid Unicode applies to it; a stored value has
// to pass both.
TEST(JsonRecordTest, SkippedValuesAreCheckedOnlyForSyntax) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(text_err<Canvas>(R"({"width": 800, "deep": )" + deep + "}"), "ok");
  // The brackets start at column 35, so column 161 is the 127th of them. With the record itself as
  // the first level, that bracket would open level 128.
  EXPECT_EQ(text_err<Point>(R"({"id": "p", "label": "L", "deep": )" + deep + "}"),
            "recursion limit exceeded at line 1 column 161");
  EXPECT_EQ(bytes_err<Canvas>("{\"x\": \"\xFF\", \"theme\": \"t\"}"), "ok");
  EXPECT_EQ(bytes_err<Point>("{\"x\": \"\xFF\", \"id\": \"p\", \"label\": \"L\"}"),
            "invalid unicode code point at line 1 column 8");
  EXPECT_EQ(bytes_err<Point>("{\"id\": \"p\", \"label\": \"\xFF\"}"), "invalid unicode code point at line 1 column 23");
  // Skipping still parses strictly. The trailing comma is reported as "expected value" at the
  // bracket here, not with the "trailing comma" wording of a positional record.
  EXPECT_EQ(text_err<Canvas>(R"({"x": [1, 2,], "width": 1})"), "expected value at line 1 column 13");
  EXPECT_EQ(text_err<Canvas>(R"({"x": {"a" 1}})"), "expected `:` at line 1 column 12");
  EXPECT_EQ(text_err<Canvas>(R"({"x": "\q"})"), "invalid escape at line 1 column 9");
}

TEST(JsonRecordTest, NestingCountsTheOuterRecordAsTheFirstLevel) {
  // Screen (1) > units (2) > unit (3) > extra value: 124 more levels fit.
  const auto doc = [](int levels) {
    return R"({"id": "s", "units": [{"id": "u", "name": "n", "x": )" +
           std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']') +
           "}]}";
  };
  // Three levels are taken before the value, so 124 brackets reach level 127, the last one
  // allowed. The 125th, at column 177, is refused.
  EXPECT_EQ(text_err<Screen>(doc(124)), "ok");
  EXPECT_EQ(text_err<Screen>(doc(125)), "recursion limit exceeded at line 1 column 177");
}

// The path is kept apart from the message and joined only by text_with_path(). It names members
// with dots and elements by an index from 0.
TEST(JsonRecordTest, ErrorsNameTheirPath) {
  auto r = read_text<TagBody>(R"({"template": {"name": 5}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, "template.name");
  EXPECT_EQ(r.error().text_with_path(),
            "template.name: invalid type: integer `5`, expected a string at line 1 column 23");
  // For a missing member the path ends at the record that lacks it, and the message names the
  // member. At the top level the path is empty and the lead-in with its colon falls away.
  r = read_text<TagBody>(R"({"template": {}})");
  EXPECT_EQ(r.error().text_with_path(), "template: missing field `name` at line 1 column 15");
  r = read_text<TagBody>(R"({"template": {"name": "t"}, "names": ["a", 1]})");
  EXPECT_EQ(r.error().text_with_path(), "names[1]: invalid type: integer `1`, expected a string at line 1 column 44");
  EXPECT_EQ(r.error().category, ErrorCategory::kData);
  auto s = read_value<Screen>(*parse_value(
      R"({"id": "s", "units": [{"id": "u", "name": "n", "points": [{"id": "p", "label": "L"}, {"id": "q"}]}]})"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text_with_path(), "units[0].points[1]: missing field `label`");
  auto top = read_text<TagBody>("{}");
  EXPECT_EQ(top.error().text_with_path(), "missing field `template` at line 1 column 2");
}

// The member that an error points at: the key a record rule names, else
// the path of the value, in the text and in the tree readers alike.
TEST(JsonRecordTest, ErrorsNameTheirField) {
  // field() is not simply the path. For a missing, repeated or refused key it is the bare key, so
  // the missing `name` gives "name" and not "template.name". For a wrong value it is the full
  // path.
  struct FieldCase {
    std::string_view doc;
    // Empty when the document as a whole has the wrong kind, as with "[]": there is neither a key
    // nor a path to name.
    std::string_view field;
  };
  const FieldCase body_cases[] = {
      {R"({"template": {"name": 5}})", "template.name"},
      {R"({"template": {}})", "name"},
      {"{}", "template"},
      {R"({"template": {"name": "t"}, "names": ["a", 1]})", "names[1]"},
      {"[]", ""},
  };
  for (const FieldCase& c : body_cases) {
    SCOPED_TRACE(c.doc);
    auto text = read_text<TagBody>(c.doc);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().field(), c.field);
    auto tree = read_value<TagBody>(*parse_value(c.doc));
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().field(), c.field);
  }
  // Keys that the text reader alone sees twice or refuses.
  auto twice = read_text<TagBody>(R"({"template": {"name": "t", "name": "u"}})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().field(), "name");
  auto unknown = read_text<Launch>(R"({"command": "x", "cwd": "y"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().field(), "cwd");
  // Three levels down, the missing key is still given alone, without the units and points that
  // lead to it.
  auto nested =
      read_value<Screen>(*parse_value(R"({"id": "s", "units": [{"id": "u", "name": "n", "points": [{"id": "q"}]}]})"));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().field(), "label");
}

// to_error() puts the lead-in straight before the message, with no separator of its own, so the
// lead-in has to end in its own punctuation.
TEST(JsonRecordTest, ReadErrorsBecomeSystemErrorsWithALeadIn) {
  auto r = read_text<Screen>("{}");
  const Error e = r.error().to_error("解析画面 JSON 失败：");
  EXPECT_EQ(e.message(), "解析画面 JSON 失败：missing field `id` at line 1 column 2");
  EXPECT_EQ(e.kind(), ErrorKind::kInvalid);
  // The path is carried over and not the result of field(): the missing `id` at the top level
  // leaves it empty.
  EXPECT_EQ(e.field_path(), "");
  auto nested = read_text<TagBody>(R"({"template": {"name": "t", "decimals": -1}})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().to_error("解析变量失败：").field_path(), "template.decimals");
}

// The hook runs once a record has been read completely and can refuse it with an error for one
// member. That member is added to the path, and in text the position is the end of the record:
// column 77 is the closing brace of the second scale. Equal bounds of 5 and 5 are refused too, so
// the upper one must be strictly greater.
TEST(JsonRecordTest, CheckHookJudgesTheRecordsThatRead) {
  struct CheckCase {
    std::string_view doc;
    std::string_view text;  // with path
    std::string_view tree;  // with path
  };
  const std::string_view head = R"({"template": {"name": "t"}, "scales": )";
  const CheckCase cases[] = {
      {R"([{"lo": 1, "hi": 2}, [0, 50]])", "ok", "ok"},
      {R"([{"lo": 1, "hi": 2}, {"lo": 5, "hi": 5}])", "scales[1].hi: 上限必须大于下限 at line 1 column 77",
       "scales[1].hi: 上限必须大于下限"},
      // The hook sees the defaults of the members left out.
      {R"([{"hi": -1}])", "scales[0].hi: 上限必须大于下限 at line 1 column 49", "scales[0].hi: 上限必须大于下限"},
      {R"([[200]])", "scales[0].hi: 上限必须大于下限 at line 1 column 44", "scales[0].hi: 上限必须大于下限"},
      // A record that failed to read is not judged.
      {R"([{"lo": 5, "hi": "1"}])", "scales[0].hi: invalid type: string \"1\", expected f64 at line 1 column 58",
       "scales[0].hi: invalid type: string \"1\", expected f64"},
  };
  for (const CheckCase& c : cases) {
    const std::string doc = std::string(head) + std::string(c.doc) + "}";
    SCOPED_TRACE(doc);
    auto text = read_text<TagBody>(doc);
    EXPECT_EQ(text ? "ok" : text.error().text_with_path(), c.text);
    // The parse result is dereferenced unchecked, so the documents in this table must be
    // well-formed JSON.
    auto content = read_content<TagBody>(*parse_content(doc));
    EXPECT_EQ(content ? "ok" : content.error().text_with_path(), c.tree);
  }
  auto r = read_text<TagBody>(std::string(head) + R"([{"lo": 1, "hi": 2}, {"lo": 5, "hi": 5}]})");
  ASSERT_FALSE(r);
  const Error e = r.error().to_error("解析变量失败：");
  // The error from the hook travels like a read error: the path goes to field_path(), and the
  // message holds the lead-in, the text and the position without the path.
  EXPECT_EQ(e.field_path(), "scales[1].hi");
  EXPECT_EQ(e.message(), "解析变量失败：上限必须大于下限 at line 1 column 77");
}

// Declarations built in place, without a json_record() overload, so that
// the faulty ones stay out of the program's list of declarations.
struct Loose {
  std::string a;
  std::string b;
  std::optional<std::int32_t> o;
  Object extra;
};

// faults() describes what contradicts itself in a declaration and returns an empty list for a
// sound one. Each faulty row breaks a single rule, so exactly one message is expected.
TEST(JsonRecordTest, DeclarationFaults) {
  struct FaultCase {
    std::string_view what;
    // A function, so the declaration is built inside the loop, after the trace for its row is set.
    std::function<std::vector<std::string>()> faults;
    std::vector<std::string> expected;
  };
  using L = Loose;
  const FaultCase cases[] = {
      {"sound",
       [] {
         return RecordOf<L>("Loose", {field<&L::a>("a"), field<&L::b>("b"), field<&L::o>("o").null_when_absent()})
             .keep_extra<&L::extra>()
             .faults();
       },
       {}},
      {"a key twice",
       [] {
         return RecordOf<L>("Loose", {field<&L::a>("a"), field<&L::b>("b"), field<&L::o>("a")}).faults();
       },
       {"record Loose declares `a` twice"}},
      {"a member under two keys",
       [] {
         return RecordOf<L>("Loose", {field<&L::a>("a"), required<&L::a>("alias")}).faults();
       },
       {"record Loose declares one member as `a` and as `alias`"}},
      {"a required member left out when empty",
       [] {
         // The presence test is put in by hand to make the fault: an empty string would be left
         // out when writing, and reading that output back would then fail on the required key.
         FieldOf<L> a = required<&L::a>("a");
         a.present = [](const void* r) { return !static_cast<const L*>(r)->a.empty(); };
         return RecordOf<L>("Loose", {a}).faults();
       },
       {"record Loose may leave out `a` when writing, but reading requires it"}},
      {"undeclared keys kept and refused",
       [] { return RecordOf<L>("Loose", {field<&L::a>("a")}).keep_extra<&L::extra>().refuse_unknown().faults(); },
       {"record Loose keeps undeclared keys and refuses them"}},
      {"null for a member that is never absent",
       [] { return RecordOf<L>("Loose", {field<&L::a>("a").null_when_absent()}).faults(); },
       {"record Loose writes `a` as null when absent, but it is not optional"}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.faults(), c.expected);
  }
}

// Checks for a superset, so declarations from elsewhere in the program may be added without
// touching this test. A removed one of the named eight makes it fail.
TEST(JsonRecordTest, EveryDeclarationIsListed) {
  std::vector<std::string> names;
  for (const Declared& d : declared()) names.push_back(d.name);
  EXPECT_THAT(names,
              ::testing::IsSupersetOf({"Canvas", "PointDef", "Unit", "Screen", "Tag", "TagBody", "Launch", "Step"}));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("Loose")));
}

// A record of 150 members, past any fixed-size set of met members.
constexpr std::size_t kWide = 150;
// The members are elements of one array, so they have no member pointers of their own and
// wide_field has to build their field entries by hand.
struct Wide {
  std::array<std::int32_t, kWide> v{};
};

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Holds "k0" to "k149". wide_field copies its key from here, so this array must be initialized
// before the record for Wide is first asked for.
const std::array<std::string, kWide> kWideKeys = [] {
  std::array<std::string, kWide> keys;
  for (std::size_t i = 0; i < kWide; ++i) keys[i] = "k" + std::to_string(i);
  return keys;
}();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Builds the entry for element I. The index is a template argument, so the lambdas reach their
// element without capturing anything. They receive the record as an untyped pointer and cast it
// back, which is right only as long as the entry is used with a Wide.
template <std::size_t I>
FieldOf<Wide> wide_field() {
  FieldOf<Wide> f;
  f.key = kWideKeys[I];
  // Only the last member, k149, is required. The check for missing members must thus look at the
  // far end of the set to find it.
  f.presence = I + 1 == kWide ? Presence::kRequired : Presence::kDefaulted;
  f.read = [](Source& s, void* r) { return Codec<std::int32_t>::read(s, static_cast<Wide*>(r)->v[I]); };
  f.write = [](Sink& k, const void* r) { k.integer(static_cast<const Wide*>(r)->v[I]); };
  // Gives the address of the element, which is different for each index, so the entries do not
  // look like one member under two keys.
  f.member = [](const void* r) -> const void* { return &static_cast<const Wide*>(r)->v[I]; };
  return f;
}

// The type_identity argument only selects the overload for Wide. The record is built on the first
// call and the same object is returned afterwards; the inner lambda expands the index sequence
// into the 150 entries.
const RecordOf<Wide>& json_record(std::type_identity<Wide>) {
  static const auto r = [] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) { return RecordOf<Wide>("Wide", {wide_field<I>()...}); }
    (std::make_index_sequence<kWide>{});
  }();
  return r;
}

// Reads and writes a record with more members than fit in 128 bits, then checks repeated, missing
// and nearly matching keys at its upper end.
TEST(JsonRecordTest, RecordsOfManyMembers) {
  std::string doc = "{";
  // Writes the keys from k149 down to k0, the reverse of the declaration, so a match cannot rely
  // on the keys coming in order. The comparison before the decrement ends the loop at 0 without
  // the unsigned index wrapping.
  for (std::size_t i = kWide; i-- > 0;) doc += "\"" + kWideKeys[i] + "\": " + std::to_string(i) + (i ? ", " : "}");
  auto w = read_text<Wide>(doc);
  ASSERT_TRUE(w) << w.error().text();
  for (std::size_t i = 0; i < kWide; ++i) EXPECT_EQ(w->v[i], static_cast<std::int32_t>(i));
  auto back = read_text<Wide>(to_compact(*w));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->v, w->v);
  // Index 140 has to be remembered as met apart from 149. The repeat is reported at the closing
  // quote of the third key, column 29.
  EXPECT_EQ(text_err<Wide>(R"({"k140": 1, "k149": 2, "k140": 3})"), "duplicate field `k140` at line 1 column 29");
  EXPECT_EQ(text_err<Wide>(R"({"k148": 1, "k0": 2})"), "missing field `k149` at line 1 column 20");
  // The other keys are near misses: longer than a declared key, empty, a bare prefix, a wrong
  // ending and a capital letter. They must be skipped without being taken for a member.
  EXPECT_EQ(text_err<Wide>(R"({"k149": 1, "k1500": 2, "": 3, "k": 4, "k99x": 5, "K1": 6})"), "ok");
}

// A member kept as its tree: content() gives the member in the source's own
// order with repeats, value() sorted with one entry per key.
struct Held {
  Value tree;
  Value sorted;
};

// A codec passed to field in place of the usual one for the type. It reads through content(),
// where the plain Value member beside it takes the sorted form.
struct HeldTree {
  static Status read(Source& s, Value& out) {
    auto v = s.content();
    // Hands the error on by moving it. The output is assigned only after this check, so a failed
    // read leaves it as it was.
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  }
  static void write(Sink& k, const Value& v) { k.value(v); }
};

const RecordOf<Held>& json_record(std::type_identity<Held>) {
  // Both members have the same type and differ only in the codec, so a difference between their
  // results comes from the way they were read.
  static const auto r = Record::of<Held>("Held", {
                                                     field<&Held::tree, HeldTree>("tree"),
                                                     field<&Held::sorted>("sorted"),
                                                 });
  return r;
}

// The first member keeps "b" twice and "y" before "x"; the second is sorted and holds the last
// "b", 5. Text and buffered content agree on this.
TEST(JsonRecordTest, ContentKeepsTheSourceOrder) {
  const std::string doc = R"({"tree": {"b": 1, "a": [{"y": 2, "x": 3}], "b": 4}, "sorted": {"b": 1, "a": 2, "b": 5}})";
  const auto compact = [](const Value& v) { return to_compact(v); };
  auto text = read_text<Held>(doc);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(compact(text->tree), R"({"b":1,"a":[{"y":2,"x":3}],"b":4})");
  EXPECT_EQ(compact(text->sorted), R"({"a":2,"b":5})");
  auto content = read_content<Held>(*parse_content(doc));
  ASSERT_TRUE(content);
  EXPECT_EQ(compact(content->tree), R"({"b":1,"a":[{"y":2,"x":3}],"b":4})");
  EXPECT_EQ(compact(content->sorted), R"({"a":2,"b":5})");
  // A parsed value holds its members sorted already.
  auto value = read_value<Held>(*parse_value(doc));
  ASSERT_TRUE(value);
  // The custom codec cannot bring back what parsing dropped: the first "b" is gone and "x" comes
  // before "y".
  EXPECT_EQ(compact(value->tree), R"({"a":[{"x":3,"y":2}],"b":4})");
}

}  // namespace
}  // namespace vexa::core::json::demo
