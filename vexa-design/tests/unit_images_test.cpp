/*
 * Checks which picture a unit gets by resolving units with a chosen name, kind and image text,
 * against the shipped symbol index or a small hand-made one, and comparing the whole result. The
 * cases fix the order of the rules: explicit symbol reference, keyword in the name, symbol of the
 * kind, equipment picture, nothing. The later tests cover the URL encoding and the map built for a
 * whole screen.
 */
#include "vexa-design/src/unit_images.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using namespace vexa::design::testing;

// Takes the id and kind through the shared fixture and sets name and image afterwards, the other
// two inputs the rules read.
model::Unit named(std::string id, std::string name, std::string kind = "generic",
                  std::optional<std::string> image = std::nullopt) {
  model::Unit u = unit(std::move(id), std::nullopt, std::move(kind));
  u.name = std::move(name);
  u.image = std::move(image);
  return u;
}

TEST(ResolveUnitImage, ShippedIndex) {
  struct Case {
    const char* name;
    model::Unit unit;
    UnitImage image;
  };
  // The last field is true for kind_fallback as well as for none: a picture found through the kind
  // still counts as missed by name. An explicit reference beats a keyword, so 1号离心泵 with
  // symbol:调节阀.svg gives the valve, and its id includes the .svg ending.
  const Case cases[] = {
      {"keyword 泵",
       named("u", "1号离心泵"),
       {"/assets/symbols/%E7%A6%BB%E5%BF%83%E6%B3%B5.svg", "keyword", "离心泵", false}},
      {"earlier entry wins",
       named("u", "数控车床", "cnc"),
       {"/assets/symbols/%E8%BD%A6%E9%93%A3%E5%A4%8D%E5%90%88.svg", "keyword", "车铣复合", false}},
      {"explicit reference",
       named("u", "1号离心泵", "pump", "symbol:调节阀.svg"),
       {"/assets/symbols/%E8%B0%83%E8%8A%82%E9%98%80.svg", "explicit", "调节阀", false}},
      {"explicit reference needs the exact id",
       named("u", "设备", "generic", "symbol:调节阀"),
       {std::nullopt, "none", std::nullopt, true}},
      {"other image texts do not stop the search",
       named("u", "进料泵", "generic", "/img/pump.png"),
       {"/assets/symbols/%E7%A6%BB%E5%BF%83%E6%B3%B5.svg", "keyword", "离心泵", false}},
      {"kind fallback",
       named("u", "进线柜", "breaker"),
       {"/assets/symbols/%E5%BC%80%E5%85%B3%E6%9F%9C.svg", "kind_fallback", "开关柜", true}},
      {"kind with an equipment picture still takes its symbol",
       named("u", "设备", "pump"),
       {"/assets/symbols/%E7%A6%BB%E5%BF%83%E6%B3%B5.svg", "kind_fallback", "离心泵", true}},
      {"case-sensitive, nothing matches", named("u", "Pump"), {std::nullopt, "none", std::nullopt, true}},
      {"ASCII keyword",
       named("u", "RO-1 机组"),
       {"/assets/symbols/%E5%8F%8D%E6%B8%97%E9%80%8F%E6%9C%BA%E7%BB%84.svg", "keyword", "反渗透机组", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_unit_image(c.unit), c.image) << c.name;
}

TEST(ResolveUnitImage, WithoutASymbolOfTheKind) {
  // The first entry serves the kind valve and the second names no kind, so pump and fan find no
  // symbol by kind. Pump then falls to its equipment picture, while fan has none and ends at none.
  const std::vector<symbols::SymbolEntry> only_valves = {{"阀.svg", "阀", "valve", {"阀"}},
                                                         {"空.svg", "空", std::nullopt, {""}}};
  struct Case {
    model::Unit unit;
    UnitImage image;
  };
  const Case cases[] = {
      {named("u", "泵", "pump"), {"/assets/equipment/pump.png", "equipment_fallback", std::nullopt, true}},
      {named("u", "泵", "fan"), {std::nullopt, "none", std::nullopt, true}},
      {named("u", "设备", "valve"), {"/assets/symbols/%E9%98%80.svg", "kind_fallback", "阀", true}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_unit_image(c.unit, only_valves), c.image) << c.unit.kind;
  // An empty catalogue skips every symbol rule, the explicit one too.
  EXPECT_EQ(resolve_unit_image(named("u", "阀", "tank", "symbol:阀.svg"), {}),
            (UnitImage{"/assets/equipment/tank.png", "equipment_fallback", std::nullopt, true}));
}

TEST(SymbolAssetUrl, PercentEncodesAllButUnreservedBytes) {
  // A space becomes %20, not a plus sign, and 测 becomes three escapes because its UTF-8 form has
  // three bytes.
  EXPECT_EQ(symbol_asset_url("EOL 测试.svg"), "/assets/symbols/EOL%20%E6%B5%8B%E8%AF%95.svg");
  EXPECT_EQ(symbol_asset_url("aZ09-._~"), "/assets/symbols/aZ09-._~");
  // The slash is escaped too, so a file name stays a single path segment.
  EXPECT_EQ(symbol_asset_url("a/b?c%d+"), "/assets/symbols/a%2Fb%3Fc%25d%2B");
}

TEST(ResolveUnitImages, OneEntryPerIdInByteOrderLaterUnitWins) {
  // Id b comes twice: the second unit's 调节阀 replaces 离心泵, and a sorts first although it is listed
  // later.
  model::Screen s = screen({named("b", "离心泵"), named("a", "Pump"), named("b", "调节阀")});
  const auto images = resolve_unit_images(s);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images.begin()->first, "a");
  EXPECT_EQ(images.at("b").symbol_name, "调节阀");
  EXPECT_TRUE(resolve_unit_images(screen({})).empty());
  // Comparing the whole text also fixes the order of the fields and that absent values are written
  // as null, not left out.
  EXPECT_EQ(core::json::to_compact(images),
            R"({"a":{"url":null,"source":"none","symbol_name":null,"missed":true},)"
            R"("b":{"url":"/assets/symbols/%E8%B0%83%E8%8A%82%E9%98%80.svg","source":"keyword","symbol_name":"调节阀",)"
            R"("missed":false}})");
}

}  // namespace
}  // namespace vexa::design::layout
