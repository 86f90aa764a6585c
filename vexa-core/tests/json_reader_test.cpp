/*
 * Checks the JSON reader by turning each outcome into text and comparing it with the expected
 * result, error position included. Parsed values go back through the compact writer, so the
 * writer's output is part of what is tested. One table of malformed documents serves twice: first
 * against parse_value(), then to show that check() followed by finish() gives the same verdict and
 * the same error. Other tests cover nesting depth, number classes, escapes, object order and the
 * multi-byte scanning steps.
 */
#include "vexa-core/src/json_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_writer.hpp"

namespace vexa::core::json {
namespace {

std::string to_compact(const Value& v) {
  // Declared before the writer that is given it, so it is destroyed after the writer.
  std::string out;
  TextWriter w(out);
  w.value(v);
  return out;
}

std::string error_text(std::string_view input, Form form = Form::kBytes) {
  auto v = parse_value(input, form);
  // The "ok: " prefix keeps the two outcomes apart, so an input that is wrongly accepted fails the
  // comparison and shows the value that was read.
  return v ? "ok: " + to_compact(*v) : v.error().text();
}

struct SyntaxCase {
  std::string_view input;
  std::string_view expected;
};

// Malformed documents and the exact error, position included. The point is
// just after the byte at which the problem was seen (the end of input at the
// end); a number, string or literal is read whole first.
const SyntaxCase kSyntaxCases[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"\n\n", "EOF while parsing a value at line 3 column 0"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"[,1]", "expected value at line 1 column 2"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{,}", "key must be a string at line 1 column 2"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"nulx", "expected ident at line 1 column 4"},
    {"[truth]", "expected ident at line 1 column 5"},
    {"+1", "expected value at line 1 column 1"},
    {"[Infinity]", "expected value at line 1 column 2"},
    {"[NaN]", "expected value at line 1 column 2"},
    {"01", "invalid number at line 1 column 2"},
    {"-x", "invalid number at line 1 column 2"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.x", "invalid number at line 1 column 3"},
    {"[1.e5]", "invalid number at line 1 column 4"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1ex", "invalid number at line 1 column 3"},
    {".5", "expected value at line 1 column 1"},
    {"1e400", "number out of range at line 1 column 5"},
    {"[-1.5e309]", "number out of range at line 1 column 9"},
    {"1e99999999999999", "number out of range at line 1 column 12"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
    {"\"\\q\"", "invalid escape at line 1 column 3"},
    {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
    {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"\"a\x01"
     "b\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"tab\there\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
    {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
    {"[\"ab\xC3\"]", "invalid unicode code point at line 1 column 5"},
    {"{\"k\xC0\xAF\": 1}", "invalid unicode code point at line 1 column 4"},
    {"\"\\u00e9\xFF\"", "invalid unicode code point at line 1 column 8"},
    // Decoded bytes after the valid beginning count back from the closing
    // quote, so an escape after the bad byte moves the column left.
    {"\"\xFF\\u00e9\"", "invalid unicode code point at line 1 column 6"},
    {"[1] x", "trailing characters at line 1 column 5"},
    {"{\"a\":1}}", "trailing characters at line 1 column 8"},
    {"{} {}", "trailing characters at line 1 column 4"},
    {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"[1,\xE3\x80\x80"
     "2]",
     "expected value at line 1 column 4"},
    {"{\"a\":1,\n  \"b\": x}", "expected value at line 2 column 8"},
    {"{\r\n\"a\":1,\r\n\"b\":}", "expected value at line 3 column 5"},
    {"[1,2]\n\n{", "trailing characters at line 3 column 1"},
    {"{\"a\": [1,\n", "EOF while parsing a value at line 2 column 0"},
    {"{\"a\": {\"b\": [\n1\n", "EOF while parsing a list at line 3 column 0"},
    {"{\"\xE6\xB8\xA9\xE5\xBA\xA6\": tru}", "expected ident at line 1 column 15"},
};

// Columns count bytes from 1. In "[truth]" the literal matches t, r, u and fails at the second t,
// column 5. In "1e99999999999999" the error comes at column 12, on the tenth digit of the
// exponent, not at the end of the number.
TEST(JsonReaderTest, SyntaxErrorsAndTheirPositions) {
  // Stops the build if the table shrinks below 40 cases.
  static_assert(std::size(kSyntaxCases) >= 40);
  for (const SyntaxCase& c : kSyntaxCases) {
    EXPECT_EQ(error_text(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(JsonReaderTest, SyntaxErrorsAreClassed) {
  EXPECT_EQ(parse_value("[1").error().category, ErrorCategory::kEof);
  EXPECT_EQ(parse_value("\"ab").error().category, ErrorCategory::kEof);
  EXPECT_EQ(parse_value("[1,]").error().category, ErrorCategory::kSyntax);
  EXPECT_EQ(parse_value("1 2").error().category, ErrorCategory::kSyntax);
  // With 200 open brackets the nesting limit is hit before the end of input, so this is a syntax
  // error even though the document is also unfinished.
  EXPECT_EQ(parse_value(std::string(200, '[')).error().category, ErrorCategory::kSyntax);
}

TEST(JsonReaderTest, TextFormTrustsItsUtf8AndBytesFormTestsIt) {
  // In the text form the byte goes through reader and writer unchanged; the caller answers for the
  // encoding. The same input in the bytes form is refused.
  EXPECT_EQ(error_text("\"\xFF\"", Form::kText), "ok: \"\xFF\"");
  EXPECT_EQ(error_text("\"\xFF\"", Form::kBytes), "invalid unicode code point at line 1 column 2");
  EXPECT_EQ(error_text("\"温度\"", Form::kBytes), "ok: \"温度\"");
}

std::string nested(int depth, char open, char close) {
  return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}

TEST(JsonReaderTest, NestingLimitIs127Levels) {
  EXPECT_TRUE(parse_value(nested(127, '[', ']')));
  // The 128th bracket is the one refused, and the column points at it.
  EXPECT_EQ(error_text(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each level is the five bytes {"a": so 127 levels take 635 bytes and the brace that goes too
  // deep is byte 636. The closing braces are never reached.
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_TRUE(parse_value(objects + "1" + std::string(127, '}')));
  const std::string deeper = objects + "{\"a\":1}" + std::string(127, '}');
  EXPECT_EQ(error_text(deeper), "recursion limit exceeded at line 1 column 636");
  EXPECT_EQ(error_text(deeper, Form::kText), "recursion limit exceeded at line 1 column 636");
  // The reader that keeps document order has to obey the same limit.
  EXPECT_FALSE(parse_content(deeper));
}

TEST(JsonReaderTest, NumberClasses) {
  struct Case {
    std::string_view text;
    Kind kind;
    std::string_view compact;
  };
  // Integers stay exact up to the ends of the 64-bit ranges; one step beyond, they become
  // floating. "-0" is floating because an integer can't hold the sign. Values too small round to
  // zero with their sign kept, whereas values too large are errors, as the syntax table has it. A
  // zero mantissa gives 0.0 whatever the exponent. The compact text is the shortest that reads
  // back the same, so 4.9e-324 prints as 5e-324.
  const Case cases[] = {
      {"0", Kind::kUnsigned, "0"},
      {"18446744073709551615", Kind::kUnsigned, "18446744073709551615"},
      {"18446744073709551616", Kind::kFloat, "1.8446744073709552e+19"},
      {"-1", Kind::kSigned, "-1"},
      {"-9223372036854775808", Kind::kSigned, "-9223372036854775808"},
      {"-9223372036854775809", Kind::kFloat, "-9.223372036854776e+18"},
      {"-0", Kind::kFloat, "-0.0"},
      {"2.0", Kind::kFloat, "2.0"},
      {"1e2", Kind::kFloat, "100.0"},
      {"1E+2", Kind::kFloat, "100.0"},
      {"1920.0", Kind::kFloat, "1920.0"},
      {"1e-400", Kind::kFloat, "0.0"},
      {"-1e-400", Kind::kFloat, "-0.0"},
      {"0e99999999999999", Kind::kFloat, "0.0"},
      {"2.2250738585072011e-308", Kind::kFloat, "2.225073858507201e-308"},
      {"4.9e-324", Kind::kFloat, "5e-324"},
      {"0.1", Kind::kFloat, "0.1"},
  };
  for (const Case& c : cases) {
    auto v = parse_value(c.text);
    // Must be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(to_compact(*v), c.compact) << c.text;
  }
}

TEST(JsonReaderTest, StringsDecodeEscapes) {
  // The raw literal hands the backslashes to the parser untouched. The surrogate pair combines as
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is the four bytes F0 9F 98 80 in UTF-8.
  auto v = parse_value(R"(["a\"b\\c\/d\b\f\n\r\t", "\u0069d", "\u6E29\u5EA6", "\uD83D\uDE00", "\u0000"])");
  ASSERT_TRUE(v);
  // A reference into v, so v has to outlive it.
  const Array& a = v->as_array();
  EXPECT_EQ(a[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(a[1].as_string(), "id");
  EXPECT_EQ(a[2].as_string(), "温度");
  EXPECT_EQ(a[3].as_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(a[4].as_string(), std::string(1, '\0'));
}

TEST(JsonReaderTest, ParsedValuesSortObjectsAndContentKeepsTheDocument) {
  const std::string_view doc = R"({"b": 1, "a": {"z": 1, "y": 2}, "B": 0, "b": 3})";
  auto value = parse_value(doc);
  ASSERT_TRUE(value);
  // Keys are sorted by byte, which puts "B" (0x42) before "a" (0x61), and the later of the two "b"
  // members wins.
  EXPECT_EQ(to_compact(*value), R"({"B":0,"a":{"y":2,"z":1},"b":3})");
  EXPECT_TRUE(value->as_object().is_sorted_unique());
  auto content = parse_content(doc);
  ASSERT_TRUE(content);
  // Here both "b" members stay, in their original places.
  EXPECT_EQ(to_compact(*content), R"({"b":1,"a":{"z":1,"y":2},"B":0,"b":3})");
  // A lookup gives the last duplicate, so it agrees with the sorted form although both entries are
  // still stored.
  EXPECT_EQ(content->find("b")->as_unsigned(), 3u);
  EXPECT_EQ(content->sorted_copy(), *value);
}

TEST(JsonReaderTest, BlanksAroundTheDocument) {
  EXPECT_EQ(error_text(" \t\r\n[1 , 2 ]\r\n "), "ok: [1,2]");
  EXPECT_EQ(error_text("{\"a\":1} x"), "trailing characters at line 1 column 9");
}

// The scanners step over blanks and plain string bytes several at a time;
// every offset of a special byte within and around such a step must give
// the same result as one byte at a time.
TEST(JsonReaderTest, SpecialBytesAtEveryOffsetOfAFastStep) {
  // Lengths 0 to 19 put the special byte on either side of the 8- and 16-byte boundaries.
  for (std::size_t n = 0; n < 20; ++n) {
    SCOPED_TRACE(n);
    const std::string a(n, 'a');
    // The opening quote is column 1 and the n letters follow, so the next byte is column n + 2:
    // with n = 7 it is column 9.
    const std::string col = std::to_string(n + 2);
    EXPECT_EQ(error_text("\"" + a + "\\n" + "bbbbbbbbb\""), "ok: \"" + a + "\\nbbbbbbbbb\"");
    // The literal is split after \x01 because a hex escape swallows every hex digit that follows,
    // and b is one.
    EXPECT_EQ(error_text("\"" + a +
                         "\x01"
                         "bbbbbbbbb\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + col);
    EXPECT_EQ(error_text("[\"" + a + "\", \"é\"]"), "ok: [\"" + a + "\",\"é\"]");
    // 0xA2 and 0xDC are the quote (0x22) and the backslash (0x5C) with the high bit set. A scanner
    // that ignored that bit would end the string or start an escape here. The pair is not valid
    // UTF-8, hence the text form.
    EXPECT_EQ(error_text("\"" + a +
                             "\xA2\xDC"
                             "bbbbbbbbb\"",
                         Form::kText),
              "ok: \"" + a +
                  "\xA2\xDC"
                  "bbbbbbbbb\"");
    const std::string blanks(n, ' ');
    // The newline and the tab break up the runs of spaces, so a step over several blanks must cope
    // with a mixture.
    EXPECT_EQ(error_text("[" + blanks + "1,\n" + blanks + "\t" + blanks + "2" + blanks + "]"), "ok: [1,2]");
    EXPECT_EQ(error_text(blanks + "x"), "expected value at line 1 column " + std::to_string(n + 1));
    EXPECT_EQ(error_text("[" + blanks + "\x01]"), "expected value at line 1 column " + std::to_string(n + 2));
  }
}

// finish() runs only when check() succeeded, so the first error is the one returned. Together they
// stand for one parse_value() call, but without a value to show, which is why success is a bare
// "ok".
std::string checked_text(std::string_view input, Form form) {
  Reader r(input, form);
  Status st = r.check();
  if (st) st = r.finish();
  return st ? "ok" : st.error().text();
}

// check() accepts what parse_value() accepts and refuses the rest with the
// same error, in both forms: the malformed documents above and values whose
// refusal lies in what check() does not keep (escapes, surrogates, number
// range, nesting, UTF-8 of the bytes form).
TEST(JsonReaderTest, CheckRefusesWhatParsingRefuses) {
  // Owning strings, because several inputs below are built from temporaries that a view would
  // outlive.
  std::vector<std::string> inputs;
  for (const SyntaxCase& c : kSyntaxCases) inputs.emplace_back(c.input);
  const std::string_view more[] = {
      R"({"a":"x\"y","b":[1,-2.5e3,true,false,null,{}],"c":""})",
      R"("\uD83D\uDE00 \u6E29")",
      R"("\uD83D")",
      R"("\uD83Dx")",
      R"("\uD83D\u0041")",
      R"("\uDE00")",
      R"("\u12G4")",
      R"("\q")",
      R"({"\uDE00":1})",
      R"(["a\)",
      R"(["a\u12)",
      "\"\x01\"",
      "\"\xFF\"",
      "[\"ok\", \"\xC3\\n\"]",
      "\"温度\"",
      "1e400",
      "-1e400",
      "1e-400",
      "[1e99999999999]",
      "18446744073709551616",
      "{\"a\":\"b\",\"a\":\"c\"}",
  };
  inputs.insert(inputs.end(), std::begin(more), std::end(more));
  inputs.push_back(nested(127, '[', ']'));
  inputs.push_back(nested(128, '[', ']'));
  // A brace straight after a brace is not a key, so this is refused at the second brace, well
  // before depth matters.
  inputs.push_back("[" + nested(127, '{', '}') + "]");
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  // Puts an escape at the deepest level still allowed; the next input goes one level further and
  // must fail.
  inputs.push_back(objects + "\"\\n\"" + std::string(127, '}'));
  inputs.push_back(objects + "{\"a\":1}" + std::string(127, '}'));
  for (const std::string& input : inputs) {
    for (const Form form : {Form::kText, Form::kBytes}) {
      // The expectation is computed by parsing the same input in the same form, so new inputs need
      // no expected text. For "\xFF" in quotes the two forms differ, and check() has to differ in
      // the same way.
      auto parsed = parse_value(input, form);
      EXPECT_EQ(checked_text(input, form), parsed ? "ok" : parsed.error().text())
          << "input: " << input << (form == Form::kText ? " (text)" : " (bytes)");
    }
  }
}

}  // namespace
}  // namespace vexa::core::json
