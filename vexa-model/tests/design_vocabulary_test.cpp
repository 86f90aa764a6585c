/*
 * Pins the fixed word lists used for designs and the lookups over them. Membership is an exact,
 * case-sensitive comparison inside one vocabulary, and lookups for a colour or a description fall
 * back to a default instead of failing. The later tests walk the tables themselves, checking
 * sizes, colour form, unit lists and the positions of rows whose order decides a match.
 */
#include "vexa-model/src/design_vocabulary.hpp"

#include <set>

#include <gtest/gtest.h>

namespace vexa::model {
namespace {

TEST(DesignVocabulary, MembershipIsExactAndPerVocabulary) {
  const struct {
    std::string_view word;
    // One flag for each vocabulary, because a word may belong to several: "web" is both a medium
    // and an archetype, while "flow" is a link kind alone.
    bool unit_kind, medium, link_kind, archetype;
  } cases[] = {
      {"heat_exchanger", true, false, false, false},
      {"heat-exchanger", false, false, false, false},
      {"Heat_exchanger", false, false, false, false},
      {"generic", true, false, false, false},
      {"material", false, true, false, false},
      {"Water", false, false, false, false},
      {"water ", false, false, false, false},
      {"", false, false, false, false},
      {"web", false, true, false, true},
      {"flow", false, false, true, false},
      {"transfer", false, false, true, false},
      {"portal", false, false, false, true},
      {"portal1", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_known_unit_kind(c.word), c.unit_kind) << c.word;
    EXPECT_EQ(is_known_medium(c.word), c.medium) << c.word;
    EXPECT_EQ(is_known_link_kind(c.word), c.link_kind) << c.word;
    EXPECT_EQ(is_known_archetype(c.word), c.archetype) << c.word;
  }
}

TEST(DesignVocabulary, ColourAndDescriptionFallBacks) {
  EXPECT_EQ(medium_colour("steam"), "#f97316");
  // An unknown medium gets the default colour, and that includes "flow", which is known but as a
  // link kind.
  for (const std::string_view w : {"Steam", "steam ", "", "flow"}) EXPECT_EQ(medium_colour(w), "#60a5fa") << w;
  EXPECT_EQ(archetype_info("portal"), "全厂分层入口（子系统卡片矩阵与下钻）");
  for (const std::string_view w : {"Portal", "", "portal2"}) EXPECT_EQ(archetype_info(w), "") << w;
}

TEST(DesignVocabulary, TablesHaveTheirSizesAndNoRepeatedWord) {
  EXPECT_EQ(unit_kinds().size(), 22u);
  EXPECT_EQ(media().size(), 11u);
  EXPECT_EQ(link_kinds().size(), 5u);
  EXPECT_EQ(archetypes().size(), 8u);
  EXPECT_EQ(run_statuses().size(), 7u);
  EXPECT_EQ(dimension_rules().size(), 37u);
  std::set<std::string_view> words;
  // insert() reports false in second when the word is already in the set, so a failure prints the
  // repeated word.
  for (const auto& k : unit_kinds()) EXPECT_TRUE(words.insert(k.word).second) << k.word;
  for (const auto& m : media()) {
    // Seven characters drawn from '#' and lower-case hex digits, as in "#f97316"; a capital digit
    // fails the next check.
    EXPECT_EQ(m.colour.size(), 7u) << m.word;
    EXPECT_EQ(m.colour.find_first_not_of("#0123456789abcdef"), std::string_view::npos) << m.word;
  }
}

TEST(DesignVocabulary, DimensionRowsWhoseUnitsAllowNone) {
  std::set<std::string_view> allow_none;
  for (const DimensionRule& r : dimension_rules()) {
    EXPECT_FALSE(r.keywords.empty()) << r.dimension;
    for (const std::string_view u : r.allowed_units) {
      // An empty string among the allowed units marks a dimension whose values may stand without a
      // unit.
      if (u.empty()) allow_none.insert(r.dimension);
    }
  }
  EXPECT_EQ(allow_none, (std::set<std::string_view>{"功率因数", "pH", "热杀菌值", "光密度", "硬度"}));
}

TEST(DesignVocabulary, LongerPressureDifferenceKeywordComesFirst) {
  // The first matching row decides: "单体压差" must be met before "压差".
  const auto rules = dimension_rules();
  EXPECT_EQ(rules[6].dimension, "电压差");
  EXPECT_EQ(rules[7].dimension, "压力");
  // Row 14's name contains row 19's name, so the longer one has to keep the earlier place.
  EXPECT_EQ(rules[14].dimension, "无功功率");
  EXPECT_EQ(rules[19].dimension, "功率");
}

}  // namespace
}  // namespace vexa::model
