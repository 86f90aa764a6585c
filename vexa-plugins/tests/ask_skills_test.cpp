// Quick-ask presets of the host's table and skill folders found on disk,
// both only of enabled plug-ins.
#include "vexa-plugins/src/ask_skills.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-plugins/tests/host_fixture.hpp"

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class AskSkillsTest : public testing::HostFixture {
 protected:
  // `members` is raw JSON text for the manifest, and the folder is named after the id.
  void write(const std::string& id, std::string_view members) {
    testing::write_plugin(store::plugin_dir(paths_, id), id, "1.0.0", members);
  }
  // `skill` is joined as it is spelled, so a backslash in it stays part of a folder name here.
  void skill_file(const std::string& id, const std::string& skill) {
    testing::put(store::plugin_dir(paths_, id) / skill / "SKILL.md", "# 技能");
  }
};

// b-two is written before a-one, so the expected order cannot come from the order of creation.
TEST_F(AskSkillsTest, PresetsOfEnabledPluginsInIdOrder) {
  write("b-two", R"("provides":{"ask":[{"title":"乙1","sub":"副","prompt":"问1"},{"title":"乙2","prompt":"问2"}]})");
  write("a-one", R"("provides":{"ask":[{"title":"甲","prompt":"问"}]})");
  write("c-off", R"("provides":{"ask":[{"title":"丙","prompt":"问"}]})");
  // The manifest says "other" in a folder named d-broken; the presets of the remaining plug-ins
  // must still come out.
  testing::write_plugin(store::plugin_dir(paths_, "d-broken"), "other", "1.0.0");
  // Saved before open_host, so the host starts with c-off already disabled.
  ASSERT_TRUE(store::update_settings(paths_, [](store::Settings& s) { s.plugins["c-off"].enabled = false; }));
  open_host();
  Strings got;
  for (const AskPresetEntry& p : enabled_ask_presets(*host_)) {
    got.push_back(p.plugin_id + "/" + p.plugin_name + "/" + p.title + "/" + p.sub + "/" + p.prompt);
  }
  // A preset without "sub" gives an empty text, hence the double slash in "甲//问".
  EXPECT_EQ(got, (Strings{"a-one/演示/甲//问", "b-two/演示/乙1/副/问1", "b-two/演示/乙2//问2"}));
}

TEST_F(AskSkillsTest, SkillFoldersNeedARegularSkillFileAndAnEnabledPlugin) {
  // The raw string leaves the doubled backslashes to JSON, which reads each pair as one. Of the
  // five folders the last two must drop out: skills/empty has no SKILL.md, and in skills/dir that
  // name belongs to a folder.
  write("alpha", R"("skills":["skills/report/","skills\\trend\\","plain","skills/empty","skills/dir"])");
  skill_file("alpha", "skills/report");
  skill_file("alpha", "skills\\trend\\");  // one folder name on this system
  skill_file("alpha", "plain");
  fs::create_directories(store::plugin_dir(paths_, "alpha") / "skills/empty");
  fs::create_directories(store::plugin_dir(paths_, "alpha") / "skills/dir/SKILL.md");
  write("off", R"("skills":["plain"])");
  skill_file("off", "plain");
  ASSERT_TRUE(store::update_settings(paths_, [](store::Settings& s) { s.plugins["off"].enabled = false; }));
  // Works from the paths alone; no host is opened in this test.
  const std::vector<PluginSkillDir> dirs = enabled_skill_dirs(paths_);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0].name, "report");
  EXPECT_EQ(dirs[1].name, "trend") << "backslashes separate too";
  EXPECT_EQ(dirs[2].name, "plain");
  // The folder keeps the manifest's spelling with its trailing separator, and path comparison
  // tells "report/" from "report".
  EXPECT_EQ(dirs[0].dir, store::plugin_dir(paths_, "alpha") / "skills/report/");
  EXPECT_EQ(dirs[1].dir, store::plugin_dir(paths_, "alpha") / "skills\\trend\\");
}

}  // namespace
}  // namespace vexa::plugins::host
