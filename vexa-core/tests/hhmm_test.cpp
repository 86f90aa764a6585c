/*
 * Checks that a time of day parses to minutes since midnight, or to nullopt when it is refused.
 */
#include "vexa-core/src/hhmm.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vexa::core {
namespace {

struct HhmmCase {
  std::string_view text;
  std::optional<unsigned> minute;
};

TEST(ParseHhmmTest, AcceptsAndRefusesTimesOfDay) {
  // "+8:+30" gives 8 * 60 + 30 = 510. Blanks, the ideographic space included, are dropped around
  // the whole text but refused beside the colon. Signs and leading zeros pass, and 24:00 is out of
  // range.
  const HhmmCase cases[] = {
      {"08:00", 480u},
      {"8:0", 480u},
      {" 23:59 ", 1439u},
      {"\u300023:59\u3000", 1439u},
      {"+8:+30", 510u},
      {"0008:0005", 485u},
      {"00:00", 0u},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"08:00:00", std::nullopt},
      {"08 :00", std::nullopt},
      {"08: 00", std::nullopt},
      {"-1:00", std::nullopt},
      {"8", std::nullopt},
      {"0800", std::nullopt},
      {":30", std::nullopt},
      {"08:", std::nullopt},
      {"", std::nullopt},
      {"a:b", std::nullopt},
      {"+:00", std::nullopt},
      {"99999999999:00", std::nullopt},
  };
  for (const HhmmCase& c : cases) EXPECT_EQ(parse_hhmm(c.text), c.minute) << "'" << c.text << "'";
}

}  // namespace
}  // namespace vexa::core
