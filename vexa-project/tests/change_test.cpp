/*
 * Runs project changes through apply and preview and checks that both find the same problems, that
 * refused changes leave the checked files alone, and that a failure after a save is marked as
 * written. Apply goes through the fixture's writer, while preview works on a snapshot of the store
 * and saves nothing. A change may be passed as the general Change or as one concrete kind, which
 * decides the type of the outcome. The second fixture skips apply and calls the step that adds a
 * screen's missing tags directly, with a sink on the store.
 */
#include "vexa-project/src/change.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-project/src/change_steps.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/tests/ops_fixture.hpp"

namespace vexa::project {
namespace {

using testing::point;
using testing::screen;
using testing::unit;

// Fields other than name and description keep their defaults, so a whole stored row can be
// compared with the result of this helper.
model::TagDef tag(std::string name, std::string desc = "") {
  model::TagDef t;
  t.name = std::move(name);
  t.desc = std::move(desc);
  return t;
}

class ChangeTest : public testing::OpsTest {
 protected:
  // Holds only a pointer to the fixture's drivers_, so a driver added there later is seen too, and
  // the inputs must not outlive the fixture.
  ChangeInputs inputs() const {
    ChangeInputs in;
    in.drivers = &drivers_;
    return in;
  }

  // Passing the concrete kind gives back that kind's own Outcome, so a test can read its fields
  // without picking them out of a variant.
  template <typename Kind>
  OpResult<typename Kind::Outcome> apply_one(Kind change) {
    return run(project::apply(writer_, std::move(change), inputs()));
  }

