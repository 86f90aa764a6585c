// The fixture screens under tests/data/layouts, one per archetype that has a
// layout of its own, as the browser tests of the 2D view open them: each is
// a valid document that its layout draws without geometry findings.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/src/layout.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/src/validate.hpp"

namespace vexa::design::layout {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened leaves the text empty, which then fails to parse and is reported
// under the archetype's name. The default screen lets the remaining cases run.
model::Screen fixture(const std::string& archetype) {
  std::ifstream in(fs::path(VEXA_TEST_DATA_DIR) / "layouts" / archetype / "screen.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  auto read = deserialize_screen_json_slice(text.str());
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns a screen.
  EXPECT_TRUE(read) << archetype << ": " << (read ? "" : read.error().text());
  return read ? *read : model::Screen{};
}

// Keeps the layout's order, so the cases below check the sequence of zones as well as their ids.
std::vector<std::string> zone_ids(const ScreenLayout& l) {
  std::vector<std::string> out;
  for (const LayoutZone& z : l.zones) out.push_back(z.id);
  return out;
}

std::vector<std::string> busbar_ids(const ScreenLayout& l) {
  std::vector<std::string> out;
  for (const LayoutBusbar& b : l.busbars) out.push_back(b.id);
  return out;
}

TEST(LayoutArchetypeFixtures, EachDrawsCleanlyByItsOwnLayout) {
  struct Case {
    const char* archetype;
    std::vector<std::string> zones;
    std::vector<std::string> busbars;
    std::size_t edges;
    std::size_t groups;
  };
  // An empty list is an expectation too: bulk must produce no zones and no busbars, and fleet no
  // edges.
  const Case cases[] = {
      {"assembly", {"lane_upper", "lane_lower", "lane_main"}, {}, 6, 0},
      {"bulk", {}, {}, 6, 0},
      {"web", {}, {"web_axis_0", "web_axis_1"}, 7, 0},
      {"electrical", {}, {"bus_0", "bus_1"}, 6, 1},
      {"fleet", {"east", "west", "z_other"}, {}, 0, 0},
      {"portal", {"portal_left", "portal_right"}, {}, 4, 0},
      {"batch", {"zone_cip"}, {"util_steam", "util_cool"}, 2, 1},
  };
  for (const Case& c : cases) {
    const model::Screen s = fixture(c.archetype);
    EXPECT_EQ(s.archetype, c.archetype);
    // Checked before the layout, so that a broken fixture shows up as such and not just as a
    // geometry finding.
    EXPECT_EQ(validate_screen(s), std::vector<std::string>{}) << c.archetype;
    const ScreenLayout l = layout_screen(s);
    EXPECT_EQ(l.archetype, c.archetype);
    // With the archetype above unchanged, an empty note shows that no other layout stepped in.
    EXPECT_EQ(l.fallback_note, "");
    // Each unit has to get exactly one node, none dropped and none added.
    EXPECT_EQ(l.nodes.size(), s.units.size()) << c.archetype;
    EXPECT_EQ(zone_ids(l), c.zones) << c.archetype;
    EXPECT_EQ(busbar_ids(l), c.busbars) << c.archetype;
    EXPECT_EQ(l.edges.size(), c.edges) << c.archetype;
    EXPECT_EQ(l.groups.size(), c.groups) << c.archetype;
    // The list is tested before its first entry is read, since it may be empty when the geometry
    // is fine.
    EXPECT_TRUE(l.geometry.ok) << c.archetype << ": " << (l.geometry.errors.empty() ? "" : l.geometry.errors[0]);
    EXPECT_EQ(l.geometry.warnings, std::vector<std::string>{}) << c.archetype;
  }
}

}  // namespace
}  // namespace vexa::design::layout
