/*
 * Checks the text helpers behind auto-binding on literal input: splitting names, finding numbers
 * and recognising quantities, device codes and abbreviations. Most rows stand next to a near miss,
 * which shows where a rule stops.
 */
#include "vexa-design/src/autobind_text.hpp"

#include <gtest/gtest.h>

namespace vexa::design::autobind {
namespace {

using Strings = std::vector<std::string>;

TEST(AutobindTextTest, IdentifiersAndTokens) {
  EXPECT_EQ(normalize_ident("PT-101"), "pt101");
  // Chinese characters are dropped along with punctuation, so an identifier can end up empty, as
  // the dash below does.
  EXPECT_EQ(normalize_ident("压力PT_1"), "pt1");
  EXPECT_EQ(normalize_ident("—"), "");
  EXPECT_EQ(name_tokens("LINE1_PT101.PV"), (Strings{"line1", "pt101", "pv"}));
  EXPECT_EQ(name_tokens("泵1出口"), (Strings{"1"}));
  EXPECT_EQ(name_tokens("__ .."), Strings{});
}

TEST(AutobindTextTest, NumbersSkipRunsAboveThirtyTwoBits) {
  // 4294967295 is the largest 32-bit value. The next number is left out whole, neither wrapped nor
  // cut short.
  EXPECT_EQ(numbers_in_text("P4294967295 x4294967296 07"), (std::vector<std::uint32_t>{4294967295U, 7}));
  EXPECT_EQ(numbers_in_text("１２ 无数字"), std::vector<std::uint32_t>{});  // full-width digits do not count
}

TEST(AutobindTextTest, DeviceNumberInText) {
  struct Case {
    std::string_view text;
    std::uint32_t n;
    bool found;
  };
  // The whole run of digits has to match, with padding to two digits at most: P03 is 3, but P003,
  // P13 and P30 are not.
  const Case cases[] = {
      {"P3", 3, true},   {"P03", 3, true},    {"P003", 3, false}, {"P13", 3, false}, {"P30", 3, false},
      {"P12", 12, true}, {"P012", 12, false}, {"P0", 0, true},    {"P00", 0, true},  {"泵", 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_device_number(c.text, c.n), c.found) << c.text << " " << c.n;
}

TEST(AutobindTextTest, OwnerDeviceNumberTriesCodeThenNameThenId) {
  EXPECT_EQ(owner_device_number("5#泵", "p7", "P-3"), 3U);
  EXPECT_EQ(owner_device_number("5#泵 2", "p7", std::nullopt), 5U);
  // A code without digits is passed over, and so is the name, leaving the 7 of the id.
  EXPECT_EQ(owner_device_number("泵", "p7", "无"), 7U);
  EXPECT_EQ(owner_device_number("泵99999999999", "link_2", std::nullopt), 2U);  // the first run overflows
  EXPECT_EQ(owner_device_number("泵", "pump", std::nullopt), std::nullopt);
}

TEST(AutobindTextTest, QuantityWordOutranksUnit) {
  struct Case {
    std::string_view text;
    std::string_view unit;
    std::optional<std::size_t> row;
  };
  // The numbers are rows of the quantity table, so inserting a row shifts them. 温度 with MPa gives
  // row 2, not the pressure row 1.
  const Case cases[] = {
      {"温度", "MPa", 2}, {"读数", " MPa ", 1},       {"读数", "%", 5},
      {"读数", "kW", 11}, {"读数", "MΩ", 19},         {"出口PH值", "", 14},
      {"读数", "℃", 2},   {"读数", "", std::nullopt}, {"读数", "furlong", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(quantity_dimension(c.text, c.unit), c.row) << c.text << " " << c.unit;
}

TEST(AutobindTextTest, UnicodeLowerCase) {
  EXPECT_EQ(lower_text("MPa"), "mpa");
  EXPECT_EQ(lower_text("MΩ"), "mω");
  EXPECT_EQ(lower_text("ÄÖ泵"), "äö泵");
  EXPECT_EQ(unit_key("\u3000°C "), "°c");
}

TEST(AutobindTextTest, TokenMatches) {
  // A one-letter code needs a digit right after it; a longer one may simply begin the token.
  EXPECT_TRUE(token_matches_code("p1", "p"));
  EXPECT_TRUE(token_matches_code("c12a", "c"));
  EXPECT_FALSE(token_matches_code("p", "p"));
  EXPECT_FALSE(token_matches_code("pa", "p"));
  EXPECT_TRUE(token_matches_code("pump2", "pump"));
  EXPECT_TRUE(token_matches_code("inlet", "in"));
  EXPECT_FALSE(token_matches_code("xpump", "pump"));
  EXPECT_TRUE(token_matches_abbreviation("dp", "dp"));
  // A two-letter abbreviation must be the whole token, while press is found inside a longer one.
  EXPECT_FALSE(token_matches_abbreviation("dp1", "dp"));
  EXPECT_TRUE(token_matches_abbreviation("pt101press", "press"));
}

TEST(AutobindTextTest, TablesHaveTheirRows) {
  EXPECT_EQ(quantity_table().size(), 22U);
  EXPECT_EQ(device_categories().size(), 19U);
  EXPECT_EQ(direction_pairs().size(), 3U);
}

}  // namespace
}  // namespace vexa::design::autobind
