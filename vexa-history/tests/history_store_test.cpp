/*
 * Checks what happens to the history folder as a whole: which files count as day files, what the
 * statistics add up, what a purge deletes, and how a folder that cannot be used is reported. Tests
 * plant files under chosen names, call the store, and then list the folder again to see what is
 * left. The last test covers the conversion from milliseconds to a local day and time, on which
 * file names and the retention limit depend.
 */
#include "vexa-history/src/history_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "vexa-history/src/history_time.hpp"
#include "vexa-history/tests/history_fixture.hpp"

namespace vexa::history {
namespace {

using testing::local_ms;

class DayFiles : public testing::HistoryDir {
 protected:
  // Reads the folder anew through the free function list_day_files, so it needs no open store, and
  // keeps the order that function returns.
  std::vector<std::string> listed() const {
    auto files = list_day_files(dir_);
    EXPECT_TRUE(files) << files.error().full();
    std::vector<std::string> days;
    for (const DayFile& f : *files) days.push_back(f.day);
    return days;
  }
};

TEST_F(DayFiles, MissingFolderIsEmpty) {
  auto store = open();
  // Removing the folder after opening shows that its absence is not an error: the list is empty,
  // the purge reports 0, and the statistics are all defaults except for the retention that was
  // passed in.
  std::filesystem::remove_all(dir_);
  EXPECT_TRUE(listed().empty());
  const auto stats = store->stats(90);
  ASSERT_TRUE(stats);
  HistoryStats empty;
  empty.retention_days = 90;
  EXPECT_EQ(*stats, empty);
  EXPECT_EQ(store->purge(1, local_ms(2025, 3, 7)).value(), 0u);
}

TEST_F(DayFiles, ListsOnlyDayFileNamesInDateOrder) {
  // Only two names qualify. The others fail on an impossible date (month 13, 29 February in 2025),
  // no date at all, a different extension or letter case, or the extra -wal suffix. The later
  // valid day is planted first, so the listing has to sort.
  for (const char* name : {"hist-2025-03-07.sqlite", "hist-2025-13-01.sqlite", "hist-latest.sqlite",
                           "hist-2025-03-07.db", "HIST-2025-03-07.sqlite", "hist-2025-03-07.sqlite-wal",
                           "hist-2024-12-31.sqlite", "hist-.sqlite", "hist-2025-02-29.sqlite"}) {
    plant(name);
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"2024-12-31", "2025-03-07"}));
}

TEST_F(DayFiles, FolderThatIsAFileCannotOpenOrList) {
  // The parent must exist before the stream can create a plain file where the folder should be.
  // Only the start of each message is compared.
  std::filesystem::create_directories(root_);
  std::ofstream(dir_) << "x";
  auto store = open_history_store(dir_);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().message().starts_with("创建历史库目录失败：")) << store.error().message();
  EXPECT_FALSE(store.error().causes().empty());
  auto files = list_day_files(dir_);
  ASSERT_FALSE(files);
  EXPECT_TRUE(files.error().message().starts_with("读取历史目录失败：")) << files.error().message();
}

