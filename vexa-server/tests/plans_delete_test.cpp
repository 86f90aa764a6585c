/*
 * Checks what a screen deletion reports beforehand and what it does to a real project on disk. The
 * fixture writes three linked screens, alarm rules and equipment, and the tests then ask for the
 * impact of a deletion or carry it out. A deletion looks the screen up, calls a snapshot callback,
 * removes the folder and, if asked, cleans up what was bound to the screen. Several tests compare
 * the file tree before and after, so a stray write shows up as well as a missing one. The snapshot
 * callback raises a counter in the fixture, which tells whether that step was reached.
 */
#include "vexa-server/src/plans/delete.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/tests/unprivileged_files.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::plans {
namespace {

namespace fs = std::filesystem;

// The deletion that the screen plans and the endpoint apply, over the store
// and data directory of `state`.
std::expected<DeleteScreenResult, DeleteScreenError> delete_screen(const net::AppState& state, std::string_view id,
                                                                   bool cleanup_related, const DeleteSteps& steps) {
  // `state.project` must be set, since it is dereferenced here. Everything that can be made to
  // fail on purpose comes in through `steps`, so the tests run the same deletion and vary the
  // snapshot or the file operations.
  return project::delete_screen_files(*state.project, state.data_dir, id, cleanup_related, steps);
}
using project::testing::point;
using project::testing::RenameFails;
using project::testing::screen;
using project::testing::StoreTest;
using project::testing::tree_of;
using project::testing::unit;
using project::testing::write_file;

// A rule without a screen gets no unit either. With one, the unit is "p1" whatever the screen: r2
// sits on "area" but names a unit of "line", and still stays out of the results for "line", so the
// screen id decides what is bound.
model::AlarmRule rule(std::string id, std::optional<std::string> screen_id) {
  model::AlarmRule r;
  r.id = std::move(id);
  r.name = "规则 " + r.id;
  r.tag = "T_" + r.id;
  r.device_screen_id = std::move(screen_id);
  if (r.device_screen_id) r.device_unit_id = "p1";
  return r;
}

// As with the rules, the unit is fixed at "p1", so e1 and e2 differ by screen and not by unit.
model::EquipmentOeeConfig equipment(std::string id, std::string screen_id) {
  model::EquipmentOeeConfig e;
  e.id = std::move(id);
  e.screen_id = std::move(screen_id);
  e.unit_id = "p1";
  e.device_name = "设备 " + e.id;
  return e;
}

// `target` is copied into the unit's name first and moved afterwards; the other way round the name
// would lose it.
model::Unit drill(std::string id, std::string target) {
  model::Unit u = unit(std::move(id), "跳转 " + target);
  u.target_screen_id = std::move(target);
  return u;
}

// The project: "line" is the screen to delete. "area" is its child and
// drills down to it from two units; "other" names it nowhere; "line" links
// to itself. Rules r1 and r3 and equipment e1 are bound to "line".
class ScreenDeleteTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The tags are chosen for the count of distinct ones: " TT_101 " differs from "TT_101" by
    // blanks alone, "  " is blank, and PUMP_RUN is both the pump's status tag and a point of the
    // tank.
    model::Unit pump = unit("p1", "进料泵", {point("t1", "TT_101"), point("t2", " TT_101 "), point("t3", "  ")});
    pump.status_tag = "PUMP_RUN";
    model::Unit tank = unit("s1", "储罐", {point("l1", "PUMP_RUN"), point("l2")}, "tank");
    model::Unit self = drill("self", "line");
    line_ = screen("line", {pump, tank, self});
    model::Link pipe;
    pipe.from = "p1";
    pipe.to = "s1";
    pipe.points = {point("f1", "FT_1")};
    line_.links = {pipe};
    line_.title = "一号线";

