/*
 * Edits project files behind the back of a ProjectStore and checks that its next snapshot shows
 * the edit, while an untouched project is served without another full look at the files. Tests
 * build a project on disk, take snapshots until the watch is armed, change something and then
 * compare snapshots. The full_looks counter tells whether a snapshot came from a real check, so it
 * is read before and after a call and only the difference counts. quiet_snapshot is the variant
 * that never looks: it hands out the current snapshot or null.
 */
#include "vexa-project/src/project_watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;
using testing::screen;
using testing::StoreTest;
using testing::tag_names;
using testing::write_file;

// Dereferences screen_list unchecked, so a test that may meet a failed listing asserts it first.
std::vector<std::string> screen_ids(const ProjectSnapshot& snap) {
  std::vector<std::string> out;
  for (const auto& s : *snap.screen_list) out.push_back(s.id);
  return out;
}

// Gives "(none)" both for an unknown id and for a screen that failed to load, so a failed
// comparison prints a readable value instead of crashing.
std::string title_of(const ProjectSnapshot& snap, std::string_view id) {
  const auto s = snap.screen(id);
  return s && *s ? (*s)->title : std::string("(none)");
}

std::string screen_text(std::string id, std::string title) {
  model::Screen s = screen(std::move(id));
  s.title = std::move(title);
  return model::screen_file_text(s);
}

