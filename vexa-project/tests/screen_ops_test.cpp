/*
 * Deletes a screen that others refer to and checks that the references go with it, then checks how
 * deletion errors are classified for the caller. The fixture saves a target screen, a second
 * screen that links to it and two alarm rules, one of them bound to the target. run drives the
 * asynchronous delete_screen to its result, which is compared with a new snapshot of the store.
 */
#include "vexa-project/src/screen_ops.hpp"

#include <gtest/gtest.h>

#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/tests/ops_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

using core::ErrorKind;

class ScreenOpsTest : public testing::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    model::Unit drill = testing::unit("d1", "跳转");
    // This is the reference that deletion has to clear from the screen "area".
    drill.target_screen_id = "line";
    ASSERT_TRUE(save_screen(*writer_.store, testing::screen("line")));
    ASSERT_TRUE(save_screen(*writer_.store, testing::screen("area", {drill})));
    model::AlarmRule bound = testing::alarm_rule("r1", "温度高", "TT1");
    // Only r1 is bound to the screen; r2 is there to show that unrelated rules survive.
    bound.device_screen_id = "line";
    bound.device_unit_id = "p1";
    ASSERT_TRUE(save_alarm_rules(*writer_.store, {bound, testing::alarm_rule("r2", "压力高", "PT1")}));
  }
};

TEST_F(ScreenOpsTest, DeletionRemovesTheScreenAndWhatPointsAtIt) {
  // The outer result reports a read failure and the inner optional tells whether the screen
  // exists, so both are asserted before use.
  auto impact = screen_delete_impact(*writer_.store, "line");
  ASSERT_TRUE(impact);
  ASSERT_TRUE(impact->has_value());
  EXPECT_EQ((*impact)->referenced_by_screens.size(), 1u);
  EXPECT_EQ((*impact)->alarm_rules.size(), 1u);

  auto deleted = run(delete_screen(writer_, dir_, "line", true));
  ASSERT_TRUE(deleted) << deleted.error().error.message();
  EXPECT_EQ(deleted->removed_alarm_rules, 1u);
  EXPECT_EQ(deleted->cleaned_screen_refs, 1u);
  EXPECT_FALSE(exists(project() / "screens" / "line"));
  const auto snap = writer_.store->snapshot();
  ASSERT_TRUE(snap->screens);
  ASSERT_EQ(snap->screens->size(), 1u);
  // The linking unit stays in place; just its target is cleared.
  EXPECT_FALSE((*snap->screens)[0]->units[0].target_screen_id.has_value());
  EXPECT_EQ(snap->alarm_rules()->size(), 1u);
  // Taking the lock succeeds only if the deletion has released it.
  EXPECT_TRUE(writer_.lock->try_lock().has_value());

  auto again = run(delete_screen(writer_, dir_, "line", false));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().error.kind(), ErrorKind::kNotFound);
  EXPECT_EQ(again.error().error.message(), "找不到画面：line");
  // Nothing was removed this time, and the error says so, letting a caller tell it from a deletion
  // that failed after the folder was gone.
  EXPECT_FALSE(again.error().screen_removed);
}

// deletion_failure keeps kNotFound and turns the other kinds listed here into kInvalid, leaving
// the message untouched. The third case has no familiar wording and still stays kNotFound, so
// matching on text would fail.
TEST(ScreenDeletionFailureTest, OnlyAMissingScreenKeepsItsKind) {
  struct Case {
    core::Error error;
    ErrorKind kind;
  };
  const Case cases[] = {
      {core::Error("找不到画面：a", ErrorKind::kNotFound), ErrorKind::kNotFound},
      // The kind, not the wording, tells of a missing screen.
      {core::Error("读取失败：找不到画面文件", core::ErrorKind::kInternal), ErrorKind::kInvalid},
      {core::Error("screen a is missing", ErrorKind::kNotFound), ErrorKind::kNotFound},
      {core::Error("删除画面目录失败：Permission denied (os error 13)", core::ErrorKind::kInternal),
       ErrorKind::kInvalid},
      {core::Error("非法的画面 ID：..", ErrorKind::kInvalid), ErrorKind::kInvalid},
      {core::Error("保存 /d/project/alarms.json 失败，已回滚本次修改", core::ErrorKind::kInternal),
       ErrorKind::kInvalid},
  };
  for (const Case& c : cases) {
    const core::Error e = deletion_failure(c.error);
    EXPECT_EQ(e.kind(), c.kind) << c.error.message();
    EXPECT_EQ(e.message(), c.error.message());
  }
}

}  // namespace
}  // namespace vexa::project