  // Uses EXPECT because the ASSERT macros return void and cannot stand in a function that returns
  // a value. A failed preview is recorded, and an empty one is returned so the test can go on.
  ChangePreview preview_of(Change change) {
    auto previewed = project::preview(*store().snapshot(), std::move(change), inputs());
    EXPECT_TRUE(previewed.has_value()) << previewed.error().message();
    return previewed ? std::move(*previewed) : ChangePreview{};
  }
};

TEST_F(ChangeTest, TheOutcomeOfAChangeTakesItsKindsPlace) {
  // Wrapped in Change, the call answers a variant of outcomes, and the outcome sits at the same
  // index as its kind. CreateTag is the first alternative, hence std::get<0> below. The spaces
  // around FT1 are trimmed.
  auto applied = run(project::apply(writer_, Change(change::CreateTag{tag(" FT1 ")}), inputs()));
  ASSERT_TRUE(applied.has_value()) << applied.error().error.message();
  ASSERT_EQ(applied->index(), Change(change::CreateTag{}).index());
  EXPECT_EQ(std::get<0>(*applied).tag.name, "FT1");
  const auto snap = store().snapshot();
  ASSERT_TRUE(snap->tags().has_value());
  ASSERT_EQ(snap->tags()->size(), 1U);  // installed before the lock was released

  auto refused = run(project::apply(writer_, Change(change::DeleteTag{"nope"}), inputs()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error.kind(), core::ErrorKind::kNotFound);
}

// A preview runs the very checks of the write, and writes nothing.
TEST_F(ChangeTest, APreviewRefusesWhatTheWriteRefusesAndWritesNothing) {
  // FT1 has to exist already, so that renaming LT1 to FT1 further down is a clash.
  ASSERT_TRUE(save_tags(store(), {tag("FT1"), tag("LT1")}));
  const std::string before = project_file(kTagsFile);
  model::TagDef bad = tag("1bad");
  model::AlarmRule rule = testing::alarm_rule("", "高", "NOPE");
  model::HistoryGroup group = testing::history_group("", "", {"FT1"});
  const std::vector<Change> changes = {
      change::CreateTag{bad},
      change::ReplaceTag{"LT1", tag("FT1")},
      change::CreateAlarmRule{rule},
      change::CreateHistoryGroup{group},
      change::DeleteHistoryGroup{"nope"},
  };
  for (const Change& c : changes) {
    // The preview runs before the write, so both judge the same state. None of the writes
    // succeeds, so the next change meets that state as well.
    const ChangePreview previewed = preview_of(c);
    auto applied = run(project::apply(writer_, c, inputs()));
    ASSERT_FALSE(applied.has_value()) << "kind " << c.index();
    const OpError& e = applied.error();
    // A refusal may carry a list of details or only a message, whereas a preview gives a list in
    // both cases. A lone message is therefore compared as a list of one.
    const std::vector<std::string> expected =
        e.details && !e.details->empty() ? *e.details : std::vector<std::string>{e.error.message()};
    EXPECT_EQ(previewed.problems, expected) << "kind " << c.index();
  }
  EXPECT_EQ(project_file(kTagsFile), before);
  // The alarms file may not exist at all, and the exists test in front keeps it from being read in
  // that case.
  EXPECT_FALSE(exists(project() / kAlarmsFile) && project_file(kAlarmsFile).find("NOPE") != std::string::npos);

  // A valid change has an empty problem list, and PT1 still does not reach the table.
  const ChangePreview fine = preview_of(change::CreateTag{tag("PT1")});
  EXPECT_TRUE(fine.problems.empty());
  EXPECT_EQ(project_file(kTagsFile), before);
}

// An upsert of a rule is checked as the create or the update of the rule:
// the unknown device, the blank group and the status words are the create's.
TEST_F(ChangeTest, AnUpsertedRuleIsCheckedAsACreateOrAnUpdate) {
  ASSERT_TRUE(save_tags(store(), {tag("LT1")}));
  model::AlarmRule rule = testing::alarm_rule("r1", "液位高", "LT1");
  // One rule with three oddities: an unknown device, which is refused, and a blank group and
  // untidy status words, which are put right once the device is gone.
  rule.device_unit_id = "nope";
  rule.group = " ";
  rule.suppress_statuses = {"STOP", "stop", " "};
  auto refused = apply_one(change::UpsertAlarmRule{rule});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error.kind(), core::ErrorKind::kInvalid);
  EXPECT_TRUE(refused.error().error.message().starts_with("关联设备「nope」不存在")) << refused.error().error.message();
  const ChangePreview previewed = preview_of(change::UpsertAlarmRule{rule});
  ASSERT_FALSE(previewed.problems.empty());
  EXPECT_EQ(previewed.problems.front(), refused.error().error.message());

  // The refusal stored nothing, so r1 is still unknown and this upsert creates it.
  rule.device_unit_id.reset();
  auto created = apply_one(change::UpsertAlarmRule{rule});
  ASSERT_TRUE(created.has_value()) << created.error().error.message();
  EXPECT_FALSE(created->updated);
  // "STOP" and "stop" merge into one word and the blank entry is dropped.
  EXPECT_EQ(created->rule.suppress_statuses, std::vector<std::string>{"stop"});
  // The blank group was replaced by some non-empty one.
  EXPECT_FALSE(created->rule.group.empty());
  // The id is now stored, so the same call updates the rule; the single rule counted below shows
  // that no second one was added.
  rule.threshold = 90;
  auto updated = apply_one(change::UpsertAlarmRule{rule});
  ASSERT_TRUE(updated.has_value()) << updated.error().error.message();
  EXPECT_TRUE(updated->updated);
  const auto rules = load_alarm_rules(store());
  ASSERT_TRUE(rules.has_value());
  ASSERT_EQ(rules->size(), 1U);
  EXPECT_EQ(rules->front().threshold, 90);
}

// A screen whose tags cannot be added after it was saved stays saved, and
// the failure says the project was written.
TEST_F(ChangeTest, ATagSyncThatFailsAfterTheSaveIsReportedAsWritten) {
  // The table is broken before the save. The screen is written first, and only then does adding
  // PT_2 fail on this text.
  testing::write_file(project() / kTagsFile, "[{");
  auto saved =
      apply_one(change::SaveScreen{screen("line", {unit("p1", "泵", {point("t1", "PT_2")})}), true, ScreenGate::kNone});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().written);
  EXPECT_TRUE(exists(project() / "screens" / "line" / "screen.json"));
  // The unreadable table is left as it was, not replaced by a new one holding PT_2.
  EXPECT_EQ(project_file(kTagsFile), "[{");
}

TEST_F(ChangeTest, AScreenRefusedByItsGateCarriesTheReports) {
  // Two units share the id p1, which the topology check does not accept.
  model::Screen broken = screen("line", {unit("p1", "泵"), unit("p1", "泵")});
  auto refused = apply_one(change::SaveScreen{broken, false, ScreenGate::kTopology});
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().screen_checks.has_value());
  EXPECT_FALSE(refused.error().screen_checks->topology.ok);
  // The gate is asked before anything is written, so not even the folder of the screen appears.
  EXPECT_FALSE(exists(project() / "screens" / "line"));
}

