#include "vexa-plugins/src/staging.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/tests/zip_fixture.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;
using vexa::testing::build_zip;
using vexa::testing::folder_item;
using vexa::testing::item;

class StagingTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    paths_ = plugin_paths(dir_ / "data");
  }
  std::string stage_error(const fs::path& source) {
    auto staged = stage_source(paths_, source);
    return staged ? "staged" : staged.error().message();
  }
  // The working folders left under .staging.
  std::vector<std::string> leftovers() const { return testing::names_in(staging_dir(paths_)); }
  fs::path package(const std::string& name, const std::vector<vexa::testing::ZipItem>& items) {
    vexa::testing::write_file(dir_ / name, build_zip(items));
    return dir_ / name;
  }

  PluginPaths paths_;
};

TEST_F(StagingTest, SourcesThatAreNeitherFolderNorZip) {
  const fs::path plugin = dir_ / "dev";
  testing::write_plugin(plugin, "demo", "0.1.0");
  testing::put(dir_ / "pkg.zip.bak");
  testing::put(dir_ / ".zip");
  fs::create_symlink(plugin, dir_ / "link");
  const std::string only = "插件来源只能是文件夹或 .zip 压缩包：";
  EXPECT_EQ(stage_error(dir_ / "pkg.zip.bak"), only + (dir_ / "pkg.zip.bak").string());
  EXPECT_EQ(stage_error(dir_ / ".zip"), only + (dir_ / ".zip").string());
  EXPECT_EQ(stage_error(dir_ / "link"), "插件来源不能是符号链接：" + (dir_ / "link").string());
  auto missing = stage_source(paths_, dir_ / "nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "找不到插件来源：" + (dir_ / "nowhere").string());
  EXPECT_FALSE(missing.error().causes().empty());
}

TEST_F(StagingTest, AFolderIsUsedInPlace) {
  const fs::path plugin = dir_ / "dev";
  testing::write_plugin(plugin, "demo", "0.1.0");
  {
    auto staged = stage_source(paths_, plugin);
    ASSERT_TRUE(staged.has_value()) << staged.error().message();
    EXPECT_EQ(staged->root(), plugin);
    EXPECT_EQ(staged->temp(), std::nullopt);
  }
  EXPECT_TRUE(fs::exists(plugin / "plugin.json"));
}

TEST_F(StagingTest, APackageIsUnpackedIntoItsOwnWorkingFolder) {
  // Upper-case extension; the plug-in in one top folder beside macOS's
  // resource folder and a README.
  const fs::path zip =
      package("pkg.ZIP", {folder_item("my-plugin/"), item("my-plugin/plugin.json", "{}"),
                          item("__MACOSX/my-plugin/._plugin.json", "junk"), item("README.md", "read me")});
  fs::path temp;
  {
    auto staged = stage_source(paths_, zip);
    ASSERT_TRUE(staged.has_value()) << staged.error().message();
    ASSERT_TRUE(staged->temp().has_value());
    temp = *staged->temp();
    EXPECT_EQ(temp.parent_path(), staging_dir(paths_));
    EXPECT_TRUE(temp.filename().string().starts_with("unzip-")) << temp;
    EXPECT_EQ(staged->root(), temp / "my-plugin");
    StagedSource moved = std::move(*staged);  // the moved-from object owns nothing
    EXPECT_EQ(moved.root(), temp / "my-plugin");
    EXPECT_TRUE(fs::exists(temp / "my-plugin" / "plugin.json"));
  }
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(StagingTest, AFailedPackageLeavesNoWorkingFolder) {
  struct Case {
    std::string what;
    std::vector<vexa::testing::ZipItem> items;
    std::string message_start;
  };
  const Case cases[] = {
      {"unsafe", {item("../x", "1")}, "压缩包里有不安全的路径"},
      {"two roots", {item("a/plugin.json", "{}"), item("b/plugin.json", "{}")}, "在 "},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(stage_error(package("p.zip", c.items)).starts_with(c.message_start)) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
}

TEST_F(StagingTest, FindsTheRootAtTopOrInOneFolder) {
  const fs::path top = dir_ / "top";
  testing::write_plugin(top, "demo", "0.1.0");
  EXPECT_EQ(find_plugin_root(top).value(), top);

  const fs::path one = dir_ / "one";
  testing::write_plugin(one / "inner", "demo", "0.1.0");
  testing::put(one / "README.md");
  testing::put(one / ".hidden" / "plugin.json");
  fs::create_directories(one / "__MACOSX");
  EXPECT_EQ(find_plugin_root(one).value(), one / "inner");

  const fs::path two = dir_ / "two";
  testing::write_plugin(two / "a", "a1", "0.1.0");
  testing::write_plugin(two / "b", "b1", "0.1.0");
  auto none = find_plugin_root(two);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "在 " + two.string() + " 里没找到 plugin.json");

  const fs::path empty_folder = dir_ / "empty";
  fs::create_directories(empty_folder / "only");
  EXPECT_FALSE(find_plugin_root(empty_folder).has_value());
}

}  // namespace
}  // namespace vexa::plugins::store
