/*
 * Checks how the plug-ins folder is read back: the sorted scan of installed plug-ins, the step
 * that takes one folder from a directory listing, and the lookup of the kept previous version. The
 * fixture writes small files below a temporary plug-ins folder, and scanned() turns each result
 * into a line of text, so an expected list shows order, names and errors at once.
 */
#include "vexa-plugins/src/installed.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;

// The id and version go in unescaped, so they must not contain quotes or backslashes.
std::string manifest_of(std::string_view id, std::string_view version = "0.1.0") {
  return "{\"id\":\"" + std::string(id) + "\",\"name\":\"n\",\"description\":\"d\",\"version\":\"" +
         std::string(version) + "\"}";
}

class InstalledTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    paths_ = plugin_paths(dir_);
    fs::create_directories(paths_.plugins);
  }
  // Writing a path again replaces its content, which the test of the previous version relies on.
  void put(const std::string& rel, const std::string& content) {
    fs::create_directories((paths_.plugins / rel).parent_path());
    std::ofstream(paths_.plugins / rel, std::ios::binary) << content;
  }
  // "name: id" for a manifest, "name! message" for a load error.
  std::vector<std::string> scanned() {
    std::vector<std::string> out;
    for (const InstalledDir& d : scan_installed(paths_)) {
      EXPECT_EQ(d.dir.parent_path(), paths_.plugins);
      out.push_back(d.manifest ? d.name + ": " + d.manifest->id : d.name + "! " + d.manifest.error().message());
    }
    return out;
  }
  PluginPaths paths_;
};

TEST_F(InstalledTest, TheScanIsSortedAndSkipsWhatIsNoPlugin) {
  put("zeta/plugin.json", manifest_of("zeta"));
  put("alpha/plugin.json", manifest_of("alpha"));
  put(".trash/alpha-20260101-000000/current/plugin.json", manifest_of("alpha"));
  put(".prev/alpha/plugin.json", manifest_of("alpha"));
  put(".settings.json", "{}");
  // The folder name and the manifest's id must agree; the entry is listed as an error under its
  // folder name.
  put("beta/plugin.json", manifest_of("gamma"));
  put("empty/readme.txt", "");
  put("broken/plugin.json", "{");
  put("latin1/plugin.json", "{\"id\":\"latin\xe9\"}");
  put("a-file", "");
  // The link is not listed, nor are the dot names and the plain file. Real folders without a
  // usable manifest are, each with its error.
  fs::create_directory_symlink(paths_.plugins / "alpha", paths_.plugins / "linked");
  fs::create_directories(paths_.plugins / "folder-manifest" / "plugin.json");
  EXPECT_EQ(scanned(), (std::vector<std::string>{
                           "alpha: alpha",
                           "beta! 目录名 beta 和说明书 id gamma 不一致",
                           "broken! 说明书格式不对：EOF while parsing an object at line 1 column 1",
                           "empty! 读不到 plugin.json：No such file or directory (os error 2)",
                           "folder-manifest! 读不到 plugin.json：Is a directory (os error 21)",
                           "latin1! 读不到 plugin.json：内容不是有效的 UTF-8 文本",
                           "zeta: zeta",
                       }));
}

TEST_F(InstalledTest, NamesThatAreNotUtf8) {
  put("caf\xe9/plugin.json", manifest_of("cafe"));
  // The lone byte E9 is not valid UTF-8 and is shown as U+FFFD, so this name cannot equal the id.
  EXPECT_EQ(scanned(), std::vector<std::string>{"caf\xEF\xBF\xBD! 目录名 caf\xEF\xBF\xBD 和说明书 id cafe 不一致"});
}

TEST_F(InstalledTest, TheScanOfAMissingFolderIsEmpty) {
  EXPECT_TRUE(scan_installed(plugin_paths(dir_ / "nothing")).empty());
}

TEST_F(InstalledTest, TheStepTakesOneFolderAtATime) {
  put("alpha/plugin.json", manifest_of("alpha"));
  put(".hidden/plugin.json", manifest_of("hidden"));
  fs::directory_iterator listing(paths_.plugins);
  const std::optional<InstalledDir> first = next_installed_dir(listing);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "alpha");
  // The listing keeps its position between calls. The dot folder is passed over wherever it comes
  // in the order, and asking again at the end still gives nothing.
  EXPECT_FALSE(next_installed_dir(listing));
  EXPECT_FALSE(next_installed_dir(listing));
}

TEST_F(InstalledTest, ThePreviousVersion) {
  EXPECT_EQ(previous_manifest(paths_, "demo"), std::nullopt);
  put(".prev/demo/plugin.json", manifest_of("demo", "1.2.0"));
  // Unmarked, the kept folder may be one that an interrupted upgrade left.
  EXPECT_EQ(previous_manifest(paths_, "demo"), std::nullopt);
  put(".prev/.demo.whole", "1.2.0");
  EXPECT_EQ(previous_manifest(paths_, "demo"), "1.2.0");
  // A manifest without a version still counts as a kept version and is reported as 0.0.0, while an
  // unreadable one counts as none.
  put(".prev/demo/plugin.json", R"({"id":"demo","name":"n","run":{"command":"x"}})");
  EXPECT_EQ(previous_manifest(paths_, "demo"), "0.0.0");
  put(".prev/demo/plugin.json", "not json");
  EXPECT_EQ(previous_manifest(paths_, "demo"), std::nullopt);
  put("demo/plugin.json", manifest_of("demo", "2.0.0"));  // the current version is not the previous one
  EXPECT_EQ(previous_manifest(paths_, "demo"), std::nullopt);
}

}  // namespace
}  // namespace vexa::plugins::store
