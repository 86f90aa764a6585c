/*
 * Pins the exact wording of JSON read errors: how a found string or number is described, how
 * expected words are listed, and how message, position and path are joined. The helpers return
 * plain text, while ReadError gathers its parts and composes them on request. Comparisons are on
 * whole strings, so a change of one quote or space fails.
 */
#include "vexa-core/src/json_error.hpp"

#include <gtest/gtest.h>

namespace vexa::core::json {
namespace {

TEST(JsonErrorTest, FoundStringsAreQuotedWithEscapes) {
  EXPECT_EQ(describe_string("温度 ok"), "string \"温度 ok\"");
  // The zero byte is appended separately because the constructor from a literal stops at the first
  // one.
  EXPECT_EQ(describe_string(std::string("q\"b\\t\tr\rn\n") + std::string(1, '\0')),
            "string \"q\\\"b\\\\t\\tr\\rn\\n\\0\"");
  EXPECT_EQ(describe_string("\x01\x7f"), "string \"\\u{1}\\u{7f}\"");
  // Zero-width, format and non-ASCII space characters do not print.
  EXPECT_EQ(describe_string("a\u200Bb\u3000c\uFEFF"), "string \"a\\u{200b}b\\u{3000}c\\u{feff}\"");
  // A combining accent is escaped as well, since it would otherwise merge with the letter before
  // it.
  EXPECT_EQ(describe_string("e\u0301"), "string \"e\\u{301}\"");
  EXPECT_EQ(describe_string("'/"), "string \"'/\"");
}

TEST(JsonErrorTest, FoundNumbers) {
  EXPECT_EQ(describe_unsigned(18446744073709551615u), "integer `18446744073709551615`");
  EXPECT_EQ(describe_signed(-1), "integer `-1`");
  EXPECT_EQ(describe_float(1920.0, NumberForm::kPlainPoint), "floating point `1920.0`");
  // The form changes only how large values look here: all digits plus ".0" against an exponent.
  EXPECT_EQ(describe_float(1e20, NumberForm::kPlainPoint), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe_float(1e20, NumberForm::kApi), "floating point `1e20`");
  EXPECT_EQ(describe_float(-0.0, NumberForm::kPlainPoint), "floating point `-0.0`");
}

TEST(JsonErrorTest, ExpectedWordLists) {
  // The wording depends on the count: one word stands alone, two are joined by "or", and more
  // become "one of" with commas.
  const std::string_view one[] = {"read_only"};
  const std::string_view two[] = {"read_only", "read_write"};
  const std::string_view four[] = {"auto", "proactive", "reactive", "on_demand"};
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `read_only`");
  EXPECT_EQ(unknown_variant("READ_ONLY", two), "unknown variant `READ_ONLY`, expected `read_only` or `read_write`");
  EXPECT_EQ(unknown_variant("", four),
            "unknown variant ``, expected one of `auto`, `proactive`, `reactive`, `on_demand`");
  EXPECT_EQ(unknown_field("cwd", one), "unknown field `cwd`, expected `read_only`");
  EXPECT_EQ(unknown_field("cwd", four),
            "unknown field `cwd`, expected one of `auto`, `proactive`, `reactive`, `on_demand`");
  EXPECT_EQ(invalid_length(2, elements_in_sequence(1)), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(invalid_length(4, elements_in_sequence(3)), "invalid length 4, expected 3 elements in sequence");
  EXPECT_EQ(untagged_mismatch("PointValue"), "data did not match any variant of untagged enum PointValue");
}

TEST(JsonErrorTest, TextPositionAndPath) {
  ReadError e;
  e.message = "missing field `id`";
  EXPECT_EQ(e.text(), "missing field `id`");
  e.line = 12;
  e.column = 5;
  EXPECT_EQ(e.text(), "missing field `id` at line 12 column 5");
  EXPECT_EQ(e.text_with_path(), e.text());
  // Keys are prepended from the inside out, as an error would travel up through nested readers:
  // "points", "[3].points", "units[3].points", "screen.units[3].points". An index attaches to its
  // key without a dot. Until the first prepend the path is empty and both texts are equal.
  e.prepend_key("points");
  e.prepend_index(3);
  e.prepend_key("units");
  e.prepend_key("screen");
  EXPECT_EQ(e.path, "screen.units[3].points");
  EXPECT_EQ(e.text_with_path(), "screen.units[3].points: missing field `id` at line 12 column 5");
}

}  // namespace
}  // namespace vexa::core::json