// Sets the modification time of `path` (links followed) to `t`.
void set_mtime(const fs::path& path, struct timespec t) {
  // UTIME_OMIT leaves the access time as it is, and flag 0 follows links, so only the modification
  // time of the target changes.
  const struct timespec times[2] = {{0, UTIME_OMIT}, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Uses EXPECT because ASSERT can only be used in functions returning void; on failure the zeroed
// time is returned.
struct timespec mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// A project of tags and three screens, one of them a link to a file outside
// the project, and the tags file also linked from the data root.
class WatchTest : public StoreTest {
 protected:
  // Starts by deleting what an earlier call left, because the table of edits calls it once per
  // case in the same directory. The links outside the project must go too, or creating them again
  // would fail.
  void make_project() {
    fs::remove_all(project());
    fs::remove_all(dir_ / "elsewhere");
    fs::remove(dir_ / "tags-link.json");
    write_file(project() / "tags.json", R"([{"name": "T1"}])");
    // Both names share one inode, so a write through the outer name changes tags.json without any
    // event on its own folder entry.
    fs::create_hard_link(project() / "tags.json", dir_ / "tags-link.json");
    write_file(project() / "screens/a/screen.json", screen_text("a", "画面 a"));
    write_file(project() / "screens/b/screen.json", screen_text("b", "画面 b"));
    write_file(dir_ / "elsewhere/c.json", screen_text("c", "画面 c"));
    fs::create_directories(project() / "screens/c");
    // The target lies outside the project tree, so watching the project folders alone would miss
    // an edit to it.
    fs::create_symlink(dir_ / "elsewhere/c.json", project() / "screens/c/screen.json");
    // Long enough after the writes that no file counts as just changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  // Takes snapshots until one makes no full look: the watch vouches for the
  // files. Null when that never happens.
  static std::shared_ptr<const ProjectSnapshot> armed(const ProjectStore& store) {
    // The first snapshot of a new store has to look, so at least two rounds are normal. Five
    // bounds the wait if the watch cannot vouch for the files.
    for (int i = 0; i < 5; ++i) {
      const std::uint64_t looks = full_looks();
      auto snap = store.snapshot();
      if (full_looks() == looks) return snap;
    }
    return nullptr;
  }
};

TEST_F(WatchTest, AnIdleStoreHandsOutItsSnapshotWithoutLooking) {
  make_project();
  const ProjectStore store = this->store();
  EXPECT_EQ(store.quiet_snapshot(), nullptr) << "nothing was looked at yet";
  const auto snap = armed(store);
  ASSERT_NE(snap, nullptr) << "the watch never armed";
  ASSERT_EQ(screen_ids(*snap), (std::vector<std::string>{"a", "b", "c"}));
  const std::uint64_t looks = full_looks();
  for (int i = 0; i < 20; ++i) {
    // Compares pointers, not contents: an idle store must return the very same object, not an
    // equal copy.
    EXPECT_EQ(store.snapshot(), snap);
    EXPECT_EQ(store.quiet_snapshot(), snap);
  }
  EXPECT_EQ(full_looks(), looks);
  // Reading the files the snapshot holds is no change.
  ASSERT_TRUE(snap->tags());
  EXPECT_EQ(store.snapshot(), snap);
  EXPECT_EQ(full_looks(), looks);
}

TEST_F(WatchTest, EveryHandEditIsSeenByTheNextSnapshot) {
  using Snap = const ProjectSnapshot&;
  // Each edit runs once the watch is armed; check receives the snapshots from before and after it.
  // The lambdas capture locals by reference, so the table must not outlive this test.
  struct Case {
    std::string_view name;
    std::function<void()> edit;
    std::function<void(Snap before, Snap after)> check;
  };
  const fs::path p = project();
  const std::vector<Case> cases = {
      {"tags.json rewritten in place, same size, modification time set back",
       [&] {
         // T1 and T2 have equal length and the old time is restored, so neither size nor
         // modification time gives the edit away.
         const struct timespec was = mtime_of(p / "tags.json");
         write_file(p / "tags.json", R"([{"name": "T2"}])");
         set_mtime(p / "tags.json", was);
       },
       [](Snap, Snap after) { EXPECT_EQ(tag_names(after), std::vector<std::string>{"T2"}); }},
      {"tags.json rewritten through a hard link outside the project",
       [&] { write_file(dir_ / "tags-link.json", R"([{"name": "T3"}])"); },
       [](Snap, Snap after) { EXPECT_EQ(tag_names(after), std::vector<std::string>{"T3"}); }},
      {"screen.json replaced by rename",
       [&] {
         // Writing a sibling and renaming it over the original gives screen.json a new inode, so a
         // watch tied to the old file would see no write.
         write_file(p / "screens/a/screen.json.tmp", screen_text("a", "改过的画面"));
         fs::rename(p / "screens/a/screen.json.tmp", p / "screens/a/screen.json");
       },
       [](Snap, Snap after) { EXPECT_EQ(title_of(after, "a"), "改过的画面"); }},
      {"screen folder added", [&] { write_file(p / "screens/d/screen.json", screen_text("d", "画面 d")); },
       [](Snap, Snap after) {
         EXPECT_EQ(screen_ids(after), (std::vector<std::string>{"a", "b", "c", "d"}));
       }},
      {"screen folder removed", [&] { fs::remove_all(p / "screens/b"); },
       [](Snap, Snap after) {
         EXPECT_EQ(screen_ids(after), (std::vector<std::string>{"a", "c"}));
       }},
      {"target of a linked screen.json edited in place",
       [&] { write_file(dir_ / "elsewhere/c.json", screen_text("c", "远处改过")); },
       [](Snap, Snap after) { EXPECT_EQ(title_of(after, "c"), "远处改过"); }},
      {"screens folder replaced by rename",
       [&] {
         // The new tree is complete before the two renames swap it in. Only e remains afterwards,
         // which shows that the folder was followed by name and not by its old inode.
         write_file(p / "screens.new/e/screen.json", screen_text("e", "画面 e"));
         fs::rename(p / "screens", p / "screens.old");
         fs::rename(p / "screens.new", p / "screens");
       },
       [](Snap, Snap after) { EXPECT_EQ(screen_ids(after), std::vector<std::string>{"e"}); }},
      {"only the modification time of a screen.json touched",
       [&] {
         struct timespec t = mtime_of(p / "screens/a/screen.json");
         // Moving the time back by a minute, not forward, keeps the file from counting as just
         // changed.
         t.tv_sec -= 60;
         set_mtime(p / "screens/a/screen.json", t);
       },
       [](Snap before, Snap after) {
         // The content is the same, but the recorded file identity includes the modification time,
         // so a new generation is due.
         EXPECT_GT(after.generation, before.generation);
         EXPECT_NE(after.screen_files.at("a").identity.mtime_ns, before.screen_files.at("a").identity.mtime_ns);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_project();
    // A fresh store per case keeps snapshots and watches of the previous project out of this one.
    const ProjectStore store = this->store();
    const auto before = armed(store);
    ASSERT_NE(before, nullptr) << "the watch never armed";
    // Loaded before the edit: a file first read after it would show the
    // edit even from a stale snapshot.
    ASSERT_EQ(tag_names(*before), std::vector<std::string>{"T1"});
    ASSERT_EQ(store.quiet_snapshot(), before);
    c.edit();
    // Asked before snapshot(), since that call looks at the files and would make a quiet answer
    // possible again.
    EXPECT_EQ(store.quiet_snapshot(), nullptr) << "an edit is never vouched for without a look";
    const auto after = store.snapshot();
    c.check(*before, *after);
  }
}

// One hour ahead is enough for tags.json to count as just changed throughout the test, so the
// watch must not arm.
TEST_F(WatchTest, AFileTimedInTheFutureKeepsEveryCheckLooking) {
  make_project();
  struct timespec later = mtime_of(project() / "tags.json");
  later.tv_sec += 3600;
  set_mtime(project() / "tags.json", later);
  const ProjectStore store = this->store();
  (void)store.snapshot();
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t looks = full_looks();
    (void)store.snapshot();
    // Exactly one more look per call: the snapshot is neither served unchecked nor checked twice.
    EXPECT_EQ(full_looks(), looks + 1) << "a file that may change again within its clock tick is looked at";
  }
}

TEST_F(WatchTest, AQuietTakeDuringACheckAnswersNothingAndWaitsForNothing) {
  make_project();
  const ProjectStore store = this->store();
  ASSERT_NE(armed(store), nullptr) << "the watch never armed";
  // Install listeners run inside a check, under its lock.
  int calls = 0;
  // Starts out non-null so that the null expected below can only come from the call inside the
  // listener.
  std::shared_ptr<const ProjectSnapshot> seen = std::make_shared<const ProjectSnapshot>();
  const auto handle = store.on_install([&](std::uint64_t) {
    ++calls;
    // Runs while the check holds its lock; waiting for that lock here would deadlock the test on
    // its own thread.
    seen = store.quiet_snapshot();
  });
  write_file(project() / "tags.json", R"([{"name": "T9"}])");
  const auto after = store.snapshot();
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(tag_names(*after), std::vector<std::string>{"T9"});
}

TEST_F(WatchTest, AProjectThatAppearsLaterIsSeen) {
  const ProjectStore store = this->store();
  // With no project folder yet, the watch must still arm, and the missing screens folder must read
  // as an empty list, not as an error.
  const auto empty = armed(store);
  ASSERT_NE(empty, nullptr) << "the watch never armed on an empty data folder";
  ASSERT_TRUE(empty->screen_list);
  EXPECT_TRUE(empty->screen_list->empty());
  // Creates the project, screens and a folders along with the file, so the watch has to notice the
  // project folder itself appearing.
  write_file(project() / "screens/a/screen.json", screen_text("a", "画面 a"));
  const auto snap = store.snapshot();
  ASSERT_TRUE(snap->screen_list);
  EXPECT_EQ(screen_ids(*snap), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace vexa::project
