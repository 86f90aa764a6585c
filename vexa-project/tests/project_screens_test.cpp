/*
 * Checks how single screens are located, loaded, listed and saved. A document lives in
 * project/screens/<id>/screen.json, and a save that replaces it first keeps the previous file in a
 * backups folder beside it. Many tests write the files by hand, because they need content or
 * folder names that save_screen would not produce. The same broken file is treated in two ways:
 * loading it by id returns an error, while listing skips it with a warning.
 */
#include "vexa-project/src/project_screens.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::screen;
using testing::StoreTest;
using testing::write_file;

using ScreenFilesTest = StoreTest;

// Adds 1 for each name whose extension is exactly `.json`; `notes.txt` and `000-old.JSON` are not
// counted. The folder must exist, or the iterator throws.
std::size_t backup_count(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".json";
  return n;
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> ids_of(const std::vector<model::ScreenSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

TEST_F(ScreenFilesTest, ScreenPathAcceptsOnlyStoreIds) {
  // The space and the tab around the id are trimmed before it becomes a folder name.
  EXPECT_EQ(*screen_path(store(), " tank-1\t"), dir_ / "project/screens/tank-1/screen.json");
  // An id must hold nothing that could change the path or differ by case. The explicit length 3
  // keeps the NUL inside the string, which would otherwise end at `a`.
  const std::vector<std::string> refused = {
      "Tank-1",
      "tank_1",
      std::string(65, 'a'),
      "",
      "   ",
      "..",
      "../x",
      "a/b",
      "a\\b",
      ".hidden",
      "/etc",
      std::string("a\0b", 3),
      "\xe6\xb3\xb5",
      "a.json",
  };
  for (const std::string& id : refused) {
    auto p = screen_path(store(), id);
    ASSERT_FALSE(p) << id;
    // The message quotes the id as it was passed, blanks included.
    EXPECT_EQ(p.error().message(), "非法的画面 ID：" + id);
  }
  // 64 characters are still accepted; the 65 above are one too many.
  EXPECT_TRUE(screen_path(store(), std::string(64, 'a')));
}

TEST_F(ScreenFilesTest, LoadGivesNoneForBadIdsMissingFilesAndFolders) {
  fs::create_directories(project() / "screens/dir/screen.json");
  write_file(dir_ / "outside/screen.json", model::screen_file_text(screen("outside")));
  for (const char* id : {"../outside", "missing", "dir"}) {
    // The result has two layers: the call succeeds, and the screen inside it is absent. A bad id
    // is thus no error for a reader, unlike in screen_path.
    auto r = load_screen(store(), id);
    ASSERT_TRUE(r) << id;
    EXPECT_FALSE(*r) << id;
  }
}

TEST_F(ScreenFilesTest, LoadReportsUnreadableAndInvalidFiles) {
  struct Case {
    const char* bytes;
    const char* lead;
  };
  // `{}` is valid JSON but lacks the required fields. The last case fails earlier than the others,
  // because the byte ff is not valid UTF-8, so it is reported as a reading error and not as a
  // parsing error.
  const std::vector<Case> cases = {
      {"{}", "解析画面 JSON 失败："},
      {"", "解析画面 JSON 失败："},
      {"\xef\xbb\xbf{}", "解析画面 JSON 失败："},
      {"{\"id\":\"s\",\"title\":\"t\",\"archetype\":\"process\"} x", "解析画面 JSON 失败："},
      {"{\"id\":\"s\",\"title\":\"\xff\",\"archetype\":\"process\"}", "读取画面失败："},
  };
  const fs::path file = project() / "screens/s/screen.json";
  for (const Case& c : cases) {
    write_file(file, c.bytes);
    auto r = load_screen(store(), "s");
    ASSERT_FALSE(r) << c.bytes;
    // The message names just the step and the file; the reason is kept among the causes.
    EXPECT_EQ(r.error().message(), c.lead + core::display_path(file)) << c.bytes;
    EXPECT_FALSE(r.error().causes().empty());
  }
}

TEST_F(ScreenFilesTest, ListSortsByDocumentIdAndSkipsCorruptFilesWithOneWarning) {
  // Nothing has been written yet: a missing project folder is an empty list, not an error.
  EXPECT_TRUE(list_screens(store())->empty());
  EXPECT_TRUE(load_all_screens(store())->empty());
  for (const char* id : {"b", "a", "c"})
    write_file(project() / "screens" / id / "screen.json", model::screen_file_text(screen(id)));
  write_file(project() / "screens/broken/screen.json", "{\"id\":");
  // Neither a plain file among the screen folders nor an empty folder counts as corrupt, so the
  // single warning expected below belongs to `broken`.
  write_file(project() / "screens/.seeded", "1\n");
  fs::create_directories(project() / "screens/empty");
  write_file(project() / "screens/x/screen.json", model::screen_file_text(screen("y")));

  core::log::ScopedCapture logs;
  auto list = list_screens(store());
  ASSERT_TRUE(list);
  EXPECT_EQ(ids_of(*list), (std::vector<std::string>{"a", "b", "c", "y"}));
  const auto events = logs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "orvanta::project");
  EXPECT_THAT(events[0].message,
              HasSubstr("跳过损坏的画面文件 " + core::display_path(project() / "screens/broken/screen.json") + "："));

  auto detail = load_screen(store(), "broken");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().message(),
            "解析画面 JSON 失败：" + core::display_path(project() / "screens/broken/screen.json"));

  // The document y lives in folder x: it is listed, but loading by id finds no folder y.
  auto all = load_all_screens(store());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "a");
  EXPECT_EQ((*all)[2].id, "c");
}

