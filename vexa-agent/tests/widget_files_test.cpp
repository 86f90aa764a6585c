/*
 * Checks how widget pages are named, saved, pruned and read back for display. The tests work in a
 * temporary folder and pass a fixed time, so the file names are known in advance. Saving goes
 * through save_widget_page(), while put() plants files directly to set up states that a save would
 * not produce. Reading goes through render_page(), whose result is compared with a page freshly
 * made by build_widget_page().
 */
#include "vexa-agent/src/widget_files.hpp"

#include <fstream>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-agent/src/widget_page.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/tests/unprivileged_files.hpp"

namespace vexa::agent::widget {
namespace {

namespace fs = std::filesystem;

// Already thirteen digits long, so it appears unpadded at the start of the ids.
constexpr std::int64_t kNow = 1765966800123;

TEST(WidgetSlugTest, LettersAndDigitsStayOtherRunsBecomeOneUnderscore) {
  struct Case {
    std::string_view title;
    std::string_view slug;
  };
  // Underscores count as separators, runs at either end vanish, and a title with nothing left
  // becomes "widget". The 30-letter case is cut to 24 characters.
  const std::vector<Case> cases = {
      {"  冷冻站 工艺/架构  ", "冷冻站_工艺_架构"},
      {"——", "widget"},
      {"", "widget"},
      {"近7日OEE对比", "近7日OEE对比"},
      {"--a -- b__c--", "a_b_c"},
      {"abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
      {"１号线 Ⅳ段 café", "１号线_Ⅳ段_café"},
      {"a/../../b", "a_b"},
  };
  for (const Case& c : cases) EXPECT_EQ(title_slug(c.title), c.slug) << c.title;
}

class WidgetFilesTest : public vexa::testing::TempDirTest {
 protected:
  fs::path widgets() const { return dir_ / "data" / "widgets"; }
  void put(const std::string& name, const std::string& text) const {
    fs::create_directories(widgets());
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete when put() returns.
    std::ofstream(widgets() / name, std::ios::binary) << text;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(widgets())) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(WidgetFilesTest, ASaveWritesThePageUnderTheTimeAndSlug) {
  auto saved = save_widget_page(widgets(), "  冷冻站 工艺/架构  ", " <div>泵</div>\n", kNow);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->id, "1765966800123-冷冻站_工艺_架构");
  // The title is only trimmed and keeps its slash; the id has underscores for both the space and
  // the slash.
  EXPECT_EQ(saved->title, "冷冻站 工艺/架构");
  EXPECT_EQ(saved->created_at_ms, kNow);
  EXPECT_EQ(saved->path, (widgets() / (saved->id + ".html")).string());
  EXPECT_EQ(read(saved->path), build_widget_page("冷冻站 工艺/架构", " <div>泵</div>\n"));
}

TEST_F(WidgetFilesTest, TitlesAreCutToFortyCharactersAndTimesPaddedToThirteenDigits) {
  const std::string fifty =
      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  auto saved = save_widget_page(widgets(), fifty, "<p>x</p>", 42);
  ASSERT_TRUE(saved);
  // These characters take three bytes each in UTF-8, so 120 bytes are the 40 characters kept in
  // the title, and 72 bytes the 24 kept in the slug.
  EXPECT_EQ(saved->title, fifty.substr(0, 40 * 3));
  // Padding makes text order equal time order, which matters because pruning deletes the smallest
  // name.
  EXPECT_EQ(saved->id, "0000000000042-" + fifty.substr(0, 24 * 3));
}

TEST_F(WidgetFilesTest, SavesInTheSameMillisecondCountOn) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(save_widget_page(widgets(), "趋势", "<p>x</p>", kNow).value().id);
  // The first page has no number; counting starts at 2.
  EXPECT_THAT(ids, ::testing::ElementsAre("1765966800123-趋势", "1765966800123-趋势-2", "1765966800123-趋势-3"));
  // Any entry of the name counts as taken, a folder or a dangling link too.
  fs::create_directory(widgets() / "1765966800123-趋势-4.html");
  // A check that follows links would report this name as free, because the target does not exist.
  fs::create_symlink(widgets() / "nowhere", widgets() / "1765966800123-趋势-5.html");
  EXPECT_EQ(save_widget_page(widgets(), "趋势", "<p>x</p>", kNow).value().id, "1765966800123-趋势-6");
}

TEST_F(WidgetFilesTest, SavesRacingForOneNameNeverShareAFile) {
  constexpr int kThreads = 8;
  constexpr int kEach = 6;  // 48 pages: below the pruning limit
  std::vector<std::vector<std::string>> ids(kThreads);
  {
    // The threads join when this block ends, before the ids are read. Each one writes only to its
    // own list, so no lock is needed.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          ids[t].push_back(save_widget_page(widgets(), "同名", "<p>x</p>", kNow).value().id);
      });
    }
  }
  std::set<std::string> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), std::size_t{kThreads * kEach});
  // A file shared by two saves would leave fewer than 48 names.
  EXPECT_EQ(names().size(), std::size_t{kThreads * kEach});
}

