/*
 * Checks which ids are accepted, at the edges of length, case and padding. Screen ids are trimmed
 * and then judged by one of two rules, while element ids are judged exactly as given.
 */
#include "vexa-design/src/screen_id.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vexa::design {
namespace {

TEST(ScreenId, StoreAndDocumentRules) {
  const std::string max(64, 'a');
  const std::string over(65, 'a');
  // The rules part at "-tank": the store takes a leading hyphen, the document rule does not.
  // Trimming covers the ideographic space U+3000, and 64 bytes is the longest id. The c_str()
  // pointers stay valid because `max` outlives the table.
  const struct {
    std::string id;
    const char* store;     // trimmed id under the store's rule, or nullptr
    const char* document;  // the same under the validation's rule
  } cases[] = {
      {"tank-1", "tank-1", "tank-1"},  {"  tank-1\u3000", "tank-1", "tank-1"},
      {"\t1a\n", "1a", "1a"},          {"-tank", "-tank", nullptr},
      {"Tank-1", nullptr, nullptr},    {"tank_1", nullptr, nullptr},
      {"tank.1", nullptr, nullptr},    {"罐1", nullptr, nullptr},
      {"", nullptr, nullptr},          {"   ", nullptr, nullptr},
      {max, max.c_str(), max.c_str()}, {over, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto store = checked_screen_id(c.id, ScreenIdRule::kStore);
    const auto doc = checked_screen_id(c.id, ScreenIdRule::kDocument);
    EXPECT_EQ(store.has_value(), c.store != nullptr) << c.id;
    EXPECT_EQ(doc.has_value(), c.document != nullptr) << c.id;
    if (store && c.store) {
      EXPECT_EQ(*store, c.store) << c.id;
    }
    if (doc && c.document) {
      EXPECT_EQ(*doc, c.document) << c.id;
    }
  }
}

TEST(ElementId, AllowsUnderscoreAfterTheFirstByte) {
  // " p" fails because nothing is trimmed here, and "_p" because an underscore may not come first.
  const struct {
    const char* id;
    bool ok;
  } cases[] = {
      {"pump_1", true}, {"p-1", true},   {"9a", true}, {"_p", false},
      {"-p", false},    {"Pump", false}, {"", false},  {" p", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_element_id(c.id), c.ok) << c.id;
  EXPECT_TRUE(is_element_id(std::string(64, 'a')));
  EXPECT_FALSE(is_element_id(std::string(65, 'a')));
}

}  // namespace
}  // namespace vexa::design