TEST_F(ScreenFilesTest, SavesKeepTheNewestThirtyBackups) {
  model::Screen s = screen("line-1");
  auto first = save_screen(store(), s);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(first->path, dir_ / "project/screens/line-1/screen.json");
  // The first save replaces nothing, so it has no backup to name and creates no backups folder.
  EXPECT_FALSE(first->backup_name);
  EXPECT_FALSE(exists(first->path.parent_path() / "backups"));

  const fs::path backups = first->path.parent_path() / "backups";
  fs::create_directories(backups);
  // Neither file is one of the store's backups, so pruning must leave both alone.
  write_file(backups / "notes.txt", "kept");
  write_file(backups / "000-old.JSON", "kept");
  std::vector<std::string> names;
  // These 31 saves each back up the file before them: names[0] holds the original and names[1]
  // holds 版本 1. With 30 copies kept, names[0] is the one that goes.
  for (int i = 1; i < 32; ++i) {
    s.title = "版本 " + std::to_string(i);
    auto r = save_screen(store(), s);
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_TRUE(r->backup_name);
    names.push_back(*r->backup_name);
  }
  EXPECT_EQ(backup_count(backups), 30u);
  EXPECT_FALSE(exists(backups / names[0])) << "the oldest copy goes";
  // s carries the title 版本 31 by now, so the expected text is made from a copy with the older
  // title put back.
  EXPECT_EQ(read(backups / names[1]), model::screen_file_text([&] {
              model::Screen old = s;
              old.title = "版本 1";
              return old;
            }()));
  EXPECT_TRUE(exists(backups / "notes.txt"));
  EXPECT_TRUE(exists(backups / "000-old.JSON"));
  EXPECT_EQ(read(first->path), model::screen_file_text(s));
  EXPECT_THAT(names.back(), ::testing::MatchesRegex("[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9]+\\.json"));
}

TEST_F(ScreenFilesTest, InvalidDocumentsAndIdsWriteNothing) {
  model::Screen s = screen("s1");
  s.title = "";
  s.units[0].id = "";
  auto r = save_screen(store(), s);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("画面 s1 校验未通过：\n- "));
  // Each problem starts on a new line, so two line breaks mean that both the title and the unit id
  // were reported.
  EXPECT_EQ(std::count(r.error().message().begin(), r.error().message().end(), '\n'), 2);
  // Validation comes before any folder is created, so a refused save leaves no trace on disk.
  EXPECT_FALSE(exists(project()));
}

}  // namespace
}  // namespace vexa::project