class ScreenTagSyncTest : public testing::StoreTest {
 protected:
  // The store is kept in a named local, so it outlives the sink built on it. The span views the
  // caller's screen as a list of one without copying it.
  OpResult<TagSyncOutcome> sync(const model::Screen& s) {
    const ProjectStore st = store();
    StoreSink sink(st);
    return steps::sync_tags(*st.snapshot(), sink, std::span<const model::Screen>(&s, 1));
  }
};

TEST_F(ScreenTagSyncTest, NothingMissingLeavesTheTableUntouched) {
  ASSERT_TRUE(save_tags(store(), {tag("TT_1", "温度")}));
  const std::filesystem::path file = project() / "tags.json";
  const std::string before = read(file);
  const auto mtime = std::filesystem::last_write_time(file);
  // " TT_1 " matches the stored tag once trimmed, and the point without a tag is skipped, so there
  // is nothing to add.
  const model::Screen s = screen("line", {unit("p1", "泵", {point("t1", " TT_1 "), point("t2")})});
  auto added = sync(s);
  ASSERT_TRUE(added.has_value()) << added.error().error.message();
  EXPECT_EQ(added->added, 0U);
  EXPECT_EQ(read(file), before);
  // An equal modification time shows that the table was not written at all, not even with the same
  // content.
  EXPECT_EQ(std::filesystem::last_write_time(file), mtime);
}

TEST_F(ScreenTagSyncTest, MissingTagsAreAdded) {
  ASSERT_TRUE(save_tags(store(), {tag("TT_1", "温度")}));
  // Of the three tags TT_1 is already in the table, so PT_2 and FT_3 are added and the table grows
  // from 1 to 3.
  const model::Screen s =
      screen("line", {unit("p1", "泵", {point("t1", "PT_2", "压力"), point("t2", "TT_1"), point("t3", "FT_3")})});
  auto added = sync(s);
  ASSERT_TRUE(added.has_value()) << added.error().error.message();
  EXPECT_EQ(added->added, 2U);
  auto table = load_tags(store());
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->size(), 3U);  // the store keeps the table sorted by name
  EXPECT_EQ((*table)[0].name, "FT_3");
  EXPECT_EQ((*table)[1].name, "PT_2");
  // The description of a new tag is made of the unit's name and the point's label.
  EXPECT_EQ((*table)[1].desc, "泵 · 压力");
  // The existing row keeps its own description; the point that uses it does not overwrite it.
  EXPECT_EQ((*table)[2], tag("TT_1", "温度"));
}

TEST_F(ScreenTagSyncTest, AnUnreadableTableFailsAndWritesNothing) {
  testing::write_file(project() / "tags.json", "[{");
  const model::Screen s = screen("line", {unit("p1", "泵", {point("t1", "PT_2")})});
  // The error comes before any write, so the broken text is still there afterwards.
  EXPECT_FALSE(sync(s).has_value());
  EXPECT_EQ(read(project() / "tags.json"), "[{");
}

}  // namespace
}  // namespace vexa::project
