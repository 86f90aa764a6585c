// The bundled folder: where the server finds it, and what the build puts in
// it (the tests' driver, assembled by vexa_bundled_plugin as a first-party
// plug-in is).

#include "vexa-plugins/src/bundled.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/unzip.hpp"

namespace vexa::plugins::registry {
namespace {

namespace fs = std::filesystem;

// Every file below `root` by its relative path, with its bytes and whether
// its owner may execute it.
std::map<std::string, std::pair<std::string, bool>> files_below(const fs::path& root) {
  std::map<std::string, std::pair<std::string, bool>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const bool exec = (fs::status(e.path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
    out[fs::relative(e.path(), root).string()] = {core::read_file(e.path()).value_or("?"), exec};
  }
  return out;
}

class BundledFolderTest : public vexa::testing::TempDirTest {};

TEST_F(BundledFolderTest, TheVariableNamesAFolderOrNothing) {
  const fs::path root = fs::canonical(dir_);
  fs::create_directories(root / "real/bundled-plugins");
  fs::create_directory_symlink(root / "real/bundled-plugins", root / "link");
  std::ofstream(root / "file") << "x";
  struct Case {
    std::string value;
    std::string expected;  // "" for none
  };
  const Case cases[] = {
      {(root / "real/bundled-plugins").string(), (root / "real/bundled-plugins").string()},
      {" " + (root / "link").string() + "\t", (root / "real/bundled-plugins").string()},
      {(root / "real/../real/bundled-plugins/").string(), (root / "real/bundled-plugins").string()},
      {(root / "missing").string(), ""},
      {(root / "file").string(), ""},
  };
  for (const Case& c : cases) {
    vexa::testing::ScopedEnv env{kBundledFolderVariable.data(), c.value.c_str()};
    const auto found = bundled_folder();
    EXPECT_EQ(found ? found->string() : "", c.expected) << c.value;
  }
  // Unset or blank: beside this test program, where the build puts none.
  for (const char* value : {static_cast<const char*>(nullptr), "  "}) {
    vexa::testing::ScopedEnv env{kBundledFolderVariable.data(), value};
    EXPECT_EQ(bundled_folder(), std::nullopt);
  }
  vexa::testing::ScopedEnv env{kBundledFolderVariable.data(), (root / "link").c_str()};
  EXPECT_TRUE(within_bundled_folder(root / "real/bundled-plugins/x/y"));
  EXPECT_TRUE(within_bundled_folder(root / "link/x"));
  EXPECT_FALSE(within_bundled_folder(root / "real"));
  EXPECT_FALSE(within_bundled_folder(root / "real/bundled-plugins-2"));
}

// The folder holds the program at its root, executable, and the files as
// they are in the source folder; the zip unpacks to the same files.
TEST_F(BundledFolderTest, TheBuildAssemblesTheFolderAndTheZip) {
  const fs::path bundled = VEXA_TEST_BUNDLED_DIR;
  const fs::path source = fs::path(VEXA_TEST_DATA_DIR).parent_path() / "bundled" / "test-driver";
  const auto folder = files_below(bundled / "test-driver");
  ASSERT_EQ(folder.size(), 3u);
  EXPECT_EQ(folder.at("test_plugin").first, core::read_file(VEXA_TEST_PLUGIN_BIN).value_or(""));
  EXPECT_TRUE(folder.at("test_plugin").second) << "the program stays executable";
  for (const char* file : {"plugin.json", "skills/test-driver/SKILL.md"}) {
    EXPECT_EQ(folder.at(file).first, core::read_file(source / file).value_or("")) << file;
    EXPECT_FALSE(folder.at(file).second) << file;
  }
  EXPECT_TRUE(manifest::parse(folder.at("plugin.json").first)) << "an installable plug-in folder";

  fs::create_directories(dir_ / "unzipped");
  ASSERT_TRUE(store::unzip(bundled / "test-driver.zip", dir_ / "unzipped"));
  EXPECT_EQ(files_below(dir_ / "unzipped"), folder) << "the zip holds the folder's contents at its root";
}

}  // namespace
}  // namespace vexa::plugins::registry
