#include "vexa-collect/src/history_step.hpp"

#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/tests/fake_project.hpp"
#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-history/src/history_time.hpp"

namespace vexa::collect::runtime {
namespace {

constexpr std::int64_t kNow = 1'741'312'800'000;  // 2025-03-07

model::TagDef tag(std::string name, std::string desc, std::string unit, std::optional<double> lo,
                  std::optional<double> hi) {
  model::TagDef t;
  t.name = std::move(name);
  t.desc = std::move(desc);
  t.unit = std::move(unit);
  t.lo = lo;
  t.hi = hi;
  return t;
}

std::int64_t count_rows(const std::filesystem::path& file, const char* tag) {
  sqlite3* db = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM samples WHERE tag = ?1", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, tag, -1, SQLITE_STATIC);
      if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// A runtime over a fake project with a history store in its data folder
// and a clock that the test moves.
class HistoryStep : public ::testing::Test {
 protected:
  HistoryStep() : project_(std::make_shared<testing::FakeProject>()) {
    history_dir_ = dir_.path() / "history";
    RuntimeClock clock;
    clock.system = [this] { return core::from_unix_ms(now_ms_); };
    rt_ = std::make_shared<Runtime>(dir_.path(), project_, clock, core::BlockingPool{}, nullptr,
                                    in_memory_alarm_engine(), history::open_history_store(history_dir_).value());
  }

  std::filesystem::path day_file() const { return history::day_file_path(history_dir_, history::local_day(now_ms_)); }

  core::AsyncRuntime async_{1, 1};
  testing::TempDataDir dir_;
  std::filesystem::path history_dir_;
  std::shared_ptr<testing::FakeProject> project_;
  std::shared_ptr<Runtime> rt_;
  std::int64_t now_ms_ = kNow;
};

TEST_F(HistoryStep, QueryLabelsUnitsAndLimitsFromTheTagTable) {
  project_->edit([](testing::FakeProject& p) {
    p.tags = {tag("T1", "一号温度", "℃", 0.0, std::nullopt),
              tag("T2", " ", "bar", -std::numeric_limits<double>::infinity(), 10.0)};
  });
  auto got = async_.block_on(query_history(rt_, {" T1 ", "", "T9", "T2"}, kNow - 1000, kNow, 100));
  ASSERT_TRUE(got) << got.error().full();
  ASSERT_EQ(got->size(), 3u);
  const auto& t1 = (*got)[0];
  EXPECT_EQ(t1.tag, "T1");
  EXPECT_EQ(t1.label, "一号温度");
  EXPECT_EQ(t1.unit, "℃");
  EXPECT_EQ(t1.lo, 0.0);
  EXPECT_EQ(t1.hi, std::nullopt);
  const auto& t9 = (*got)[1];
  EXPECT_EQ(t9.tag, "T9");
  EXPECT_EQ(t9.label, "T9");
  EXPECT_EQ(t9.unit, "");
  const auto& t2 = (*got)[2];
  EXPECT_EQ(t2.label, "T2");  // a blank description gives the name
  EXPECT_EQ(t2.lo, std::nullopt);
  EXPECT_EQ(t2.hi, 10.0);
}

TEST_F(HistoryStep, QueryFailsWholeOnTheFirstFailingTag) {
  std::filesystem::create_directories(history_dir_);
  std::ofstream(day_file()) << "";  // a day file without table
  auto got = async_.block_on(query_history(rt_, {"T1", "T2"}, kNow - 1000, kNow, 100));
  EXPECT_FALSE(got);
}

TEST_F(HistoryStep, CycleRecordsTheGroupsTagsAndSkipsWithoutGroups) {
  model::HistoryGroup g;
  g.id = "g";
  g.name = "g";
  g.min_interval_sec = 0;
  g.deadband = 0;
  g.tags = {"T1"};
  project_->edit([&](testing::FakeProject& p) {
    p.screens = {testing::one_point({.id = "p1", .value = model::PointValue(5.0), .tag = "T1"})};
    p.tags = {tag("T1", "", "", std::nullopt, std::nullopt)};
    p.history_error = "history.json 坏了";
  });
  // history.json never read: nothing is recorded.
  async_.block_on(collect_now(rt_));
  EXPECT_FALSE(std::filesystem::exists(day_file()));

  project_->edit([&](testing::FakeProject& p) {
    p.history_error.reset();
    p.history_groups = {g};
  });
  async_.block_on(collect_now(rt_));
  now_ms_ += 1000;
  async_.block_on(collect_now(rt_));
  EXPECT_EQ(count_rows(day_file(), "T1"), 2);
  // A group list that then fails to read keeps the last good one.
  project_->edit([](testing::FakeProject& p) { p.history_error = "history.json 坏了"; });
  now_ms_ += 1000;
  async_.block_on(collect_now(rt_));
  EXPECT_EQ(count_rows(day_file(), "T1"), 3);
}

TEST(HistoryStepWithoutStore, QueryFailsAndCyclesRecordNothing) {
  core::AsyncRuntime async{1, 1};
  testing::TempDataDir dir;
  auto rt = std::make_shared<Runtime>(dir.path(), std::make_shared<testing::FakeProject>());
  EXPECT_FALSE(async.block_on(query_history(rt, {"T1"}, 0, 1, 100)));
  async.block_on(record_history(rt, {}, {}, 0));
}

}  // namespace
}  // namespace vexa::collect::runtime