TEST_F(WidgetFilesTest, TheFiftyFirstPageDeletesTheSmallestName) {
  put("notes.txt", "keep");
  put("0000000000001-old.html", "<p>old</p>");
  put("readme.HTML", "not a page");
  // Together with the old page this makes 50, so the save below adds the fifty-first.
  for (int i = 0; i < 49; ++i) put("17000000000" + std::to_string(10 + i) + "-p.html", "<p></p>");
  ASSERT_TRUE(save_widget_page(widgets(), "新", "<p>x</p>", kNow));
  auto left = names();
  // 50 pages plus the two other files. Neither counts as a page, not even readme.HTML, because the
  // extension is matched with its case.
  EXPECT_EQ(left.size(), 52u);
  EXPECT_THAT(left, ::testing::Contains("notes.txt"));
  EXPECT_THAT(left, ::testing::Contains("readme.HTML"));
  EXPECT_THAT(left, ::testing::Not(::testing::Contains("0000000000001-old.html")));
  EXPECT_THAT(left, ::testing::Contains("1765966800123-新.html"));
  // The next one takes the oldest of the rest.
  ASSERT_TRUE(save_widget_page(widgets(), "新", "<p>x</p>", kNow));
  EXPECT_THAT(names(), ::testing::Not(::testing::Contains("1700000000010-p.html")));
}

TEST_F(WidgetFilesTest, AStoredPageIsRebuiltFromItsTitleAndFragment) {
  // The first title holds markup and a ready-made entity, which must come back unchanged after
  // escaping and unescaping. The second fragment contains a script of its own, which must not be
  // taken for the page's closing one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(A<B> & "C" &amp;)", "<div>x</div>"},
      {"图", "<div>a</div>\n<script>document.title='x'</script>\n<p>b</p>"},
      {"图", "<svg viewBox=\"0 0 680 40\"><text>Chart</text></svg>"},
  };
  for (const auto& [title, code] : cases) {
    auto saved = save_widget_page(widgets(), title, code, kNow);
    ASSERT_TRUE(saved);
    EXPECT_EQ(render_page(widgets(), saved->id), build_widget_page(title, code)) << code;
  }
}

TEST_F(WidgetFilesTest, AnOlderPageGetsTheCurrentDocument) {
  put("1-old.html",
      "<html><head><title>旧 &amp;lt; 图</title><style>old</style></head><body>\n<p>旧</p>\n<script>old()</script></body></html>");
  // Entities are undone exactly once: &amp;lt; becomes &lt; and not a bare bracket. The old style
  // and script are dropped.
  EXPECT_EQ(render_page(widgets(), "1-old"), build_widget_page("旧 &lt; 图", "<p>旧</p>"));
  put("2-plain.html", "<p>no markers</p>");
  // Without the markers there is no fragment to take out, so the file is returned as stored.
  EXPECT_EQ(render_page(widgets(), "2-plain"), "<p>no markers</p>");
  put("3-untitled.html", "</head><body>\n<p>x</p>\n<script></script>");
  EXPECT_EQ(render_page(widgets(), "3-untitled"), build_widget_page("", "<p>x</p>"));
  // The closing script may not start inside the head's end.
  put("4-crossed.html", "<title>t</title>\n<script></head><body>\nx");
  EXPECT_EQ(render_page(widgets(), "4-crossed"), "<title>t</title>\n<script></head><body>\nx");
}

TEST_F(WidgetFilesTest, RefusedIdsAndMissingPagesGiveNothing) {
  put("ok.html", "<p>x</p>");
  fs::create_directories(dir_ / "data" / "x");
  // A real file at the place "../x" would lead to, so an empty result shows the id was refused and
  // not merely that nothing was found.
  std::ofstream(dir_ / "data" / "x.html") << "outside the folder";
  // These first two bytes are not valid UTF-8.
  put("bad.html", std::string("\xff\xfe<p>x</p>"));
  fs::create_directory(widgets() / "folder.html");
  fs::create_symlink(widgets() / "gone", widgets() / "dangling.html");
  fs::create_symlink(widgets() / "ok.html", widgets() / "link.html");
  for (std::string_view id :
       {"../x", "a/b", "a\\b", "c:x", ".hidden", "..", "ok..", "", "missing", "bad", "folder", "dangling", "ok.html"}) {
    EXPECT_FALSE(render_page(widgets(), id)) << id;
  }
  EXPECT_EQ(render_page(widgets(), "ok"), "<p>x</p>");
  // A link to a readable page is followed; only the dangling one gives nothing.
  EXPECT_EQ(render_page(widgets(), "link"), "<p>x</p>");
  EXPECT_EQ(card_path(widgets(), "ok"), widgets() / "ok.html");
}

TEST_F(WidgetFilesTest, AFileInPlaceOfTheFolderFailsTheSave) {
  fs::create_directories(dir_ / "data");
  std::ofstream(widgets()) << "x";
  // First a folder below the plain file, then the file itself in the folder's place: both fail
  // while creating the folder. Only the start of the message is compared, as the rest depends on
  // the system.
  auto saved = save_widget_page(widgets() / "inner", "图", "<p>x</p>", kNow);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message(), ::testing::StartsWith("创建画图目录失败："));
  auto into_file = save_widget_page(widgets(), "图", "<p>x</p>", kNow);
  ASSERT_FALSE(into_file);
  EXPECT_THAT(into_file.error().message(), ::testing::StartsWith("创建画图目录失败："));
}

TEST_F(WidgetFilesTest, AFolderThatRefusesWritesFailsWithTheSaveMessage) {
  fs::create_directories(widgets());
  // Without write permission the folder can be opened and listed, but no file can be created in
  // it, so the failure comes at the write and not at creating the folder.
  fs::permissions(widgets(), fs::perms::owner_read | fs::perms::owner_exec);
  auto saved = [&] {
    // Lives only inside the lambda, so it is gone before the permissions are changed back.
    const vexa::testing::UnprivilegedFiles unprivileged(dir_);
    return save_widget_page(widgets(), "图", "<p>x</p>", kNow);
  }();
  // Restored before the assertions, since a failed ASSERT returns at once and would leave a folder
  // whose files cannot be deleted.
  fs::permissions(widgets(), fs::perms::owner_all);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message(), ::testing::StartsWith("保存画图文件失败："));
}

}  // namespace
}  // namespace vexa::agent::widget
