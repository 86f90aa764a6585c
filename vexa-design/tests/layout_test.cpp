/*
 * Checks layout_screen, the entry point that picks a layout by the screen's archetype, has the
 * geometry checked afterwards and yields a record that is written as JSON. Some tests compare
 * exact pieces of that JSON, because field order and number form are part of the result. The last
 * one runs one rich document through every row of archetype_layouts() and compares the text with a
 * shipped file, one line per archetype. A change to a layout, to the JSON form or to the order of
 * that table therefore shows up there.
 */
#include "vexa-design/src/layout.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-design/tests/layout_fixtures.hpp"

namespace vexa::design::layout {
namespace {

using namespace vexa::design::testing;

// The whole text is compared: empty lists are written out rather than omitted, and whole sizes
// keep their ".0".
TEST(LayoutScreen, EmptyDocumentJson) {
  EXPECT_EQ(to_compact_json(layout_screen(screen({}))),
            R"({"archetype":"process","stage":{"width":1508.0,"height":652.0},"zones":[],"groups":[],"busbars":[],)"
            R"("nodes":[],"edges":[],"terminals":[],"fallback_note":"",)"
            R"("geometry":{"ok":true,"node_count":0,"edge_count":0,"errors":[],"warnings":[]}})");
}

// Names are matched exactly, so "Process" and the empty string fall back to the process layout and
// leave a note that quotes the name as given.
TEST(LayoutScreen, DispatchByArchetype) {
  struct Case {
    const char* archetype;
    const char* note;
  };
  const Case cases[] = {
      {"process", ""},
      {"Process", "未知画法 Process，已使用标准工艺流向布局呈现"},
      {"", "未知画法 ，已使用标准工艺流向布局呈现"},
      {"pipeline", "未知画法 pipeline，已使用标准工艺流向布局呈现"},
      {"assembly", ""},
      {"bulk", ""},
      {"web", ""},
      {"electrical", ""},
      {"fleet", ""},
      {"batch", ""},
      {"portal", ""},
  };
  for (const Case& c : cases) {
    model::Screen s = screen(units({"A", "B"}), {link("A", "B")}, {}, c.archetype);
    // A canvas much larger than the stage shows that the stage size does not follow it.
    s.canvas = model::Canvas{3840, 2160, "dark"};
    const ScreenLayout l = layout_screen(s);
    EXPECT_EQ(l.archetype, *c.note ? "process" : c.archetype) << c.archetype;
    EXPECT_EQ(l.fallback_note, c.note) << c.archetype;
    EXPECT_EQ(l.stage, (LayoutStage{1508, 652})) << c.archetype;
    EXPECT_EQ(l.nodes.size(), 2u) << c.archetype;
  }
  std::vector<std::string_view> words;
  // The order of the rows matters too: the shipped layouts are stored line by line in this order.
  for (const ArchetypeLayout& row : archetype_layouts()) words.push_back(row.archetype);
  EXPECT_EQ(words, (std::vector<std::string_view>{"process", "assembly", "bulk", "web", "electrical", "fleet", "batch",
                                                  "portal"}));
}

// The name is the only difference allowed, so it is made equal before the two records are compared
// as a whole.
TEST(LayoutScreen, BulkIsTheAssemblyLineUnderItsOwnName) {
  model::Screen s = screen(units({"A", "B", "C"}), {link("@in", "A"), link("A", "B"), link("B", "C")}, {}, "bulk");
  ScreenLayout bulk = layout_screen(s);
  s.archetype = "assembly";
  const ScreenLayout assembly = layout_screen(s);
  EXPECT_EQ(bulk.archetype, "bulk");
  bulk.archetype = "assembly";
  EXPECT_EQ(bulk, assembly);
  EXPECT_EQ(assembly.nodes.size(), 3u);
  EXPECT_EQ(assembly.nodes[0].style, "assembly_station");
}

TEST(LayoutScreen, GeometryIsCheckedLast) {
  const ScreenLayout l = layout_screen(screen(units({"A", "B", "C", "D", "E"}), {link("A", "B")}));
  EXPECT_EQ(l.geometry.node_count, 5u);
  EXPECT_EQ(l.geometry.edge_count, 1u);
  // A, C, D and E share the first column: 164 px cards in 120 px slots.
  EXPECT_EQ(l.geometry.errors, (std::vector<std::string>{"设备 A 与 C 发生几何重叠", "设备 C 与 D 发生几何重叠",
                                                         "设备 D 与 E 发生几何重叠"}));
  EXPECT_FALSE(l.geometry.ok);
}

// The record is filled by hand, so the JSON form is tested apart from any layout. Optional values
// drop out with their key: the first zone has no "count" and the plain edge no "voltage_kv".
// Coordinates are written as 1.0, while the count stays a whole 7.
TEST(LayoutScreen, RecordForms) {
  ScreenLayout l;
  l.archetype = "process";
  l.zones.push_back(LayoutZone{"z1", "区", Rect{1, 2, 3.5, 4}, std::nullopt});
  l.zones.push_back(LayoutZone{"z2", "", Rect{}, 7});
  l.busbars.push_back(LayoutBusbar{"b1", "10kV", "bus", "#22c55e", 10, 20, 1400, 20});
  LayoutEdge plain;
  plain.id = "e_0";
  plain.points_xy = {{1, 2}, {3.25, 4}};
  LayoutEdge powered = plain;
  powered.id = "e_1";
  powered.voltage_kv = 0.4;
  l.edges = {plain, powered};
  l.terminals.push_back(LayoutTerminal{"term_in_2", "in", "进料", 216, 200, "#60a5fa"});
  const std::string text = to_compact_json(l);
  EXPECT_NE(text.find(R"("zones":[{"id":"z1","name":"区","rect":{"x":1.0,"y":2.0,"w":3.5,"h":4.0}},)"
                      R"({"id":"z2","name":"","rect":{"x":0.0,"y":0.0,"w":0.0,"h":0.0},"count":7}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("busbars":[{"id":"b1","label":"10kV","kind":"bus","color":"#22c55e","x1":10.0,"y1":20.0,)"
                      R"("x2":1400.0,"y2":20.0}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"id":"e_0","from":"","to":"","medium":"","kind":"","color":"","label":"",)"
                      R"("bidirectional":false,"points_xy":[[1.0,2.0],[3.25,4.0]],"data_points":[]})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("bidirectional":false,"voltage_kv":0.4,"points_xy")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("terminals":[{"id":"term_in_2","side":"in","label":"进料","x":216.0,"y":200.0,)"
                      R"("color":"#60a5fa"}])"),
            std::string::npos)
      << text;
}

TEST(LayoutScreen, NodeCarriesTheUnitInTheDocumentForm) {
  model::Unit u = unit("A", std::nullopt, "pump");
  u.points.resize(1);
  u.points[0].id = "p1";
  u.points[0].label = "压力";
  const ScreenLayout l = layout_screen(screen({u}));
  const std::string text = to_compact_json(l);
  // The unit is serialised on its own in the same number form and then looked for inside the node,
  // so the test holds whatever fields a unit has.
  const std::string unit_text = core::json::to_compact(u, core::NumberForm::kApi);
  EXPECT_NE(text.find(R"("nodes":[{"id":"A","unit":)" + unit_text + R"(,"style":"process_unit","rect":)"),
            std::string::npos)
      << text;
}

// A document that uses every part of the process layout.
model::Screen rich_screen() {
  std::vector<model::Unit> us;
  for (const char* id : {"feed", "p1", "p2", "p3", "mix", "tank", "aux", "dup", "dup", "out"}) us.push_back(unit(id));
  // Only p2 gets an order, which makes the ranking mix explicit orders with links. Units and links
  // are changed by index here and in all_layouts(), so new entries belong at the end of the lists,
  // or these settings land on others.
  us[2].order = 2;
  std::vector<model::Link> ls = {link("@src", "feed"),
                                 link("feed", "p1"),
                                 link("feed", "p2"),
                                 link("p2", "mix"),
                                 link("mix", "tank"),
                                 link("tank", "feed", "return"),
                                 link("tank", "out"),
                                 link("out", "@sink"),
                                 link("aux", "dup", "transfer"),
                                 link("mix", "p1", "recycle"),
                                 link("ghost", "mix")};
  ls[4].voltage_kv = 10;
  ls[3].direction = "bidirectional";
  return screen(std::move(us), std::move(ls), {group("pg", {"p1", "p2", "p3"}), group("pg2", {"aux"})});
}

// The rich document under every archetype, each a unit of it given a
// role, zone or lane that some layout reads, so every layout's tables meet
// the parallel groups, boundary links and duplicate ids.
std::string all_layouts() {
  std::string out;
  for (const ArchetypeLayout& row : archetype_layouts()) {
    model::Screen s = rich_screen();
    s.archetype = row.archetype;
    s.units[0].lane = "upper";
    s.units[4].lane = "lower";
    s.units[5].role = "hub";
    s.units[6].role = "aux";
    s.units[7].role = "cip";
    s.units[9].zone = "supply";
    // Compact JSON takes one line, so the newline makes each line of the text stand for one
    // archetype.
    out += to_compact_json(layout_screen(s)) + "\n";
  }
  return out;
}

// The layouts match the file shipped beside the tests, which another
// process of another build wrote: nothing a layout draws may depend on the
// process (addresses, hash seeds) or on the build. A change of the layouts
// that is meant leaves the new lines in the temporary folder, to copy over
// the shipped file.
TEST(LayoutAcrossProcesses, SameJsonEveryRun) {
  const std::filesystem::path shipped = std::filesystem::path(VEXA_TEST_DATA_DIR) / "layouts" / "all_archetypes.jsonl";
  // Binary mode keeps line endings as they are stored, so the comparison is the same on every
  // platform.
  std::ifstream in(shipped, std::ios::binary);
  ASSERT_TRUE(in) << shipped;
  const std::string made = all_layouts();
  std::istringstream made_lines(made);
  std::string want;
  std::string got;
  std::size_t lines = 0;
  for (const ArchetypeLayout& row : archetype_layouts()) {
    std::getline(in, want);
    std::getline(made_lines, got);
    // Comparing line by line lets a failure name the archetype that changed, and the loop goes on
    // to report the others.
    EXPECT_EQ(got, want) << row.archetype;
    ++lines;
  }
  // The loop reads no further than the table's length, so lines left over from a removed archetype
  // are caught here.
  EXPECT_FALSE(std::getline(in, want)) << shipped << " has more lines than archetypes";
  EXPECT_EQ(lines, archetype_layouts().size());
  // The leading colons are needed: inside this namespace, a plain testing would find
  // vexa::design::testing before GoogleTest's.
  if (::testing::Test::HasFailure()) {
    const std::filesystem::path fresh = std::filesystem::temp_directory_path() / "all_archetypes.jsonl";
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // message offers it for copying.
    std::ofstream(fresh, std::ios::binary) << made;
    ADD_FAILURE() << "the layouts differ from " << shipped << "; if that is meant: cp " << fresh << " " << shipped;
  }
}

}  // namespace
}  // namespace vexa::design::layout
