// The list builders of the tool answers and of the change plans.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-design/src/symbols.hpp"
#include "vexa-design/src/unit_images.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/mcp/collections.hpp"
#include "vexa-project/src/channel_ops.hpp"
#include "vexa-project/src/project_screens.hpp"

namespace vexa::server::mcp {
namespace {

namespace j = core::json;
namespace pt = project::testing;

// Feeds small hand-built screens, tags, symbols and units to the list helpers and compares what
// comes back, down to order and exact JSON text. Most tests need neither a project on disk nor a
// running app. Only the last one writes a file, because the default address is looked up through a
// collect runtime over the project store. ids_of turns a list of screen references into plain ids,
// so that one comparison covers order, duplicates and dropped names.
std::vector<std::string> ids_of(const std::vector<std::reference_wrapper<const model::Screen>>& screens) {
  std::vector<std::string> out;
  for (const model::Screen& s : screens) out.push_back(s.id);
  return out;
}

TEST(SelectByNamesTest, KeepsTheScreenOrderAndTakesEachOnce) {
  // The picked screens are references into this vector, so it has to outlive them; a temporary
  // list would leave them dangling.
  const std::vector<model::Screen> screens{pt::screen("a"), pt::screen("b"), pt::screen("c")};
  const struct {
    std::vector<std::string> ids;
    std::vector<std::string> expected;
  } cases[] = {
      {{"c", "a", "a"}, {"a", "c"}},
      {{"b", "x"}, {"b"}},
      {{" a", "A"}, {}},
      {{}, {}},
  };
  // The screen list sets the order, not the request: c, a, a gives a, c. An unknown name such as x
  // is dropped without an error, and " a" and "A" find nothing because ids are compared exactly,
  // without trimming or case folding.
  for (const auto& c : cases) {
    const auto picked = project::select_by_names(screens, c.ids);
    EXPECT_EQ(ids_of(picked), c.expected);
    for (const model::Screen& s : picked) EXPECT_GE(&s, screens.data()) << "points into the given list";
  }
  EXPECT_TRUE(project::select_by_names({}, std::vector<std::string>{"a"}).empty());
}

TEST(TagsNamedTest, TrimsTheTagsChannelOnly) {
  auto tag = [](std::string name, std::string channel) {
    model::TagDef t;
    t.name = std::move(name);
    t.channel_id = std::move(channel);
    return t;
  };
  const std::vector<model::TagDef> tags{tag("A", " plc1\t"), tag("B", "plc2"), tag("C", "plc1"), tag("D", "")};
  EXPECT_EQ(project::tags_bound_to(tags, "plc1"), (std::vector<std::string>{"A", "C"}));
  // Only the channel stored in the tag is trimmed: " plc1\t" on A matches "plc1", while an
  // asked-for " plc1" is compared as it stands and matches nothing.
  EXPECT_TRUE(project::tags_bound_to(tags, " plc1").empty());
  // An empty channel is a value like the others here and picks the tag that has no channel; it
  // does not mean all tags.
  EXPECT_EQ(project::tags_bound_to(tags, ""), (std::vector<std::string>{"D"}));
}

TEST(ScreenListEntriesTest, CountsBoundPointsOfUnitsAndLinks) {
  model::Screen s =
      pt::screen("line-1", {pt::unit("p1", "泵", {pt::point("a", "FT1"), pt::point("b", "LT1"), pt::point("c", "   ")}),
                            pt::unit("t1", "罐", {}, "tank")});
  s.subtitle = "副标题";
  model::Link link;
  link.from = "p1";
  link.to = "t1";
  link.points = {pt::point("d", " PT1 "), pt::point("e")};
  s.links = {link};
  const auto entries = mcp::screen_list_entries(std::vector<model::Screen>{s});
  ASSERT_EQ(entries.size(), 1u);
  const j::Value& e = entries[0];
  // Three points on p1 and two on the link make five. The blank tag of c and the missing tag of e
  // do not count as bound, which leaves FT1, LT1 and " PT1 ", so three.
  EXPECT_EQ(e.find("point_count")->as_unsigned(), 5u);
  EXPECT_EQ(e.find("bound_point_count")->as_unsigned(), 3u);
  EXPECT_EQ(e.find("unit_count")->as_unsigned(), 2u);
  EXPECT_EQ(e.find("subtitle")->as_string(), "副标题");
  EXPECT_EQ(e.find("theme")->as_string(), "dark");
  EXPECT_EQ(e.find("archetype")->as_string(), "process");
  EXPECT_EQ(e.find("topology_score")->kind(), j::Kind::kUnsigned);
  // Comparing the whole key list makes the test fail on an added key as well as on a missing one.
  std::vector<std::string> keys;
  for (const auto& [k, v] : e.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"archetype", "bound_point_count", "id", "point_count", "subtitle", "theme",
                                            "title", "topology_ok", "topology_score", "unit_count"}));
  EXPECT_TRUE(mcp::screen_list_entries(std::vector<model::Screen>{}).empty());
}