    model::Screen area = screen("area", {drill("d1", "line"), unit("p9", "泵"), drill("d2", "line")});
    area.parent_screen_id = "line";
    model::Screen other = screen("other", {drill("d3", "elsewhere")});
    for (const model::Screen& s : {line_, area, other}) {
      write_file(project() / "screens" / s.id / "screen.json", model::screen_file_text(s));
    }
    // A second file in the folder of "line" makes the tests notice a deletion that takes
    // screen.json and leaves the rest behind.
    write_file(project() / "screens/line/backups/20250101-000000-000-1.json", "{}");
    // A fatal failure here or in the OEE save below keeps the test body from running, so no test
    // works on a half-written project.
    ASSERT_TRUE(project::save_alarm_rules(
        store(), {rule("r1", "line"), rule("r2", "area"), rule("r3", "line"), rule("r4", std::nullopt)}));
    model::OeeProjectConfig oee;
    oee.equipments = {equipment("e1", "line"), equipment("e2", "area")};
    ASSERT_TRUE(project::save_oee_config(store(), oee));
  }

  // Builds a new store for each call, so a second deletion in the same test does not depend on a
  // state object left over from the first.
  net::AppState state() const {
    net::AppState s;
    s.data_dir = dir_;
    s.project = std::make_shared<const net::ProjectStore>(store());
    return s;
  }

  // `snapshot` stands for the three outcomes of the backup: a file name, an error, or nullopt when
  // there is none. The callback holds its own copy and can be called repeatedly, but it also
  // points at the fixture and must not outlive it.
  DeleteSteps steps(
      std::optional<core::Result<std::string>> snapshot = std::string("project-20250101-000000-manual.vexa.zip")) {
    DeleteSteps st;
    st.snapshot = [this, snapshot](const fs::path& data_dir) {
      ++snapshots_;
      EXPECT_EQ(data_dir, dir_);
      return snapshot;
    };
    return st;
  }

  model::Screen line_;
  // Calls of the snapshot callback so far; zero means that a deletion was turned down before the
  // backup step.
  int snapshots_ = 0;
};

// The six points are three on the pump, two on the tank and one on the pipe, so links count too.
// The three used tags are TT_101, PUMP_RUN and FT_1: blanks around a tag are trimmed, repeats
// count once and a blank tag not at all.
TEST_F(ScreenDeleteTest, ImpactNamesEverythingBoundToTheScreen) {
  const auto impact = screen_delete_impact(store(), "line");
  ASSERT_TRUE(impact && *impact);
  // Self-links are not listed; the two drill-downs of "area" are two entries.
  EXPECT_EQ(core::json::to_compact(**impact, core::NumberForm::kApi),
            R"({"screen_id":"line","title":"一号线","unit_count":3,"point_count":6,"used_tag_count":3,)"
            R"("referenced_by_screens":[{"screen_id":"area","screen_title":"画面 area","unit_id":"d1",)"
            R"("unit_name":"跳转 line"},{"screen_id":"area","screen_title":"画面 area","unit_id":"d2",)"
            R"("unit_name":"跳转 line"}],"child_screens":[{"screen_id":"area","screen_title":"画面 area"}],)"
            R"("alarm_rules":[{"id":"r1","name":"规则 r1","tag":"T_r1"},{"id":"r3","name":"规则 r3","tag":"T_r3"}],)"
            R"("oee_equipments":[{"id":"e1","device_name":"设备 e1"}]})");
}

// The one unit of "other" drills down to "elsewhere", but links going out of a screen are not part
// of its impact. Damaged rules must not fail the report either, hence the overwritten alarms.json.
TEST_F(ScreenDeleteTest, ImpactOfAScreenThatNothingNamesHasEmptyLists) {
  write_file(project() / "alarms.json", "[{");  // unreadable rules count as none
  const auto impact = screen_delete_impact(store(), "other");
  ASSERT_TRUE(impact && *impact);
  const ScreenDeleteImpact& i = **impact;
  EXPECT_EQ(i.unit_count, 1u);
  EXPECT_EQ(i.used_tag_count, 0u);
  EXPECT_TRUE(i.referenced_by_screens.empty());
  EXPECT_TRUE(i.child_screens.empty());
  EXPECT_TRUE(i.alarm_rules.empty());
  EXPECT_TRUE(i.oee_equipments.empty());
}

// Ids are matched exactly, with no trimming or case folding, and a path such as "../line" finds
// nothing. The impact is then a success holding no value, while the deletion is an error that
// quotes the id unchanged.
TEST_F(ScreenDeleteTest, ImpactAndDeletionOfNoScreen) {
  write_file(project() / "screens/folder/screen.json/x", "");  // a folder, not a file
  const auto before = tree_of(project());
  for (const char* id : {"none-such", "Line", " line", "line ", "", "folder", "../line"}) {
    const auto impact = screen_delete_impact(store(), id);
    ASSERT_TRUE(impact) << id;
    EXPECT_FALSE(*impact) << id;
    const auto deleted = delete_screen(state(), id, true, steps());
    ASSERT_FALSE(deleted) << id;
    EXPECT_EQ(deleted.error().error.message(), fmt::format("找不到画面：{}", id));
    EXPECT_FALSE(deleted.error().screen_removed);
  }
  // The lookup comes before the snapshot, so an unknown id costs no backup.
  EXPECT_EQ(snapshots_, 0);
  EXPECT_EQ(tree_of(project()), before);
}

