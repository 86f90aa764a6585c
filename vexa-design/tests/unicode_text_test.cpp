/*
 * Tests two text helpers on edge cases: lower_unicode() for lower case beyond ASCII, and
 * debug_list() for writing texts as a quoted, escaped list.
 */
#include "vexa-design/src/unicode_text.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::design {
namespace {

using namespace std::string_view_literals;

TEST(LowerUnicode, UsesTheFullMapping) {
  EXPECT_EQ(lower_unicode("°C"), "°c");
  EXPECT_EQ(lower_unicode("MΩ·cm"), "mω·cm");
  EXPECT_EQ(lower_unicode("pH值 OCV"), "ph值 ocv");
  EXPECT_EQ(lower_unicode("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(lower_unicode("İ"), "i\u0307");  // one letter, two code points
  // The literals are split because a hex escape takes in every hex digit that follows, so B would
  // become part of it.
  EXPECT_EQ(lower_unicode("A\xff"
                          "B"),
            "a\xff"
            "b");  // ill-formed bytes pass
  EXPECT_EQ(lower_unicode(""), "");
}

struct DebugCase {
  std::vector<std::string_view> texts;
  std::string_view written;
};

TEST(DebugList, QuotesAndEscapesEveryText) {
  // The NUL case needs the sv suffix, since a plain literal would end at the zero byte. Printable
  // non-ASCII text stays as it is, while an ill-formed byte is written as U+FFFD.
  const std::vector<DebugCase> cases = {
      {{}, "[]"},
      {{"泵", "泵"}, R"(["泵", "泵"])"},
      {{""}, R"([""])"},
      {{"a\"b", "c\\d"}, R"(["a\"b", "c\\d"])"},
      {{"a'b"}, R"(["a'b"])"},
      {{"t\tl\nc\r"}, R"(["t\tl\nc\r"])"},
      {{"\0x"sv}, R"(["\0x"])"},
      {{"\x01\x1f\x7f"}, R"(["\u{1}\u{1f}\u{7f}"])"},
      {{"a\u00a0b\u3000c d"}, R"(["a\u{a0}b\u{3000}c d"])"},
      {{"\u200b\u2028\u0085"}, R"(["\u{200b}\u{2028}\u{85}"])"},
      {{"e\u0301"}, R"(["e\u{301}"])"},
      {{"\ue000"}, R"(["\u{e000}"])"},
      {{"é°Ω😀"}, R"(["é°Ω😀"])"},
      {{"x\xff"}, "[\"x\uFFFD\"]"},
  };
  for (const DebugCase& c : cases) EXPECT_EQ(debug_list(c.texts), c.written) << c.written;
}

}  // namespace
}  // namespace vexa::design
