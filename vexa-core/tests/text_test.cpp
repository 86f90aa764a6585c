/*
 * Checks the UTF-8 and text helpers: validation, repair, trimming, comparison, counting, cutting
 * and lower-casing. The helpers differ on invalid bytes: is_valid_utf8 refuses them and
 * to_utf8_lossy replaces them, while trimming, cutting and lower-casing pass them through
 * unchanged.
 */
#include "vexa-core/src/text.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace vexa::core {
namespace {

TEST(Utf8Test, Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"温度", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE6\xB8", false},          // truncated
      {"\x80", false},              // lone continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(Utf8Test, LossyReplacesEachMaximalInvalidPart) {
  // The literal is split because a hex escape takes all hex digits that follow: "\xFFb" would be
  // read as one escape that is out of range.
  EXPECT_EQ(to_utf8_lossy("a\xFF"
                          "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(to_utf8_lossy("\xE6\xB8"), "\uFFFD");  // one truncated sequence, one replacement
  EXPECT_EQ(to_utf8_lossy("\xE6\xB8"
                          "x"),
            "\uFFFD"
            "x");
  // C0 can't begin any valid sequence, so it is replaced alone and the stray AF after it gets a
  // replacement of its own.
  EXPECT_EQ(to_utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");
  EXPECT_EQ(to_utf8_lossy("数据"), "数据");
}

TEST(TrimTest, UnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("  E:\\plant \t\r\n"), "E:\\plant");
  EXPECT_EQ(trim_unicode("\u3000\u00A0值\u2003"), "值");
  EXPECT_EQ(trim_unicode(" \u200B "), "\u200B") << "zero-width space is not White_Space";
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("\xFF "), "\xFF") << "invalid bytes are kept";
  // E3 80 are the first two bytes of U+3000 (E3 80 80), which is white space when complete.
  EXPECT_EQ(trim_unicode(" \xE3\x80"), "\xE3\x80") << "a truncated sequence at the end is not trimmed";
  // A text that begins or ends with white space of one byte, or with a
  // character of more than one byte, is trimmed at that end only.
  struct Case {
    std::string_view text, trimmed;
  };
  // The control characters 1F, 7F and NUL are not white space, but \v and \f are. The NUL case
  // gives its length, since a view made from the bare literal would end at the first NUL.
  const std::vector<Case> ends = {
      {"T00001", "T00001"},   {"a\n", "a"},
      {"\va", "a"},           {"a\x1F", "a\x1F"},
      {"\x7F", "\x7F"},       {std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},
      {"a\u3000", "a"},       {"\u3000a", "a"},
      {"\u3000a\u3000", "a"}, {"a\xE5\x80\xBC", "a\xE5\x80\xBC"},
      {"\t\r\n \v\f", ""},
  };
  for (const Case& c : ends) EXPECT_EQ(trim_unicode(c.text), c.trimmed) << "[" << c.text << "]";
}

TEST(AsciiTest, CaseInsensitiveCompareIsAsciiOnly) {
  EXPECT_TRUE(iequals_ascii("VeXa", "vexa"));
  EXPECT_FALSE(iequals_ascii("vexa", "vexa.cli"));
  // In UTF-8 the two letters are C3 84 and C3 A4, which differ just in the bit 0x20 that separates
  // ASCII cases. A comparison that ignored that bit in every byte would wrongly call them equal.
  EXPECT_FALSE(iequals_ascii("Ä", "ä"));
}

TEST(Utf8Test, CharCountCountsScalarValues) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("模型配置"), 4u);
  EXPECT_EQ(char_count("a\U0001F600b"), 3u) << "a four-byte sequence is one character";
  EXPECT_EQ(char_count("a\xFF\xFE"
                       "b"),
            4u)
      << "each stray byte counts once";
}

TEST(Utf8Test, FirstCharsCutsAtCharacterBoundaries) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view cut;
  };
  // A count beyond the end gives the whole text. Stray bytes count as in char_count, so three
  // characters of the last text are "a", FF and FE.
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 5, "abc"},
      {"模型配置", 2, "模型"},
      {"a\U0001F600b", 2, "a\U0001F600"},
      {"a\xFF\xFE"
       "b",
       3, "a\xFF\xFE"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_chars(c.text, c.n), c.cut) << c.text << " " << c.n;
}

TEST(UnicodeLowerTest, LowerCasesBeyondAscii) {
  EXPECT_EQ(unicode_lower("GPT-4o"), "gpt-4o");
  EXPECT_EQ(unicode_lower("ÄÖÜ Ω"), "äöü ω");
  EXPECT_EQ(unicode_lower("模型"), "模型");
  EXPECT_EQ(unicode_lower("A\xFF"
                          "B"),
            "a\xFF"
            "b")
      << "invalid bytes are kept";
}

}  // namespace
}  // namespace vexa::core