TEST_F(ScreenDeleteTest, AScreenFileThatIsALinkIsNotDeleted) {
  const fs::path elsewhere = dir_ / "elsewhere.json";
  // The target holds a valid screen, so the refusal can come from the link alone and not from the
  // content.
  write_file(elsewhere, model::screen_file_text(screen("linked")));
  fs::create_directories(project() / "screens/linked");
  fs::create_symlink(elsewhere, project() / "screens/linked/screen.json");
  const auto deleted = delete_screen(state(), "linked", false, steps());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().error.message(), "找不到画面：linked");
  EXPECT_TRUE(fs::is_symlink(project() / "screens/linked/screen.json"));
  EXPECT_TRUE(exists(elsewhere));
}

// A screen that exists but does not parse is an error, unlike a missing one, which gives an empty
// value. Callers have to tell the two apart.
TEST_F(ScreenDeleteTest, ImpactFailsWhenTheScreenCannotBeRead) {
  write_file(project() / "screens/broken/screen.json", "{\"id\": ");
  const auto impact = screen_delete_impact(store(), "broken");
  ASSERT_FALSE(impact);
  EXPECT_THAT(impact.error().message(), ::testing::StartsWith("解析画面 JSON 失败："));
}

// Rules, equipment and the links in "area" keep naming the deleted screen here; the three counts
// of zero and the unchanged files say so.
TEST_F(ScreenDeleteTest, WithoutCleanUpOnlyTheScreenGoes) {
  const auto before = tree_of(project());
  const auto deleted = delete_screen(state(), "line", false, steps());
  ASSERT_TRUE(deleted) << deleted.error().error.message();
  EXPECT_EQ(core::json::to_compact(*deleted, core::NumberForm::kApi),
            R"({"ok":true,"deleted_id":"line","title":"一号线",)"
            R"("backup_snapshot":"project-20250101-000000-manual.vexa.zip","removed_alarm_rules":0,)"
            R"("removed_oee_equipments":0,"cleaned_screen_refs":0})");
  EXPECT_EQ(snapshots_, 1);
  EXPECT_FALSE(exists(project() / "screens/line"));
  auto expected = before;
  // The slash at the end keeps the prefix from matching another screen whose id merely begins with
  // "line".
  std::erase_if(expected, [](const auto& e) { return e.first.starts_with("screens/line/"); });
  // A deletion leaves this marker in the screens folder, so it belongs to the expected tree
  // although no screen file was added.
  expected["screens/.seeded"] = "1\n";
  EXPECT_EQ(tree_of(project()), expected);
}

// "area" names "line" three times, as its parent and from d1 and d2, but the count is of screens
// changed and not of links, which gives 1. Rule r4 is bound to no screen and must survive.
TEST_F(ScreenDeleteTest, CleanUpRemovesRulesAndEquipmentAndClearsLinks) {
  const auto deleted = delete_screen(state(), "line", true, steps());
  ASSERT_TRUE(deleted) << deleted.error().error.message();
  EXPECT_EQ(deleted->removed_alarm_rules, 2u);
  EXPECT_EQ(deleted->removed_oee_equipments, 1u);
  EXPECT_EQ(deleted->cleaned_screen_refs, 1u);  // "area" once for its three references

  const auto rules = project::load_alarm_rules(store());
  ASSERT_TRUE(rules);
  std::vector<std::string> ids;
  for (const auto& r : *rules) ids.push_back(r.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("r2", "r4"));
  const auto oee = project::load_oee_config(store());
  ASSERT_TRUE(oee);
  ASSERT_EQ(oee->equipments.size(), 1u);
  EXPECT_EQ(oee->equipments[0].id, "e2");

  const auto area = project::load_screen(store(), "area");
  ASSERT_TRUE(area && *area);
  EXPECT_FALSE((*area)->parent_screen_id);
  for (const model::Unit& u : (*area)->units) EXPECT_FALSE(u.target_screen_id) << u.id;
  EXPECT_FALSE(exists(project() / "screens/area/backups"));  // saved in the batch, without a copy
  const auto other = project::load_screen(store(), "other");
  ASSERT_TRUE(other && *other);
  // No screen "elsewhere" exists, yet the link stays: clean-up clears links to the deleted id and
  // does not tidy up other dangling ones.
  EXPECT_EQ((*other)->units[0].target_screen_id, "elsewhere");
}