TEST(SymbolMatchesTest, KindExactlyAndKeywordInNameIdOrAliases) {
  const std::vector<design::symbols::SymbolEntry> gallery{
      {"pump-a.svg", "离心泵", "pump", {"泵", "pump"}},
      {"Tank.svg", "储罐", "tank", {"水箱"}},
      {"misc.svg", "通用", std::nullopt, {"MOTOR"}},
  };
  // Both filters must hold, so kind tank with keyword 泵 finds nothing. Kind is compared with its
  // case, hence no result for "Pump", and an entry without a kind is not found under "generic".
  // The keyword "motor" finds the alias "MOTOR", so the case of the entry's own text does not
  // matter.
  const struct {
    const char* kind;
    const char* keyword;  // lower-cased as the tool passes it
    std::vector<std::string> ids;
  } cases[] = {
      {"", "", {"pump-a.svg", "Tank.svg", "misc.svg"}},
      {"pump", "", {"pump-a.svg"}},
      {"Pump", "", {}},
      {"", "泵", {"pump-a.svg"}},
      {"", "tank", {"Tank.svg"}},
      {"", "motor", {"misc.svg"}},
      {"tank", "泵", {}},
      {"generic", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const j::Value& v : mcp::collect_symbol_matches(gallery, c.kind, c.keyword))
      ids.push_back(v.find("id")->as_string());
    EXPECT_EQ(ids, c.ids) << c.kind << "/" << c.keyword;
  }
  // Empty filters let every entry through, so the result can be dereferenced here. A missing kind
  // is written as null instead of being left out.
  EXPECT_EQ(j::to_compact(*mcp::symbol_matches(gallery[2], "", "")),
            R"({"id":"misc.svg","kind":null,"match":["MOTOR"],"name":"通用"})");
}

TEST(MissedSymbolsTest, OnlyUnitsWhosePictureIsMissed) {
  const std::vector<model::Unit> units{pt::unit("p1", "离心泵"), pt::unit("x1", "奇怪设备", {}, "generic"),
                                       pt::unit("gone", "无图")};
  // Three situations: p1 has a picture that is not missed, x1 has a missed one, and the unit
  // "gone" has no entry in the map at all. Only x1 is reported, so a missing entry is skipped and
  // not taken for a missed symbol.
  std::map<std::string, design::layout::UnitImage> images;
  images["p1"] = {"/assets/symbols/a.svg", "keyword", "离心泵", false};
  images["x1"] = {std::nullopt, "none", std::nullopt, true};
  const auto missed = mcp::collect_missed_symbols(units, images);
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ(j::to_compact(missed[0]),
            R"({"fallback_source":"none","kind":"generic","name":"奇怪设备","unit_id":"x1"})");
}

class OrCollectConfigTest : public pt::StoreTest {};

TEST_F(OrCollectConfigTest, AGivenTextWinsEvenWhenEmpty) {
  pt::write_file(project() / "collect.json", R"({"mode":"zentra","zentra_url":"http://10.0.0.5:8080"})");
  const collect::Runtime rt(dir_, project::store_source(store()));
  // Only nullopt means that no address was given and leads to the configured one. An empty text is
  // an answer of its own, and surrounding spaces are handed back untouched.
  EXPECT_EQ(mcp::or_collect_config(std::nullopt, rt), "http://10.0.0.5:8080");
  EXPECT_EQ(mcp::or_collect_config(std::string(""), rt), "");
  EXPECT_EQ(mcp::or_collect_config(std::string(" http://x "), rt), " http://x ");
}

}  // namespace
}  // namespace vexa::server::mcp