TEST_F(DayFiles, StatsCountCompanionFilesAndRowsAndPurgeDeletesThem) {
  auto store = open();
  // Three rows go into the first day; the second has an empty main file with companions of 7 and
  // 11 bytes, which count towards the total size but not as day files.
  put("2025-03-05", {{"A", 1, 1.0, "good"}, {"A", 2, 2.0, "good"}, {"B", 3, std::nullopt, "bad"}});
  plant("hist-2025-03-06.sqlite");  // empty: no table, no rows
  plant("hist-2025-03-06.sqlite-wal", 7);
  plant("hist-2025-03-06.sqlite-shm", 11);
  const auto first_size = std::filesystem::file_size(file("2025-03-05"));
  const auto stats = store->stats(30);
  ASSERT_TRUE(stats) << stats.error().full();
  EXPECT_EQ(stats->day_files, 2u);
  EXPECT_EQ(stats->total_bytes, first_size + 7 + 11);
  EXPECT_EQ(stats->total_rows, 3u);
  EXPECT_EQ(stats->earliest_day, "2025-03-05");
  EXPECT_EQ(stats->latest_day, "2025-03-06");
  EXPECT_EQ(stats->retention_days, 30u);

  // Seen from 8 March, one day of retention keeps files from 7 March on, so both days go. The
  // result counts 2 days, and the empty folder shows that the -wal and -shm files went with them.
  EXPECT_EQ(store->purge(1, local_ms(2025, 3, 8)).value(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// The kept days must be given in date order, since they are compared directly with listed().
struct RetentionCase {
  std::uint32_t retention;
  std::vector<std::string> planted;
  std::vector<std::string> kept;
};

TEST_F(DayFiles, PurgeKeepsTodayAndTheRetentionDaysBefore) {
  // The oldest day kept is today minus the retention, itself included: 30 days before 2025-03-07
  // is 2025-02-05. A retention of 0 acts as 1, and 10000 is cut to 3650.
  const std::vector<RetentionCase> cases = {
      {30, {"2025-02-03", "2025-02-04", "2025-02-05", "2025-03-07"}, {"2025-02-05", "2025-03-07"}},
      {1, {"2025-03-04", "2025-03-05", "2025-03-06"}, {"2025-03-06"}},
      {0, {"2025-03-05", "2025-03-06"}, {"2025-03-06"}},
      // 3650 days before 2025-03-07 is 2015-03-10.
      {10000, {"2015-03-09", "2015-03-10"}, {"2015-03-10"}},
  };
  for (const RetentionCase& c : cases) {
    SCOPED_TRACE(c.retention);
    // The store is local to the loop body, so the previous one is already gone here. Deleting a
    // folder that does not exist is no error, which covers the first round.
    std::filesystem::remove_all(dir_);
    auto store = open();
    for (const std::string& day : c.planted) plant("hist-" + day + ".sqlite");
    const auto removed = store->purge(c.retention, local_ms(2025, 3, 7, 12));
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, c.planted.size() - c.kept.size());
    EXPECT_EQ(listed(), c.kept);
  }
}

TEST_F(DayFiles, FailedDeletionIsNotCounted) {
  auto store = open();
  // A folder under a day file's name with something in it cannot be removed.
  std::filesystem::create_directories(file("2025-01-01"));
  std::ofstream(file("2025-01-01") / "inside") << "x";
  // The deletion that fails must not stop the purge from removing this file, so the count is 1.
  // The folder is still listed afterwards because listing goes by name.
  plant("hist-2025-01-02.sqlite");
  EXPECT_EQ(store->purge(1, local_ms(2025, 3, 7)).value(), 1u);
  EXPECT_EQ(listed(), (std::vector<std::string>{"2025-01-01"}));
}

TEST_F(DayFiles, LocalDayAndTimeFollowTheZone) {
  // 23:30 UTC is 07:30 of the next day at UTC+8.
  const std::int64_t late_utc = (local_ms(2025, 3, 7, 8) - 30 * 60 * 1000);
  EXPECT_EQ(local_day(late_utc).to_string(), "2025-03-07");
  EXPECT_EQ(format_local_time(late_utc), "2025-03-07 07:30:00");
  EXPECT_EQ(local_day(local_ms(2025, 3, 7, 7, 59, 59)).to_string(), "2025-03-07");
  EXPECT_EQ(local_day(local_ms(2025, 3, 7, 0, 0, 0) - 1).to_string(), "2025-03-06");
  // -1 ms is a second before the epoch, not the epoch itself.
  EXPECT_EQ(format_local_time(-1), "1970-01-01 07:59:59");
  // A time beyond the calendar range is printed as the bare number of milliseconds, while
  // local_day clamps it to the nearest limit.
  EXPECT_EQ(format_local_time(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(local_day(std::numeric_limits<std::int64_t>::min()), local_day(kMinCalendarMs));
  EXPECT_EQ(local_day(std::numeric_limits<std::int64_t>::max()), local_day(kMaxCalendarMs));
}

}  // namespace
}  // namespace vexa::history