// Asking for clean-up must not touch files that need no change. The tree holds file contents, so
// rules or equipment saved again with different bytes would fail the comparison.
TEST_F(ScreenDeleteTest, CleanUpWithNothingBoundWritesNoProjectFile) {
  const auto before = tree_of(project());
  const auto deleted = delete_screen(state(), "other", true, steps());
  ASSERT_TRUE(deleted) << deleted.error().error.message();
  EXPECT_EQ(deleted->removed_alarm_rules + deleted->removed_oee_equipments + deleted->cleaned_screen_refs, 0u);
  auto expected = before;
  expected.erase("screens/other/screen.json");
  expected["screens/.seeded"] = "1\n";
  EXPECT_EQ(tree_of(project()), expected);
}

TEST_F(ScreenDeleteTest, AnExistingMarkerIsLeftAlone) {
  write_file(project() / "screens/.seeded", "keep");
  ASSERT_TRUE(delete_screen(state(), "other", false, steps()));
  EXPECT_EQ(project_file("screens/.seeded"), "keep");
  // The last screens go too, and the marker stays.
  ASSERT_TRUE(delete_screen(state(), "area", false, steps()));
  ASSERT_TRUE(delete_screen(state(), "line", false, steps()));
  EXPECT_EQ(project_file("screens/.seeded"), "keep");
}

TEST_F(ScreenDeleteTest, AFailedOrMissingSnapshotDoesNotStopTheDeletion) {
  // The capture has to be in place before the deletion, or the warning would be logged unseen.
  core::log::ScopedCapture capture;
  const auto failed = delete_screen(state(), "other", false,
                                    steps(core::fail(core::Error("备份目录不可写", core::ErrorKind::kInternal))));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->backup_snapshot);
  EXPECT_FALSE(exists(project() / "screens/other"));
  EXPECT_TRUE(capture.contains(core::log::Level::kWarn, kLogTarget,
                               "删除画面「other」前自动备份失败（继续执行删除）：备份目录不可写"));

  // A missing snapshot is not an error, and the reply still carries the key, as null. Another
  // screen is used because "other" is already gone.
  const auto none = delete_screen(state(), "area", false, steps(std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->backup_snapshot);
  EXPECT_THAT(core::json::to_compact(*none, core::NumberForm::kApi), ::testing::HasSubstr(R"("backup_snapshot":null)"));
}

TEST_F(ScreenDeleteTest, AFailedCleanUpSaveLeavesTheScreenDeletedAndTheRestAsItWas) {
  const auto before = tree_of(project());
  // Makes the rename of oee.json fail, which comes after the screens and rules have been written.
  // `st` keeps a plain pointer to this object, so it must live until the deletion returns.
  RenameFails fails("oee.json");
  DeleteSteps st = steps();
  st.file_ops = &fails;
  const auto deleted = delete_screen(state(), "line", true, st);
  ASSERT_FALSE(deleted);
  // The rollback covers the clean-up batch and not the folder, which was removed earlier. The flag
  // tells the caller that the screen is gone despite the error.
  EXPECT_TRUE(deleted.error().screen_removed);
  EXPECT_THAT(deleted.error().error.message(), ::testing::HasSubstr("失败，已回滚本次修改"));
  EXPECT_FALSE(exists(project() / "screens/line"));
  // Screens and rules written before the failing file have their bytes back.
  auto expected = before;
  std::erase_if(expected, [](const auto& e) { return e.first.starts_with("screens/line/"); });
  expected["screens/.seeded"] = "1\n";
  EXPECT_EQ(tree_of(project()), expected);
}

TEST_F(ScreenDeleteTest, AFolderThatCannotBeRemovedIsReported) {
  const fs::path screens = project() / "screens";
  // Removing a folder needs write permission on its parent, so the bit is taken from "screens" and
  // not from "other".
  fs::permissions(screens, fs::perms::owner_write, fs::perm_options::remove);
  // The lambda limits the guard to this one call. Permission bits do not hold back a privileged
  // user, so without the guard the deletion could succeed when the tests run as root.
  const auto deleted = [&] {
    const vexa::testing::UnprivilegedFiles unprivileged(dir_);
    return delete_screen(state(), "other", false, steps());
  }();
  // Restored before the assertions, because a failing ASSERT leaves the test at once and the
  // folder would stay write-protected.
  fs::permissions(screens, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(deleted);
  EXPECT_THAT(deleted.error().error.message(), ::testing::StartsWith("删除画面目录失败："));
  EXPECT_FALSE(deleted.error().screen_removed);
}

}  // namespace
}  // namespace vexa::server::plans
