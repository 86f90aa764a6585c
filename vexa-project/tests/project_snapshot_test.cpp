#include "vexa-project/src/project_snapshot.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;
using testing::screen;
using testing::StoreTest;
using testing::tag_names;
using testing::write_file;

model::TagDef tag(std::string name) {
  model::TagDef t;
  t.name = std::move(name);
  return t;
}

// Long enough after the last write that the files count as settled.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

class SnapshotTest : public StoreTest {};

TEST_F(SnapshotTest, NothingChangedHandsOutTheSameSnapshot) {
  const ProjectStore store = this->store();
  ASSERT_TRUE(save_screen(store, screen("a")));
  ASSERT_TRUE(save_screen(store, screen("b")));
  ASSERT_TRUE(save_tags(store, {tag("T1")}));
  settle();
  const auto first = store.snapshot();
  ASSERT_TRUE(first->tags());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.snapshot(), first);
  EXPECT_EQ(store.current(), first);

  // A write installs the next snapshot; the screens it did not touch are
  // shared, not read again.
  ASSERT_TRUE(save_tags(store, {tag("T1"), tag("T2")}));
  const auto next = store.current();
  EXPECT_EQ(next->generation, first->generation + 1);
  EXPECT_EQ(tag_names(*next), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(*next->screen("a"), *first->screen("a"));
  EXPECT_EQ(tag_names(*first), std::vector<std::string>{"T1"}) << "an earlier reader keeps its view";
}

TEST_F(SnapshotTest, ListenersHearEveryInstalledGenerationUntilTheirHandleGoes) {
  const ProjectStore store = this->store();
  ASSERT_TRUE(save_tags(store, {tag("T1")}));
  settle();
  const auto first = store.snapshot();
  std::vector<std::uint64_t> heard;
  auto handle = store_source(store)->on_install([&](std::uint64_t g) { heard.push_back(g); });
  ASSERT_NE(handle, nullptr);
  (void)store.snapshot();
  EXPECT_TRUE(heard.empty()) << "nothing changed, nothing installed";
  ASSERT_TRUE(save_tags(store, {tag("T1"), tag("T2")}));
  settle();
  (void)store.snapshot();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), first->generation + 1);
  EXPECT_EQ(heard.back(), store.current()->generation);
  handle.reset();
  const std::size_t before = heard.size();
  ASSERT_TRUE(save_tags(store, {tag("T3")}));
  EXPECT_EQ(heard.size(), before) << "a removed listener hears nothing";
}

TEST_F(SnapshotTest, HandEditsInPlaceAreSeenByTheNextRead) {
  const ProjectStore store = this->store();
  write_file(project() / "tags.json", R"([{"name": "T1"}])");
  write_file(project() / "screens/a/screen.json", model::screen_file_text(screen("a")));
  ASSERT_EQ(tag_names(*store.snapshot()), std::vector<std::string>{"T1"});
  ASSERT_EQ((*store.snapshot()->screen("a"))->title, "画面 a");

  // Same size, same file, at once: within one tick of the file clock.
  write_file(project() / "tags.json", R"([{"name": "T2"}])");
  model::Screen edited = screen("a");
  edited.title = "画面 b";
  write_file(project() / "screens/a/screen.json", model::screen_file_text(edited));
  EXPECT_EQ(tag_names(*store.snapshot()), std::vector<std::string>{"T2"});
  EXPECT_EQ((*store.snapshot()->screen("a"))->title, "画面 b");

  // A folder that appears or vanishes is found by the same check.
  write_file(project() / "screens/c/screen.json", model::screen_file_text(screen("c")));
  fs::remove_all(project() / "screens/a");
  const auto snap = store.snapshot();
  ASSERT_TRUE(snap->screen_list);
  ASSERT_EQ(snap->screen_list->size(), 1u);
  EXPECT_EQ((*snap->screen_list)[0].id, "c");
  EXPECT_EQ(*snap->screen("a"), nullptr);
}

TEST_F(SnapshotTest, AScreenReadAgainRightAfterItsWriteIsSharedWhileItHoldsTheSame) {
  const ProjectStore store = this->store();
  write_file(project() / "screens/a/screen.json", model::screen_file_text(screen("a")));
  write_file(project() / "screens/b/screen.json", model::screen_file_text(screen("b")));
  const auto first = store.snapshot();
  const std::shared_ptr<const model::Screen> a = *first->screen("a");
  ASSERT_NE(a, nullptr);

  // Written a moment ago, so read again; unchanged, so the same screen.
  const std::uint64_t looks = full_looks();
  const auto second = store.snapshot();
  ASSERT_GT(full_looks(), looks) << "the recent files were looked at again";
  EXPECT_EQ(*second->screen("a"), a);

  // An edit in the same moment still shows, and the untouched screen stays shared.
  model::Screen edited = screen("a");
  edited.title = "画面 b";
  write_file(project() / "screens/a/screen.json", model::screen_file_text(edited));
  const auto third = store.snapshot();
  EXPECT_EQ((*third->screen("a"))->title, "画面 b");
  EXPECT_EQ((*first->screen("a"))->title, "画面 a") << "an earlier reader keeps its view";
  EXPECT_EQ(*third->screen("b"), *first->screen("b"));
}

