/*
 * Checks that settings which cannot be read leave the last good copy in use, and that a lasting
 * failure is logged once. The first tests edit a fake project in memory, switch errors on and off,
 * and count the captured warnings. The later ones save real files through the project store and
 * compare the results across snapshots. Shared rule lists are compared by pointer, to show when a
 * list is reused and when a new one appears.
 */
#include "vexa-collect/src/reload.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::collect::runtime {
namespace {

class Reload : public ::testing::Test {
 protected:
  // The runtime is built from the directory and the project, so both have to be declared before
  // it.
  Reload() : project_(std::make_shared<testing::FakeProject>()), rt_(dir_.path(), project_) {}

  // Counts the warnings that contain the given text. A short part matches several failures of one
  // kind, a longer one a single failure.
  std::size_t warnings(const core::log::ScopedCapture& capture, std::string_view part) const {
    std::size_t n = 0;
    for (const auto& e : capture.events()) {
      if (e.level == core::log::Level::kWarn && e.message.find(part) != std::string::npos) ++n;
    }
    return n;
  }

  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_;
  Runtime rt_;
};

TEST_F(Reload, BrokenFileKeepsLastGoodCopyAndLogsOncePerDistinctFailure) {
  core::log::ScopedCapture capture;
  project_->edit([](auto& p) { p.oee.retention_days = 30; });
  ASSERT_EQ(reload_oee_config(rt_)->retention_days, 30u);

  project_->edit([](auto& p) {
    // The value changes together with the error, so getting 30 below proves that the old copy is
    // used and the new 99 is not seen.
    p.oee.retention_days = 99;
    p.oee_error = "expected value at line 1 column 1";
  });
  // Three failed reads in a row, but a single warning, since the failure text stays the same.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reload_oee_config(rt_)->retention_days, 30u);
  EXPECT_EQ(oee_config_error(rt_), "解析设备统计 JSON 失败: expected value at line 1 column 1");
  EXPECT_EQ(warnings(capture, "设备统计配置读取失败，沿用上一次配置：解析设备统计 JSON 失败"), 1u);

  // A different text counts as a new failure and brings the total to 2.
  project_->edit([](auto& p) { p.oee_error = "Permission denied"; });
  reload_oee_config(rt_);
  EXPECT_EQ(warnings(capture, "设备统计配置读取失败"), 2u);

  project_->edit([](auto& p) { p.oee_error.reset(); });
  // A good read brings in the 99, clears the stored error and logs no further warning.
  EXPECT_EQ(reload_oee_config(rt_)->retention_days, 99u);
  EXPECT_EQ(oee_config_error(rt_), std::nullopt);
  EXPECT_EQ(warnings(capture, "设备统计配置读取失败"), 2u);

  // After a good read the same failure counts as new again.
  project_->edit([](auto& p) { p.oee_error = "Permission denied"; });
  reload_oee_config(rt_);
  EXPECT_EQ(warnings(capture, "设备统计配置读取失败"), 3u);
}

TEST_F(Reload, BrokenBeforeAnyGoodReadGivesNone) {
  core::log::ScopedCapture capture;
  project_->edit([](auto& p) {
    p.alarms_error = "解析报警规则 JSON 失败";
    p.history_error = "读取历史归档配置失败";
  });
  // Reads twice, so that the count of 1 below shows the repeat was not logged.
  for (int i = 0; i < 2; ++i) {
    // With no earlier good copy to fall back on, the result is empty instead of a default list.
    EXPECT_EQ(reload_alarm_rules(rt_), std::nullopt);
    EXPECT_EQ(reload_history_config(rt_), std::nullopt);
  }
  EXPECT_EQ(alarm_rules_error(rt_), "解析报警规则 JSON 失败");
  EXPECT_EQ(history_config_error(rt_), "读取历史归档配置失败");
  EXPECT_EQ(warnings(capture, "报警规则文件读取失败，沿用上一次的规则：解析报警规则 JSON 失败"), 1u);
  EXPECT_EQ(warnings(capture, "历史归档配置读取失败，沿用上一次配置：读取历史归档配置失败"), 1u);
}

model::AlarmRule rule_of(std::string id) {
  model::AlarmRule r;
  r.id = std::move(id);
  r.tag = "T1";
  return r;
}

TEST_F(Reload, SharedRulesPointIntoTheSnapshotAndKeepTheLastGoodListOnAFailure) {
  core::log::ScopedCapture capture;
  project_->edit([](auto& p) { p.alarms_error = "解析报警规则 JSON 失败"; });
  // The shared form answers null in the same case, so callers must test it before use.
  EXPECT_EQ(shared_alarm_rules(rt_, *project_->snapshot()), nullptr);

  project_->edit([](auto& p) {
    p.alarms_error.reset();
    p.alarm_rules = {rule_of("r1")};
  });
  const auto snapshot = project_->snapshot();
  const SharedAlarmRules first = shared_alarm_rules(rt_, *snapshot);
  ASSERT_NE(first, nullptr);
  // The address is that of the snapshot's own list, so the rules are shared and not copied.
  EXPECT_EQ(first.get(), &snapshot->alarm_rules().value());
  EXPECT_EQ(shared_alarm_rules(rt_, *snapshot), first);
  EXPECT_EQ(alarm_rules_error(rt_), std::nullopt);

  // The new rule arrives together with an error, so r2 must not be seen until the error is gone.
  project_->edit([](auto& p) {
    p.alarm_rules = {rule_of("r2")};
    p.alarms_error = "Permission denied";
  });
  EXPECT_EQ(shared_alarm_rules(rt_, *project_->snapshot()), first);
  // The other way of reading falls back to the same kept list. Both calls meet the same failure
  // and still log it once between them.
  EXPECT_EQ(reload_alarm_rules(rt_)->at(0).id, "r1");
  EXPECT_EQ(alarm_rules_error(rt_), "Permission denied");
  EXPECT_EQ(warnings(capture, "报警规则文件读取失败，沿用上一次的规则：Permission denied"), 1u);

  project_->edit([](auto& p) { p.alarms_error.reset(); });
  const SharedAlarmRules next = shared_alarm_rules(rt_, *project_->snapshot());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->at(0).id, "r2");
  // A list already handed out is not changed by a later reload: its holder still sees r1.
  EXPECT_EQ(first->at(0).id, "r1");
  EXPECT_EQ(alarm_rules_error(rt_), std::nullopt);
}

}  // namespace
}  // namespace vexa::collect::runtime

