/*
 * Checks the list of folders scanned for plug-ins, kept as a JSON array in .local-sources.json
 * inside the plug-ins folder. The tests add, remember and forget folders below a temporary
 * directory, then look at the loaded list, the file's text or the refusal. While there is no file,
 * loading derives a first list from the install sources in the settings; once a file exists, it
 * decides, even when it is empty. The program's own plug-ins folder and the bundled one stay out
 * of the list whichever way they come in.
 */
#include "vexa-plugins/src/local_folders.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/src/bundled.hpp"
#include "vexa-plugins/src/settings.hpp"

namespace vexa::plugins::registry {
namespace {

namespace fs = std::filesystem;

class LocalFoldersTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Stored paths are canonical, so the expected ones must be too; a temporary directory reached
    // through a link would otherwise not match.
    root_ = fs::canonical(dir_);
    plugins_ = root_ / "data" / "plugins";
    fs::create_directories(plugins_);
  }

  fs::path folder(std::string_view name) {
    const fs::path p = root_ / name;
    fs::create_directories(p);
    return p;
  }

  std::string file_text() const {
    std::ifstream in(plugins_ / ".local-sources.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void write_file(std::string_view text) { std::ofstream(plugins_ / ".local-sources.json", std::ios::binary) << text; }

  // Gives "" when the add succeeds, so comparing with a message also fails if a folder was wrongly
  // accepted.
  std::string add_error(std::string_view typed) {
    auto added = add_local_folder(plugins_, typed);
    return added ? "" : added.error().message();
  }

  fs::path root_;
  fs::path plugins_;
};

TEST(PathWithin, ComponentWise) {
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b/c", "/a/b/"));
  // The text "/a/bc" starts with "/a/b", but "bc" is another component, so a plain prefix test
  // would be wrong here.
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_within("/a", "/a/b"));
}

TEST_F(LocalFoldersTest, AddsCanonicalFoldersAndWritesTheFileShape) {
  const fs::path a = folder("dev/a");
  const fs::path b = folder("dev/b");
  // Surrounding blanks, the line feed and the ".." all go before the path is stored, so typing the
  // plain path next counts as a duplicate.
  ASSERT_TRUE(add_local_folder(plugins_, "  " + (root_ / "dev/b/../a").string() + "\n"));
  EXPECT_EQ(add_error(a.string()), "已经在扫这个文件夹了");
  // A link is stored as the folder it leads to, which makes adding that folder afterwards a
  // duplicate as well.
  fs::create_directory_symlink(b, root_ / "link");
  ASSERT_TRUE(add_local_folder(plugins_, (root_ / "link").string()));
  EXPECT_EQ(add_error(b.string()), "已经在扫这个文件夹了");
  EXPECT_EQ(load_local_folders(plugins_), (std::vector<std::string>{a.string(), b.string()}));
  EXPECT_EQ(file_text(), fmt::format("[\n  \"{}\",\n  \"{}\"\n]", a.string(), b.string()));
}

TEST_F(LocalFoldersTest, RefusesWhatMayNotBeScanned) {
  const fs::path file = root_ / "plain.txt";
  std::ofstream(file) << "x";
  // Must exist, so that its refusal below is about where it lies and not about a missing folder.
  folder("data/plugins/demo");
  struct Case {
    std::string typed;
    std::string message;
  };
  // Only "~" alone or "~/" stands for the home folder, so "~name/x" is treated like a relative
  // path. The last three are the plug-ins folder, a folder in it and its parent: the overlap is
  // refused in both directions.
  const Case cases[] = {
      {"   ", "请填文件夹路径"},
      {"dev/plugins", "请填完整路径（以 / 或盘符开头，也可以用 ~/）"},
      {"~name/x", "请填完整路径（以 / 或盘符开头，也可以用 ~/）"},
      {(root_ / "missing").string(), "文件夹不存在：" + (root_ / "missing").string()},
      {file.string(), "这不是文件夹：" + file.string()},
      {plugins_.string(), "不能扫 VEXA 自己的插件目录或它的上级目录"},
      {(plugins_ / "demo").string(), "不能扫 VEXA 自己的插件目录或它的上级目录"},
      {(root_ / "data").string(), "不能扫 VEXA 自己的插件目录或它的上级目录"},
  };
  for (const Case& c : cases) EXPECT_EQ(add_error(c.typed), c.message) << c.typed;
  EXPECT_EQ(load_local_folders(plugins_), std::vector<std::string>{});
  // A refused add must not create the file, since its mere presence would stop the first list from
  // being derived.
  EXPECT_FALSE(fs::exists(plugins_ / ".local-sources.json"));
}

TEST_F(LocalFoldersTest, ExpandsTheHomeFolder) {
  const fs::path home = folder("home");
  const fs::path dev = folder("home/dev/plugins");
  {
    // With HOME unset, USERPROFILE supplies the home folder; with neither set, a "~" path is
    // refused.
    vexa::testing::ScopedEnv no_home("HOME", nullptr);
    vexa::testing::ScopedEnv profile("USERPROFILE", home.c_str());
    ASSERT_TRUE(add_local_folder(plugins_, "  ~/dev/plugins  "));
  }
  {
    vexa::testing::ScopedEnv set_home("HOME", home.c_str());
    ASSERT_TRUE(add_local_folder(plugins_, "~"));
  }
  {
    vexa::testing::ScopedEnv no_home("HOME", nullptr);
    vexa::testing::ScopedEnv no_profile("USERPROFILE", nullptr);
    EXPECT_EQ(add_error("~/x"), "找不到用户目录，请填完整路径");
  }
  EXPECT_EQ(load_local_folders(plugins_), (std::vector<std::string>{dev.string(), home.string()}));
}

TEST_F(LocalFoldersTest, TenAtMostWhenAddingWhileRememberingDropsTheOldest) {
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    const fs::path p = folder(fmt::format("f{}", i));
    ASSERT_TRUE(add_local_folder(plugins_, p.string()));
    expected.push_back(p.string());
  }
  // An explicit add beyond ten is refused and leaves the list as it was.
  EXPECT_EQ(add_error(folder("f10").string()), "最多扫 10 个文件夹，先「不再扫描」一个");
  EXPECT_EQ(load_local_folders(plugins_), expected);

