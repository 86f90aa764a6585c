/*
 * Checks how a screen is flattened into a list of points that carry their owner, and how its
 * summary is counted and written. Small builders make the input, and the owner list is turned into
 * strings so that one comparison covers entries, order and owner data together. The later tests
 * use the shared sample document, whose contents decide the expected counts.
 */
#include "vexa-model/src/screen_points.hpp"

#include <gtest/gtest.h>

#include "vexa-model/tests/screen_sample.hpp"

namespace vexa::model {
namespace {

PointDef point(std::string id) {
  PointDef p;
  p.id = std::move(id);
  p.label = "l";
  return p;
}

Link link(std::string from, std::string to, std::string label, std::vector<PointDef> points) {
  Link l;
  l.from = std::move(from);
  l.to = std::move(to);
  l.label = std::move(label);
  l.points = std::move(points);
  return l;
}

// Gives each entry as id@owner_id/owner_name/owner_status, so point "a" of pump "p1" becomes
// "a@p1/泵/stop".
std::vector<std::string> owners(const std::vector<ScreenPoint>& list) {
  std::vector<std::string> out;
  for (const ScreenPoint& e : list) {
    out.push_back(e.point.id + "@" + e.owner_id + "/" + e.owner_name + "/" + e.owner_status);
  }
  return out;
}

TEST(ScreenPoints, EmptyDocumentHasNoPoints) {
  Screen s;
  EXPECT_TRUE(screen_points(s).empty());
  const ScreenSummary sum = screen_summary(s);
  EXPECT_EQ(sum.unit_count, 0u);
  EXPECT_EQ(sum.point_count, 0u);
  // A default Screen still has a theme, taken from its default canvas.
  EXPECT_EQ(sum.theme, "dark");
}

TEST(ScreenPoints, UnitPointsFirstThenLinkPointsWithTheirOwners) {
  Screen s;
  // Links stand before units in the document: the list still starts with
  // the unit points.
  s.links = {link("p1", "t1", "", {}), link("p1", "t1", "", {point("f1"), point("f2")}),
             link("t1", "x", "回水", {point("f3")})};
  Unit pump;
  pump.id = "p1";
  pump.name = "泵";
  pump.status = "stop";
  pump.points = {point("a"), point("a")};
  Unit tank;
  tank.id = "t1";
  tank.name = "罐";
  tank.points = {point("")};
  s.units = {pump, tank};
  // Equal and empty point ids stay in the list. The number in a link's owner id is its zero-based
  // place among all links, so the first link, which has no points, still makes the next one
  // link_1. An empty label gives way to "from→to", and links get the status "run".
  EXPECT_EQ(owners(screen_points(s)), (std::vector<std::string>{
                                          "a@p1/泵/stop",
                                          "a@p1/泵/stop",
                                          "@t1/罐/run",
                                          "f1@link_1/p1→t1/run",
                                          "f2@link_1/p1→t1/run",
                                          "f3@link_2/回水/run",
                                      }));
}

TEST(ScreenPoints, EntriesAreFullCopies) {
  const Screen s = testing::sample_screen();
  const std::vector<ScreenPoint> list = screen_points(s);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().point, s.units.front().points.front());
  EXPECT_EQ(list.back().point, s.links.back().points.back());
}

TEST(ScreenSummary, CountsAndWrittenForm) {
  const Screen s = testing::sample_screen();
  const ScreenSummary sum = screen_summary(s);
  // The 9 points are 7 of the pump, none of the tank, 1 of the boiler and 1 of the second link.
  EXPECT_EQ(json::to_compact(sum),
            R"({"id":"boiler-house","title":"锅炉房 \"1#\" 总貌","subtitle":"蒸汽/热水\t系统","archetype":"process",)"
            R"("unit_count":3,"point_count":9,"theme":"light"})");
}

}  // namespace
}  // namespace vexa::model