namespace vexa::collect::runtime {
namespace {

// Snapshots that keep the same load of alarms.json share one rule list; a
// saved file gives the next.
TEST(ReloadFromStore, SnapshotsOfAnUnchangedFileShareOneRuleList) {
  testing::TempDataDir dir;
  const project::ProjectStore store{dir.path()};
  model::AlarmRule rule = rule_of("r1");
  ASSERT_TRUE(project::save_alarm_rules(store, {rule}));
  // A file read within 100 ms of its change is read again at the next take.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto source = project::store_source(store);
  Runtime rt(dir.path(), source);
  const SharedAlarmRules first = shared_alarm_rules(rt, *source->snapshot());
  ASSERT_NE(first, nullptr);
  // Two separate snapshots of the unchanged file lead to the same list in memory, and not merely
  // to equal contents.
  EXPECT_EQ(shared_alarm_rules(rt, *source->snapshot()), first);

  rule.id = "r2";
  ASSERT_TRUE(project::save_alarm_rules(store, {rule}));
  // There is no wait after this save, so the very next snapshot must already see the new file.
  const SharedAlarmRules next = shared_alarm_rules(rt, *source->snapshot());
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, first);
  EXPECT_EQ(next->at(0).id, "r2");
}

// Over the real store: the last good copy comes from the snapshot's last
// good value, and a file that stays broken is warned about once.
TEST(ReloadFromStore, ABrokenHistoryFileKeepsTheLastGoodGroups) {
  testing::TempDataDir dir;
  const project::ProjectStore store{dir.path()};
  model::HistoryGroup group;
  group.id = "g1";
  group.name = "全部";
  group.tags = {"T1"};
  ASSERT_TRUE(project::save_history_groups(store, {group}));
  // The store source reads real files, so the fallback is tested here with a true parse failure
  // and not a prepared error text.
  Runtime rt(dir.path(), project::store_source(store));
  core::log::ScopedCapture capture;
  // This good read has to come before the file is broken, as it provides the copy that is kept.
  ASSERT_EQ(reload_history_config(rt)->at(0).id, "g1");

  {
    // Overwrites the saved file with JSON that breaks off. The inner block closes the stream, so
    // the text is on disk before the next read.
    std::ofstream out(dir.path() / "project" / "history.json", std::ios::trunc);
    out << "[{";
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reload_history_config(rt)->at(0).id, "g1");
  ASSERT_TRUE(history_config_error(rt).has_value());
  // Only the start is compared, because the rest comes from the parser.
  EXPECT_THAT(*history_config_error(rt), ::testing::StartsWith("解析历史归档 JSON 失败："));
  std::size_t warned = 0;
  for (const auto& e : capture.events()) {
    if (e.message.find("历史归档配置读取失败，沿用上一次配置：") != std::string::npos) ++warned;
  }
  // Three failed reads and one warning, as with the fake project.
  EXPECT_EQ(warned, 1u);
}

}  // namespace
}  // namespace vexa::collect::runtime
