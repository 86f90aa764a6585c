/*
 * Checks the hex and base64 codecs against tables of text and bytes, with nullopt standing for
 * refused input. Encoders have one output per input, and the decoders are held to be strict, so
 * blanks, wrong lengths and misplaced padding are refused.
 */
#include "vexa-core/src/hex_base64.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::core {
namespace {

using namespace std::string_literals;

TEST(HexBase64Test, HexBothWays) {
  EXPECT_EQ(hex_encode(""), "");
  // The s suffix keeps the leading zero byte; a plain literal converted to a string would end
  // there and be empty.
  EXPECT_EQ(hex_encode("\x00\x7f\x80\xff"s), "007f80ff");
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"", ""s},
      {"007f80ff", "\x00\x7f\x80\xff"s},
      {"00AbCdEF", "\x00\xab\xcd\xef"s},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"0 ", std::nullopt},
      {" 00", std::nullopt},
      {"00\n", std::nullopt},
  };
  // Upper and lower case digits both decode, while encoding gives lower case.
  for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.bytes) << c.text;
}

TEST(HexBase64Test, Base64EncodesWithPadding) {
  // RFC 4648, section 10.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff"s, "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text) << text;
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

// The standard decoder demands padding and the URL-safe one refuses it. Unused low bits must be
// zero: in "Zg==" the g is 100000, whose last four bits are spare, while the h of "Zh==" is 100001
// and leaves a bit set. Accepting both would give one byte two spellings.
TEST(HexBase64Test, DecodersAcceptOneFormOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> standard;  // base64_decode
    std::optional<std::string> url_safe;  // base64url_decode
  };
  const std::vector<Case> cases = {
      {"Zm9vYg==", "foob"s, std::nullopt},
      {"Zm9vYg", std::nullopt, "foob"s},
      {"Zm9vYmE=", "fooba"s, std::nullopt},
      {"Zm9vYmE", std::nullopt, "fooba"s},
      {"+/8=", "\xfb\xff"s, std::nullopt},
      {"-_8", std::nullopt, "\xfb\xff"s},
      {"-_8=", std::nullopt, std::nullopt},
      {"+/8", std::nullopt, std::nullopt},
      {"Zm9vYg=", std::nullopt, std::nullopt},
      {"Zm9vYg===", std::nullopt, std::nullopt},
      {"Zm9v====", std::nullopt, std::nullopt},
      {"Zg=a", std::nullopt, std::nullopt},
      {"Zh==", std::nullopt, std::nullopt},  // leftover bits set
      {"Zh", std::nullopt, std::nullopt},
      {"Zm9=", std::nullopt, std::nullopt},
      {"Zm9", std::nullopt, std::nullopt},
      {"Zm9vY", std::nullopt, std::nullopt},  // one character over
      {"Zm9v\nYmFy", std::nullopt, std::nullopt},
      {"Zm9v YmFy", std::nullopt, std::nullopt},
      {" Zm9v", std::nullopt, std::nullopt},
      {"Zm9v", "foo"s, "foo"s},
      {"", ""s, ""s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_decode(c.text), c.standard) << c.text;
    EXPECT_EQ(base64url_decode(c.text), c.url_safe) << c.text;
  }
}

}  // namespace
}  // namespace vexa::core
