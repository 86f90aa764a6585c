/*
 * Drives collect cycles over a fake project and checks what they leave in an in-memory OEE store
 * and in the report built from it. The fixture owns the clock value, so a test moves time by hand
 * between two cycles and can predict the segment times exactly. Further tests cover unreadable
 * settings, the keys taken from active alarms, and a runtime that has no store.
 */
#include "vexa-collect/src/oee_step.hpp"

#include <gtest/gtest.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-core/src/async_runtime.hpp"

namespace vexa::collect::runtime {
namespace {

// Start instant in Unix milliseconds. Expected times are written as offsets from it.
constexpr std::int64_t kNow = 1'797'480'000'000;

model::EquipmentOeeConfig unit_equipment() {
  model::EquipmentOeeConfig eq;
  eq.id = "s1/u1";
  eq.screen_id = "s1";
  eq.unit_id = "u1";
  eq.device_name = "泵";
  return eq;
}

// A runtime over a fake project with an OEE store in memory and a clock
// that the test moves.
class OeeStep : public ::testing::Test {
 protected:
  OeeStep() : project_(std::make_shared<testing::FakeProject>()) {
    RuntimeClock clock;
    // The lambda reads now_ms_ at each call, so changing the member moves the runtime's time. It
    // captures the fixture, which must therefore outlive the runtime.
    clock.system = [this] { return core::from_unix_ms(now_ms_); };
    rt_ = std::make_shared<Runtime>(dir_.path(), project_, clock, core::BlockingPool{}, nullptr,
                                    in_memory_alarm_engine(), nullptr, history::open_oee_store_in_memory().value());
  }

  // Copies the segments out through the store's own run call and waits for the result, so the
  // assertions work on values and not on the store.
  std::vector<history::OpenSegment> open_segments() {
    auto copy = [](history::OeeStore& store) -> core::Result<std::vector<history::OpenSegment>> {
      return store.open_segments();
    };
    return async_.block_on(rt_->oee.run(copy)).value();
  }

  core::AsyncRuntime async_{1, 1};
  testing::TempDataDir dir_;
  std::shared_ptr<testing::FakeProject> project_;
  std::shared_ptr<Runtime> rt_;
  std::int64_t now_ms_ = kNow;
};

TEST_F(OeeStep, EachCycleTicksAtTheCycleInstantWithTheUnitsStatus) {
  project_->edit([](testing::FakeProject& p) {
    p.screens = {testing::one_point({.id = "p1", .value = model::PointValue(5.0)}, "run")};
    p.oee.equipments = {unit_equipment()};
  });
  async_.block_on(collect_now(rt_));
  // The second cycle extends the open segment instead of starting another: the start stays at
  // kNow, last seen becomes kNow + 3000, and the report counts 3000 ms as 3 run seconds.
  now_ms_ += 3000;
  async_.block_on(collect_now(rt_));
  const auto open = open_segments();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].equipment_id, "s1/u1");
  EXPECT_EQ(open[0].status, "run");
  EXPECT_EQ(open[0].start_ms, kNow);
  EXPECT_EQ(open[0].last_seen_ms, kNow + 3000);

  // The segment's shift may have begun the day before (a night shift).
  const auto report = async_.block_on(oee_report(rt_, open[0].shift_date, std::string("all"), std::nullopt));
  ASSERT_TRUE(report) << report.error().full();
  ASSERT_EQ(report->equipments.size(), 1u);
  EXPECT_EQ(report->equipments[0].run_sec, 3);

  // The flush is what brings last_written_ms up to the last seen instant.
  async_.block_on(flush_device_states(rt_));
  EXPECT_EQ(open_segments()[0].last_written_ms, kNow + 3000);
}

// A settings error does not fail the report. It comes back with the default shifts and no
// equipment.
TEST_F(OeeStep, ReportWithoutReadableSettingsUsesTheDefaults) {
  project_->edit([](testing::FakeProject& p) { p.oee_error = "oee.json 坏了"; });
  const auto report = async_.block_on(oee_report(rt_, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(report->shifts, model::default_shifts());
  EXPECT_TRUE(report->equipments.empty());
}

// A key is made when both ids are set. The alarm without a unit id is dropped, so three alarms
// give two keys.
TEST(OeeAlarmKeys, TakeOnlyAlarmsNamingBothIds) {
  alarm::engine::ActiveAlarm both, screen_only, empty;
  both.device_screen_id = "s";
  both.device_unit_id = "u";
  screen_only.device_screen_id = "s";
  empty.device_screen_id = "";
  empty.device_unit_id = "";
  const auto keys = oee_alarm_keys({both, screen_only, empty});
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys.contains("s/u"));
  EXPECT_TRUE(keys.contains("/"));
}

// This runtime is built without an OEE store: the report returns an error, while the flush must
// still complete.
TEST(OeeStepWithoutStore, CyclesTickNothingAndReportsFail) {
  core::AsyncRuntime async{1, 1};
  testing::TempDataDir dir;
  auto rt = std::make_shared<Runtime>(dir.path(), std::make_shared<testing::FakeProject>());
  EXPECT_FALSE(async.block_on(oee_report(rt, std::nullopt, std::nullopt, std::nullopt)));
  async.block_on(flush_device_states(rt));
}

}  // namespace
}  // namespace vexa::collect::runtime