TEST_F(SnapshotTest, TheScreensFolderIsListedOrReportedAsItStandsNow) {
  const ProjectStore store = this->store();
  write_file(project() / "screens/a/screen.json", model::screen_file_text(screen("a")));
  // A folder whose screen.json is no regular file holds no screen.
  fs::create_directories(project() / "screens/b/screen.json");
  auto snap = store.snapshot();
  ASSERT_TRUE(snap->screen_list);
  ASSERT_EQ(snap->screen_list->size(), 1u);
  EXPECT_EQ((*snap->screen_list)[0].id, "a");

  // A file where the folder belongs cannot be listed: the error is kept.
  fs::remove_all(project() / "screens");
  write_file(project() / "screens", "x");
  snap = store.snapshot();
  ASSERT_FALSE(snap->screen_list);
  EXPECT_EQ(snap->screen_list.error().message().rfind(
                "读取工程画面目录失败：" + core::display_path(project() / "screens"), 0),
            0u)
      << snap->screen_list.error().message();

  // No folder at all is an empty project, not an error.
  fs::remove(project() / "screens");
  snap = store.snapshot();
  ASSERT_TRUE(snap->screen_list);
  EXPECT_TRUE(snap->screen_list->empty());
}

// Every screen of a folder of `count` lands under its own id, whether few
// are read or many side by side, and a later look reads only the edited
// ones into their places among those it keeps.
TEST_F(SnapshotTest, EveryScreenIsReadIntoItsOwnPlace) {
  struct Case {
    int count;
    int broken_every;  // every n-th screen's file does not parse
  };
  for (const Case c : {Case{1, 0}, Case{7, 3}, Case{8, 0}, Case{33, 5}, Case{64, 9}}) {
    SCOPED_TRACE(c.count);
    fs::remove_all(project() / "screens");
    const ProjectStore store = this->store();
    const auto id_of = [](int i) { return fmt::format("s{:02}", i); };
    const auto title_of = [](int i, int edition) { return fmt::format("画面 {} 第 {} 版", i, edition); };
    const auto write_screen = [&](int i, int edition) {
      model::Screen s = screen(id_of(i));
      s.title = title_of(i, edition);
      write_file(project() / "screens" / id_of(i) / "screen.json", model::screen_file_text(s));
    };
    std::vector<std::string> readable;
    const auto broken = [&](int i) { return c.broken_every > 0 && i % c.broken_every == 1; };
    for (int i = 0; i < c.count; ++i) {
      if (broken(i)) {
        write_file(project() / "screens" / id_of(i) / "screen.json", "{");
        continue;
      }
      write_screen(i, 1);
      readable.push_back(id_of(i));
    }
    settle();
    const auto check = [&](const ProjectSnapshot& snap, const std::function<int(int)>& edition_of) {
      ASSERT_TRUE(snap.screen_list);
      std::vector<std::string> listed;
      for (const model::ScreenSummary& s : *snap.screen_list) listed.push_back(s.id);
      EXPECT_EQ(listed, readable);
      for (int i = 0; i < c.count; ++i) {
        const auto found = snap.screen(id_of(i));
        if (broken(i)) {
          EXPECT_FALSE(found) << id_of(i);
          continue;
        }
        ASSERT_TRUE(found && *found) << id_of(i);
        EXPECT_EQ((*found)->id, id_of(i));
        EXPECT_EQ((*found)->title, title_of(i, edition_of(i)));
      }
    };
    const auto first = store.snapshot();
    check(*first, [](int) { return 1; });

    // Every third readable screen edited by hand: those are read again, the
    // others shared.
    const auto edited = [&](int i) { return i % 3 == 0 && !broken(i); };
    for (int i = 0; i < c.count; ++i) {
      if (edited(i)) write_screen(i, 2);
    }
    const auto next = store.snapshot();
    check(*next, [&](int i) { return edited(i) ? 2 : 1; });
    for (int i = 0; i < c.count; ++i) {
      if (!edited(i) && !broken(i)) {
        EXPECT_EQ(*next->screen(id_of(i)), *first->screen(id_of(i))) << "kept, not read again";
      }
    }
  }
}