  // Remembering cannot refuse, so it makes room: f0, the oldest, goes and the parent of pkg is
  // appended, which leaves f1 to f9 and then parent.
  remember_local_folder(plugins_, folder("parent/pkg"));
  expected.erase(expected.begin());
  expected.push_back((root_ / "parent").string());
  EXPECT_EQ(load_local_folders(plugins_), expected);
}

TEST_F(LocalFoldersTest, RememberTakesTheParentOfAFolderOrZipButNotTheOwnFolder) {
  // Lies inside the program's own plug-ins folder, so nothing is remembered and no file is
  // written.
  remember_local_folder(plugins_, folder("data/plugins/.staging/x"));
  EXPECT_FALSE(fs::exists(plugins_ / ".local-sources.json"));
  const fs::path zip = folder("dl") / "demo.zip";
  std::ofstream(zip) << "PK";
  // The zip and the folder beside it share the parent dl, which is listed once; src/other then
  // adds src.
  remember_local_folder(plugins_, zip);
  remember_local_folder(plugins_, folder("dl/pkg"));
  remember_local_folder(plugins_, folder("src/other"));
  EXPECT_EQ(load_local_folders(plugins_),
            (std::vector<std::string>{(root_ / "dl").string(), (root_ / "src").string()}));
}

TEST_F(LocalFoldersTest, ForgetMatchesTheExactText) {
  const fs::path a = folder("Dev");
  ASSERT_TRUE(add_local_folder(plugins_, a.string()));
  // Differs from the stored path only in case. Forgetting compares the text as it is, so nothing
  // is removed.
  const std::string lower = (root_ / "dev").string();
  auto forgot = forget_local_folder(plugins_, lower);
  ASSERT_FALSE(forgot);
  EXPECT_EQ(forgot.error().message(), "没有在扫这个文件夹：" + lower);
  ASSERT_TRUE(forget_local_folder(plugins_, a.string()));
  EXPECT_EQ(load_local_folders(plugins_), std::vector<std::string>{});
  // The emptied list is written as "[]" and the file stays. Without the file, the next load would
  // derive a list from the install sources again.
  EXPECT_EQ(file_text(), "[]");
}

