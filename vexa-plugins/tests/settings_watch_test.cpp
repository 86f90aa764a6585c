/*
 * Checks when the version of a SettingsWatch moves, using real files in a temporary folder. A test
 * arms a watch on the plug-ins folder, takes its version as the baseline, changes the disk and
 * compares. No version means that the watch tells nothing, before its first arm() or after its
 * folder went away, and arm() starts it again. The table test wipes the data folder for each row,
 * so that no row sees what another left behind.
 */
#include "vexa-plugins/src/settings_watch.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/src/settings.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;

class SettingsWatchTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    paths_ = plugin_paths(dir_ / "data");
    // paths_.plugins is not made here: whether that folder exists when the watch is armed is part
    // of what the tests vary.
    fs::create_directories(dir_ / "data");
  }
  fs::path file() const { return paths_.plugins / kSettingsFile; }
  // The version after arm() again when the watch has ended (a watch that
  // cannot tell sends the caller to the file, which is as good as a move).
  static std::optional<std::uint64_t> rearmed(SettingsWatch& watch) {
    if (std::optional<std::uint64_t> v = watch.version()) return v;
    watch.arm();
    return watch.version();
  }

  PluginPaths paths_;
};

TEST_F(SettingsWatchTest, TellsNothingBeforeItIsArmed) {
  SettingsWatch watch(paths_.plugins);
  EXPECT_EQ(watch.version(), std::nullopt);
  watch.arm();
  // Has to hold before the comparison below, since two empty versions would be equal as well.
  ASSERT_TRUE(watch.version().has_value());
  EXPECT_EQ(watch.version(), watch.version()) << "nothing changed";
}

TEST_F(SettingsWatchTest, EveryChangeOfTheFileMovesTheVersionAndNothingElseDoes) {
  Settings disabled;
  disabled.plugins["demo"].enabled = false;
  struct Case {
    const char* what;
    bool folder_before;  // the plug-ins folder exists when the watch is armed
    bool file_before;    // and the settings file in it
    // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only the lambda, and
    // the row goes on to its comparison.
    std::function<void(const PluginPaths&)> change;
    bool moves;
  };
  const Case cases[] = {
      {"a save through the store", true, true, [&](const PluginPaths& p) { ASSERT_TRUE(save_settings(p, disabled)); },
       true},
      {"the first save", true, false, [&](const PluginPaths& p) { ASSERT_TRUE(save_settings(p, disabled)); }, true},
      {"an edit by hand in place", true, true,
       [](const PluginPaths& p) { testing::put(p.plugins / kSettingsFile, R"({"plugins":{}})"); }, true},
      {"a removal", true, true, [](const PluginPaths& p) { fs::remove(p.plugins / kSettingsFile); }, true},
      {"a save that makes the folder", false, false,
       [&](const PluginPaths& p) { ASSERT_TRUE(save_settings(p, disabled)); }, true},
      {"the folder removed", true, true, [](const PluginPaths& p) { fs::remove_all(p.plugins); }, true},
      {"the folder moved away", true, true,
       [](const PluginPaths& p) { fs::rename(p.plugins, p.plugins.parent_path() / "old"); }, true},
      {"another file of the folder", true, true,
       [](const PluginPaths& p) { testing::put(p.plugins / ".settings.json.bak", "{}"); }, false},
      {"a plug-in's own folder", true, true,
       [](const PluginPaths& p) { testing::put(p.plugins / "demo" / "plugin.json", "{}"); }, false},
      {"another folder beside a missing one", false, false,
       [](const PluginPaths& p) { fs::create_directories(p.plugins.parent_path() / "logs"); }, false},
      {"nothing", true, true, [](const PluginPaths&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "data");
    fs::create_directories(dir_ / "data");
    if (c.folder_before) fs::create_directories(paths_.plugins);
    if (c.file_before) {
      ASSERT_TRUE(save_settings(paths_, Settings{}));
    }
    SettingsWatch watch(paths_.plugins);
    watch.arm();
    const std::optional<std::uint64_t> before = watch.version();
    // Holds for the rows without a plug-ins folder too: arming on a missing folder must still give
    // a version.
    ASSERT_TRUE(before.has_value());
    c.change(paths_);
    if (c.moves) {
      // A change may end the watch instead of moving its version, so the comparison goes through
      // rearmed().
      EXPECT_NE(rearmed(watch), before);
    } else {
      // Read without arming again: a watch that had ended would give no version and fail here.
      EXPECT_EQ(watch.version(), before);
    }
  }
}

// After its folder came back, the watch is on the new folder: changes in it
// are seen, as they are in the first one.
TEST_F(SettingsWatchTest, AFolderMadeAgainIsWatchedOnceArmed) {
  fs::create_directories(paths_.plugins);
  SettingsWatch watch(paths_.plugins);
  watch.arm();
  fs::remove_all(paths_.plugins);
  EXPECT_EQ(watch.version(), std::nullopt) << "the watch ended with its folder";
  // The save makes the folder again and has to come before arm(), which is to find the new folder
  // in place.
  ASSERT_TRUE(save_settings(paths_, Settings{}));
  watch.arm();
  const std::optional<std::uint64_t> armed = watch.version();
  ASSERT_TRUE(armed.has_value());
  // The baseline was taken after the save, so only this write can move the version.
  testing::put(file(), R"({"plugins":{"demo":{"enabled":false}}})");
  EXPECT_NE(watch.version(), armed);
}

}  // namespace
}  // namespace vexa::plugins::store
