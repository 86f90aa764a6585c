/*
 * Checks how import_prototype finds screen documents under a source path and saves them into a
 * store, and how its summary line words the geometry result. Sources lie in dir_/src and the
 * target in dir_/data. import_ids() serves calls that must succeed and error_of() those that must
 * fail. Both run a real import, so what one call saved is still in the target for later calls of
 * the same test.
 */
#include "vexa-project/src/project_import.hpp"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;
using testing::point;
using testing::screen;
using testing::StoreTest;
using testing::unit;
using testing::write_file;

class ImportTest : public StoreTest {
 protected:
  fs::path src() const { return dir_ / "src"; }
  ProjectStore target() const { return ProjectStore{dir_ / "data"}; }
  void put(const fs::path& file, const model::Screen& s) { write_file(file, model::screen_file_text(s)); }
  // Gives the ids in the order the import reports them. A failed import is recorded with its full
  // error and yields an empty list, so the test carries on.
  std::vector<std::string> import_ids(const fs::path& source, std::optional<std::string> only = std::nullopt) {
    auto r = import_prototype(target(), source, only);
    EXPECT_TRUE(r) << r.error().full();
    std::vector<std::string> ids;
    if (r) {
      for (const auto& s : *r) ids.push_back(s.id);
    }
    return ids;
  }
  std::string error_of(const fs::path& source, std::optional<std::string> only = std::nullopt) {
    auto r = import_prototype(target(), source, only);
    // The placeholder equals no expected message, so an unexpected success shows up as a plain
    // mismatch.
    return r ? std::string("(imported)") : r.error().message();
  }
};

TEST_F(ImportTest, SourceShapes) {
  // A path to a single file is read as a screen whatever its extension.
  put(src() / "anything.txt", screen("a"));
  EXPECT_EQ(import_ids(src() / "anything.txt"), std::vector<std::string>{"a"});
  EXPECT_TRUE(exists(dir_ / "data/project/screens/a/screen.json"));

  // A folder with its own screen.json counts as that one screen; the screens folder beside it is
  // not searched, so x is missing from the result.
  put(src() / "one/screen.json", screen("one"));
  put(src() / "one/screens/x/screen.json", screen("x"));
  EXPECT_EQ(import_ids(src() / "one"), std::vector<std::string>{"one"});

  // b is written before a, yet the ids come back sorted.
  put(src() / "state/screens/b/screen.json", screen("b"));
  put(src() / "state/screens/a/screen.json", screen("a"));
  EXPECT_EQ(import_ids(src() / "state"), (std::vector<std::string>{"a", "b"}));

  // The screens folder itself may be the source. A loose file is passed over even though its JSON
  // is broken, and so is a folder without a screen.json.
  write_file(src() / "state/screens/stray.json", "{");
  fs::create_directories(src() / "state/screens/empty");
  EXPECT_EQ(import_ids(src() / "state/screens"), (std::vector<std::string>{"a", "b"}));

  // Saved under the document's id, whatever the folder is called.
  put(src() / "named/screens/folder/screen.json", screen("inside"));
  EXPECT_EQ(import_ids(src() / "named"), std::vector<std::string>{"inside"});
  EXPECT_TRUE(exists(dir_ / "data/project/screens/inside/screen.json"));
  EXPECT_TRUE(exists(dir_ / "data/project/screens/a/backups")) << "a replaced screen keeps its previous file";
}

TEST_F(ImportTest, FilterAndFailures) {
  put(src() / "screens/a/screen.json", screen("a"));
  // Folder c holds document b, so a filter on b cannot be answered from folder names.
  put(src() / "screens/c/screen.json", screen("b"));
  write_file(src() / "screens/z/screen.json", "{broken");
  EXPECT_EQ(import_ids(src(), "a"), std::vector<std::string>{"a"}) << "the folder a alone is read";
  // No folder is called b, so the documents themselves are read and the broken z ends the import.
  EXPECT_THAT(error_of(src(), "b"), ::testing::StartsWith("解析画面 JSON 失败："));
  // The filter is not followed as a path: joined to src/screens it would reach folder a and
  // succeed. Instead the documents are read and z fails again.
  EXPECT_THAT(error_of(src(), "../screens/a"), ::testing::StartsWith("解析画面 JSON 失败："));

  fs::remove_all(src() / "screens/z");
  EXPECT_EQ(import_ids(src(), "b"), std::vector<std::string>{"b"});
  // Screens were found but none matched, which is worded differently from a source that holds no
  // screens at all.
  EXPECT_EQ(error_of(src(), "q"), "未匹配到符合条件的原型画面");

  fs::create_directories(src() / "empty/screens");
  EXPECT_EQ(error_of(src() / "empty"), "在 " + core::display_path(src() / "empty") + " 下未找到可导入的画面文件");
  EXPECT_EQ(error_of(src() / "empty", "a"),
            "在 " + core::display_path(src() / "empty") + " 下未找到可导入的画面文件（筛选 ID：a）");
  EXPECT_EQ(error_of(src() / "nowhere"), "源路径不存在：" + core::display_path(src() / "nowhere"));

  model::Screen invalid = screen("y");
  // Cleared afterwards because screen() would fill an empty list with its default unit.
  invalid.units.clear();
  put(src() / "two/screens/x/screen.json", screen("x"));
  put(src() / "two/screens/y/screen.json", invalid);
  EXPECT_THAT(error_of(src() / "two"), ::testing::StartsWith("画面 y 校验未通过：\n- "));
  // x comes before y, so it was already saved when y failed, and it stays.
  EXPECT_TRUE(exists(dir_ / "data/project/screens/x/screen.json")) << "not all or nothing";
}

TEST(ImportedScreenLine, GeometryVerdicts) {
  // The numbers are 2 units, 3 points and 0 geometry warnings, followed by geometry_ok.
  ImportedScreen s{"a", "A", "process", "/d/screen.json", 2, 3, 0, true};
  EXPECT_EQ(imported_screen_line(s), "已导入 a | A（process，2 台设备，3 个测点，几何体检通过）-> /d/screen.json");
  s.geometry_warnings = 4;
  EXPECT_THAT(imported_screen_line(s), ::testing::HasSubstr("几何体检通过（4 条提示）"));
  // The 4 warnings are still set, but the bracket closes right after the error text: an error
  // replaces the warning count.
  s.geometry_ok = false;
  EXPECT_THAT(imported_screen_line(s), ::testing::HasSubstr("，几何体检存在错误）"));
}

}  // namespace
}  // namespace vexa::project