TEST_F(LocalFoldersTest, ABrokenFileReadsEmptyAndIsKeptAsideBeforeTheNextAdd) {
  // Valid JSON, but an object where an array is expected, so it counts as broken.
  write_file(R"({"a": 1})");
  EXPECT_EQ(load_local_folders(plugins_), std::vector<std::string>{});
  EXPECT_EQ(file_text(), R"({"a": 1})") << "loading leaves the file alone";

  ASSERT_TRUE(add_local_folder(plugins_, folder("a").string()));
  std::vector<std::string> aside;
  // The end of the set-aside file's name is not fixed, so it is found by its prefix; exactly one
  // such file with the old content is expected.
  for (const auto& e : fs::directory_iterator(plugins_)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".local-sources.json.bad-")) {
      std::ifstream in(e.path());
      aside.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  EXPECT_EQ(aside, std::vector<std::string>{R"({"a": 1})"});
}

TEST_F(LocalFoldersTest, AFirstListComesFromTheInstallSources) {
  // The sources one and two share the parent work, which gives one entry, and the blanks around
  // the second are ignored. The staging source lies in the program's own folder and is left out.
  // The last two name things that do not exist, and their parent is work too, so they add nothing
  // new.
  store::Settings settings;
  settings.plugins["a"].source = (folder("work/one")).string();
  settings.plugins["b"].source = "  " + (folder("work/two")).string() + " ";
  settings.plugins["c"].source = (folder("data/plugins/.staging/unzip")).string();
  settings.plugins["d"].source = (root_ / "work/gone").string();
  settings.plugins["e"].source = (root_ / "work/pkg.zip").string();
  ASSERT_TRUE(store::save_settings(store::PluginPaths{plugins_, {}}, settings));
  EXPECT_EQ(load_local_folders(plugins_), std::vector<std::string>{(root_ / "work").string()});
  // Loading also writes the derived list, so the next load finds a file.
  EXPECT_EQ(file_text(), fmt::format("[\n  \"{}\"\n]", (root_ / "work").string()));

  write_file("[]");
  EXPECT_EQ(load_local_folders(plugins_), std::vector<std::string>{}) << "an existing file is never derived again";
}

// The bundled folder is offered on its own: no change of the list ever
// stores it, whichever way its path comes in, and forgetting it is refused.
TEST_F(LocalFoldersTest, TheBundledFolderIsNeverListed) {
  const fs::path bundled = folder("program/bundled-plugins");
  const fs::path driver = folder("program/bundled-plugins/driver");
  fs::create_directory_symlink(bundled, root_ / "link");
  // Makes this folder the bundled one for the length of the test.
  vexa::testing::ScopedEnv env{kBundledFolderVariable.data(), bundled.string().c_str()};

  struct Case {
    std::string typed;
    std::string expected;
  };
  // The folder itself, one inside it with a trailing slash, a link to it and a path with "..":
  // each is resolved before it is compared.
  const Case adds[] = {
      {bundled.string(), std::string(kBundledAddMessage)},
      {driver.string() + "/", std::string(kBundledAddMessage)},
      {(root_ / "link").string(), std::string(kBundledAddMessage)},
      {(root_ / "program/../program/bundled-plugins").string(), std::string(kBundledAddMessage)},
  };
  for (const Case& c : adds) EXPECT_EQ(add_error(c.typed), c.expected) << c.typed;
  // None of these is in the list, yet the answer is the bundled folder's own message and not the
  // one for a folder that is not being scanned.
  for (const fs::path& forgotten : {bundled, driver, root_ / "link"}) {
    const auto refused = forget_local_folder(plugins_, forgotten.string());
    ASSERT_FALSE(refused) << forgotten;
    EXPECT_EQ(refused.error().message(), kBundledForgetMessage) << forgotten;
  }
  // The parent of both sources is the bundled folder, which is what would have been remembered.
  remember_local_folder(plugins_, driver);
  remember_local_folder(plugins_, bundled / "driver.zip");
  EXPECT_FALSE(fs::exists(plugins_ / ".local-sources.json")) << "installing from it remembers nothing";

  store::Settings settings;
  settings.plugins["driver"].source = driver.string();
  settings.plugins["other"].source = folder("work/other").string();
  ASSERT_TRUE(store::save_settings(store::PluginPaths{plugins_, {}}, settings));
  EXPECT_EQ(load_local_folders(plugins_), std::vector<std::string>{(root_ / "work").string()})
      << "a first list derived from the install sources leaves it out";

  // Unlike the plug-ins folder, whose parent is refused, the bundled folder does not block a
  // folder above it.
  ASSERT_TRUE(add_local_folder(plugins_, (root_ / "program").string())) << "the program's own folder may be scanned";
}

}  // namespace
}  // namespace vexa::plugins::registry