TEST_F(SnapshotTest, ABrokenFileKeepsItsErrorUntilItIsMended) {
  const ProjectStore store = this->store();
  write_file(project() / "alarms.json", "[{");
  settle();
  const auto broken = store.snapshot();
  ASSERT_FALSE(broken->alarm_rules());
  EXPECT_EQ(broken->alarm_rules().error().message(),
            "解析报警规则 JSON 失败：" + core::display_path(project() / "alarms.json"));
  EXPECT_EQ(store.snapshot(), broken) << "the failure is kept, not read again";

  write_file(project() / "alarms.json", "[]");
  const auto mended = store.snapshot();
  ASSERT_TRUE(mended->alarm_rules());
  EXPECT_TRUE(mended->alarm_rules()->empty());
  EXPECT_FALSE(broken->alarm_rules()) << "the earlier snapshot is unchanged";
}

TEST_F(SnapshotTest, AFileIsLoadedOnlyWhenItsReaderAsks) {
  const ProjectStore store = this->store();
  ASSERT_TRUE(save_screen(store, screen("a")));
  ASSERT_TRUE(store.snapshot()->screen_list);
  // Taking the snapshot derives no defaults: oee.json would be seeded from
  // the screen's unit only when its loader runs.
  EXPECT_FALSE(exists(project() / "oee.json"));
  ASSERT_TRUE(store.snapshot()->oee());
  EXPECT_TRUE(exists(project() / "oee.json"));
}

TEST_F(SnapshotTest, ADerivedValueIsComputedOncePerSnapshot) {
  struct Count {
    int value;
  };
  ProjectValues values;
  values.screens = {screen("a")};
  const auto snap = snapshot_of(std::move(values), 7);
  int runs = 0;
  const auto make = [&](const ProjectSnapshot& s) {
    ++runs;
    return Count{static_cast<int>(s.screen_list->size())};
  };
  EXPECT_EQ(snap->derived_if_made<Count>(), nullptr) << "asking whether it is made does not make it";
  EXPECT_EQ(runs, 0);
  const auto one = snap->derived<Count>(make);
  const auto two = snap->derived<Count>(make);
  EXPECT_EQ(one, two);
  EXPECT_EQ(snap->derived_if_made<Count>(), one);
  EXPECT_EQ(one->value, 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(snap->generation, 7u);
}

// The tag listing's, the tag tool's and the collection pass's values of one
// snapshot are made at the same time after the start: one does not wait for
// another, while a second caller of the same one waits for it.
TEST_F(SnapshotTest, DerivedValuesOfOtherTypesAreMadeBesideOneBeingMade) {
  struct Slow {
    int value;
  };
  struct Quick {
    int value;
  };
  const auto snap = snapshot_of(ProjectValues{}, 1);
  std::promise<void> quick_made;
  std::shared_future<void> quick_done = quick_made.get_future().share();
  std::atomic<int> slow_runs{0};
  std::atomic<bool> slow_started{false};
  const auto slow = [&](const ProjectSnapshot&) {
    ++slow_runs;
    slow_started = true;
    // Bounded, so that a snapshot that makes one value at a time fails the
    // test instead of hanging it.
    const bool beside = quick_done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    return Slow{beside ? 1 : 0};
  };
  auto first = std::async(std::launch::async, [&] { return snap->derived<Slow>(slow); });
  while (!slow_started) std::this_thread::yield();
  auto again = std::async(std::launch::async, [&] { return snap->derived<Slow>(slow); });
  EXPECT_EQ(snap->derived_if_made<Slow>(), nullptr) << "asking whether it is made does not wait for it";
  EXPECT_EQ(snap->derived<Quick>([](const ProjectSnapshot&) { return Quick{2}; })->value, 2);
  quick_made.set_value();
  const auto one = first.get();
  EXPECT_EQ(one->value, 1) << "the other type was made while this one was being made";
  EXPECT_EQ(again.get(), one);
  EXPECT_EQ(slow_runs.load(), 1);
}

TEST_F(SnapshotTest, ADerivedValueIsSharedUntilAWriteAndThenDerivedAgain) {
  struct Names {
    std::vector<std::string> names;
  };
  const ProjectStore store = this->store();
  ASSERT_TRUE(save_tags(store, {tag("A")}));
  settle();
  int runs = 0;
  const auto make = [&](const ProjectSnapshot& s) {
    ++runs;
    return Names{tag_names(s)};
  };
  const auto first = store.snapshot()->derived<Names>(make);
  const auto second = store.snapshot()->derived<Names>(make);
  EXPECT_EQ(first, second) << "two readers of one unchanged project share the value";
  EXPECT_EQ(runs, 1);

  ASSERT_TRUE(save_tags(store, {tag("A"), tag("B")}));
  const auto after_write = store.snapshot()->derived<Names>(make);
  EXPECT_EQ(runs, 2);
  EXPECT_THAT(after_write->names, ::testing::ElementsAre("A", "B"));
  EXPECT_THAT(first->names, ::testing::ElementsAre("A")) << "an earlier reader keeps its value";
}

}  // namespace
}  // namespace vexa::project
