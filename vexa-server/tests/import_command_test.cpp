/*
 * Runs the prototype import through main_dispatch on a small source tree and checks the exit code,
 * the printed lines and that the source stays as it was. A second run with a missing source path
 * checks the error exit.
 */
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-core/src/text.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/process/dispatch.hpp"

namespace vexa::server::process {
namespace {

namespace fs = std::filesystem;
using project::testing::point;
using project::testing::screen;
using project::testing::unit;
using project::testing::write_file;

// The bytes and modification time of every file of a tree.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
  // Keeping the time next to the bytes also reveals a file rewritten with the same content.
  for (const auto& [path, bytes] : project::testing::tree_of(dir)) out[path] = {bytes, fs::last_write_time(dir / path)};
  return out;
}

class ImportCommand : public project::testing::StoreTest {
 protected:
  fs::path src() const { return dir_ / "src"; }
  void put(const fs::path& file, const model::Screen& s) { write_file(file, model::screen_file_text(s)); }
};

TEST_F(ImportCommand, CommandPrintsEachScreenAndLeavesTheSourceUnchanged) {
  // Two units, the first with two points, lead to the "2 台设备，2 个测点" expected for this screen
  // below.
  model::Screen a = screen("a", {unit("p1", "泵", {point("t", "T1"), point("n", "N1")}), unit("p2", "泵2")});
  // Written before screen a, while the output is expected to list a first.
  put(src() / "state/screens/b/screen.json", screen("b"));
  put(src() / "state/screens/a/screen.json", a);
  // Not a screen: it must survive unchanged and must not raise the count of two imported screens.
  write_file(src() / "state/notes.txt", "keep");
  const auto before = snapshot(src());

  // Names another directory than --data-dir. The expected paths lie under `data`, so an import
  // that followed the variable instead would fail the match.
  vexa::testing::ScopedEnv root("VEXA_DATA_ROOT", (dir_ / "root").c_str());
  vexa::testing::ScopedEnv config("VEXA_CONFIG", nullptr);
  vexa::testing::ScopedEnv data("VEXA_DATA_DIR", nullptr);
  std::ostringstream out, err;
  const int code = main_dispatch(
      {"orvanta", "--data-dir", (dir_ / "data").string(), "import-prototype", "--from", (src() / "state").string()},
      out, err);
  ASSERT_EQ(code, 0) << err.str();
  const std::string path_a = core::display_path(dir_ / "data/project/screens/a/screen.json");
  const std::string path_b = core::display_path(dir_ / "data/project/screens/b/screen.json");
  // The pattern has to match the whole output, so an extra line fails too. The geometry check of
  // screen a may pass or report errors, since its verdict is not what is tested here.
  EXPECT_THAT(out.str(), ::testing::MatchesRegex(
                             "已导入 a \\| 画面 a（process，2 台设备，2 个测点，几何体检(通过|存在错误)[^）]*）-> " +
                             path_a + "\n已导入 b \\| 画面 b（process，1 台设备，0 个测点，[^\n]*）-> " + path_b +
                             "\n共导入 2 个画面（源文件未改动）\n"));
  EXPECT_EQ(snapshot(src()), before);

  std::ostringstream out2, err2;
  EXPECT_EQ(main_dispatch({"orvanta", "--data-dir", (dir_ / "data").string(), "import-prototype", "--from",
                           (src() / "nowhere").string()},
                          out2, err2),
            1);
  // Only the start is compared, because the rest of the message depends on the test's directory.
  EXPECT_THAT(err2.str(), ::testing::StartsWith("Error: 源路径不存在："));
}

}  // namespace
}  // namespace vexa::server::process
