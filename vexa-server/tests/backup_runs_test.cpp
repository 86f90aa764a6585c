/*
 * Checks when a scheduled backup is due, what a run leaves behind, and how the scheduler's waits
 * follow each other. The due rules are tried as a plain table, with the time passed in. The run
 * tests start real backups on a small runtime and read the outcome back from the settings file,
 * the snapshot folder and the log. The scheduler test replaces the clock, so that minutes of
 * waiting pass in milliseconds while the backups themselves stay real.
 */
#include "vexa-server/src/backup/runs.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/backup_test_support.hpp"

namespace vexa::server::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using project::testing::write_file;
using server::testing::local_time;

// The message is fixed and the file left empty, because the cases vary only the time, the outcome,
// the attempts and the day of the last scheduled success.
LastRun last(std::string at, bool ok, std::uint32_t attempts, std::optional<std::string> auto_ok = std::nullopt) {
  return LastRun{std::move(at), ok, "m", std::nullopt, attempts, std::move(auto_ok)};
}

TEST(BackupShouldRunTest, FollowsTheDailyRules) {
  const server::testing::BackupTestEnv env;
  struct Case {
    const char* what;
    std::string time = "00:00";
    bool enabled = true;
    std::optional<LastRun> last;
    core::SystemTime now;
    bool want;
  };
  // The offsets in the table count on local time being two hours ahead of UTC on this day: 07:30Z
  // is 09:30 local, exactly thirty minutes before this moment.
  const auto at10 = local_time(2026, 6, 1, 10, 0);
  // A failure blocks the next run for thirty minutes, and three attempts block it for the rest of
  // the day, but a later success lifts both. Fractions of a second do not count: 09:30:00.500 is
  // 29 minutes 59.5 seconds back and still passes as thirty minutes. A last time that cannot be
  // read blocks nothing, while one in the future does. A configured time that is not HH:MM is
  // never due, whereas " 9:5 " is trimmed and read as 09:05.
  const Case cases[] = {
      {"a fresh server", "00:00", true, std::nullopt, at10, true},
      {"before the time", "10:01", true, std::nullopt, at10, false},
      {"at the time, one-digit hour", " 9:5 ", true, std::nullopt, at10, true},
      {"after a scheduled success today", "00:00", true, last("2026-06-01T02:00:00+02:00", true, 1, "2026-06-01"), at10,
       false},
      {"a success yesterday", "00:00", true, last("2026-05-31T02:00:00+02:00", true, 1, "2026-05-31"), at10, true},
      {"a failure 29 minutes ago", "00:00", true, last("2026-06-01T09:31:00+02:00", false, 1), at10, false},
      {"a failure 30 minutes ago", "00:00", true, last("2026-06-01T09:30:00.500+02:00", false, 1), at10, true},
      {"a failure 30 minutes ago, written in UTC", "00:00", true, last("2026-06-01 07:30:00Z", false, 1), at10, true},
      {"three failures today", "00:00", true, last("2026-06-01T08:00:00+02:00", false, 3), at10, false},
      {"a manual success after three failures", "00:00", true, last("2026-06-01T09:59:00+02:00", true, 3), at10, true},
      {"a manual failure 10 minutes ago", "00:00", true, last("2026-06-01T09:50:00+02:00", false, 0), at10, false},
      {"an at in the future", "00:00", true, last("2026-06-01T11:00:00+02:00", false, 1), at10, false},
      {"an at that does not parse", "00:00", true, last("2026-06-01 garbage", false, 1), at10, true},
      {"an at shorter than a date", "00:00", true, last("2026", false, 1), at10, true},
      {"24:00", "24:00", true, std::nullopt, at10, false},
      {"abc", "abc", true, std::nullopt, at10, false},
      {"02:00:00", "02:00:00", true, std::nullopt, at10, false},
      {"off", "00:00", false, std::nullopt, at10, false},
  };
  for (const Case& c : cases) {
    BackupSettings s;
    s.time = c.time;
    s.enabled = c.enabled;
    s.last = c.last;
    EXPECT_EQ(should_run(s, c.now), c.want) << c.what;
  }
}

// A monotonic clock that jumps to every wake-up asked for, noting them, and
// a wall clock that stays put.
class JumpingClock final : public SchedulerClock {
 public:
  explicit JumpingClock(core::SystemTime now) : now_(now) {}
  core::SystemTime now() const override { return now_; }
  Steady::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  // The inner block releases the mutex before the co_await. A coroutine may resume on another
  // thread, and a std::mutex must be unlocked by the thread that locked it; the test thread also
  // needs it to read wakes().
  asio::awaitable<void> sleep_until(Steady::time_point when) const override {
    {
      std::lock_guard lock(mutex_);
      wakes_.push_back(when - start_);
      // A wake-up already in the past is noted but does not turn the clock back, so steady_now()
      // never decreases.
      if (when > steady_) steady_ = when;
    }
    // This short real wait lets the scheduler suspend between ticks instead of spinning through
    // them.
    co_await SchedulerClock::sleep_until(Steady::now() + 2ms);
  }
  std::vector<Steady::duration> wakes() const {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

 private:
  core::SystemTime now_;
  mutable std::mutex mutex_;
  // Must stay declared before steady_, which is initialised from it. The wakes are stored relative
  // to it, so its own value does not show in the results.
  const Steady::time_point start_ = Steady::time_point() + 1000h;
  mutable Steady::time_point steady_ = start_;
  mutable std::vector<Steady::duration> wakes_;
};

class BackupRunTest : public project::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    write_file(project() / "tags.json", "[]\n");
    state_.data_dir = dir_;
    state_.blocking = runtime_.blocking();
    state_.backup_lock = std::make_shared<core::AsyncMutex>(runtime_.executor());
  }
  core::Result<SnapshotResult> run(BackupKind kind) { return runtime_.block_on(run_backup(state_, kind)); }
  fs::path settings_file() const { return dir_ / "backup.json"; }
  std::size_t snapshot_count() const { return list_snapshots(dir_ / "backups").size(); }

  // Members are destroyed in reverse order, so state_ gives up its lock and its blocking handle
  // while runtime_ still exists.
  server::testing::BackupTestEnv env_;
  core::AsyncRuntime runtime_{1, 2};
  net::AppState state_;
};

TEST_F(BackupRunTest, RunsRecordTheirOutcomeInTheSettings) {
  write_file(settings_file(), R"({"keep": 5, "dir": null})");
  auto first = run(BackupKind::kAuto);
  ASSERT_TRUE(first.has_value()) << first.error().full();
  BackupSettings s = load_settings(dir_);
  EXPECT_EQ(s.keep, 5u) << "the other settings stay as they were";
  ASSERT_TRUE(s.last);
  EXPECT_TRUE(s.last->ok);
  EXPECT_EQ(s.last->message, "定时备份成功");
  EXPECT_EQ(s.last->file, first->file);
  EXPECT_EQ(s.last->attempts, 1u);
  const std::string today = core::format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
  EXPECT_EQ(s.last->last_auto_ok_date, today);
  EXPECT_TRUE(s.last->at.starts_with(today));

  // The project has not changed since the first run, so this one counts as a success without a new
  // file: the file is cleared, the attempts go from 1 to 2 and the folder still holds one
  // snapshot.
  auto again = run(BackupKind::kAuto);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->unchanged);
  s = load_settings(dir_);
  EXPECT_EQ(s.last->message, "工程没有变化，沿用上一份备份");
  EXPECT_FALSE(s.last->file);
  EXPECT_EQ(s.last->attempts, 2u);
  EXPECT_EQ(snapshot_count(), 1u);

  // A manual run writes a snapshot even of an unchanged project. It replaces the message but
  // leaves the attempts and the day of the last scheduled success, which the schedule depends on.
  auto manual = run(BackupKind::kManual);
  ASSERT_TRUE(manual.has_value());
  EXPECT_TRUE(manual->file);
  s = load_settings(dir_);
  EXPECT_EQ(s.last->message, "手动备份成功");
  EXPECT_EQ(s.last->attempts, 2u) << "a manual run adds no attempt";
  EXPECT_EQ(s.last->last_auto_ok_date, today);
  EXPECT_EQ(snapshot_count(), 2u);
  const std::vector<std::string> infos = env_.log().infos();
  EXPECT_NE(std::ranges::find(infos, "定时备份：工程没有变化，沿用上一份"), infos.end());
  EXPECT_NE(std::ranges::find(infos, "手动备份完成：" + *manual->file), infos.end());
}

TEST_F(BackupRunTest, AFailedRunIsRecordedAndLogged) {
  // A regular file stands where a parent folder is needed, so creating the backup folder fails
  // whatever rights the test runs with.
  write_file(dir_ / "blocker", "x");
  write_file(settings_file(), R"({"dir": ")" + (dir_ / "blocker" / "sub").string() + R"("})");
  auto failed = run(BackupKind::kAuto);
  ASSERT_FALSE(failed.has_value());
  const BackupSettings s = load_settings(dir_);
  ASSERT_TRUE(s.last);
  EXPECT_FALSE(s.last->ok);
  EXPECT_EQ(s.last->message, "定时备份失败：" + failed.error().full());
  EXPECT_FALSE(s.last->file);
  EXPECT_EQ(s.last->attempts, 1u);
  // Without a success date the day still counts as not backed up, so the schedule may try again.
  EXPECT_FALSE(s.last->last_auto_ok_date);
  const std::vector<std::string> warnings = env_.log().warnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back(), "定时备份失败：" + failed.error().full());
}

// No last run is recorded for this kind, so it can neither use up an attempt nor pass for the
// day's scheduled backup.
TEST_F(BackupRunTest, APreUpdateRunLeavesTheSettingsAlone) {
  auto made = run(BackupKind::kPreupdate);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(made->file->ends_with("-preupdate.vexa.zip"));
  EXPECT_FALSE(fs::exists(settings_file()));
  const std::vector<std::string> infos = env_.log().infos();
  EXPECT_NE(std::ranges::find(infos, "升级前备份完成：" + *made->file), infos.end());
}

TEST_F(BackupRunTest, AManualRunWaitsForTheRunningBackup) {
  // A run in progress holds the lock; the manual run starts only after it.
  auto held = runtime_.block_on(state_.backup_lock->lock());
  // Spawned rather than run through block_on, which would block this thread before it could
  // release the lock.
  std::future<core::Result<SnapshotResult>> manual =
      asio::co_spawn(runtime_.executor(), run_backup(state_, BackupKind::kManual), asio::use_future);
  // The timeout is the expected result here; a run that ignored the lock would show as a finished
  // future or as a snapshot on disk.
  EXPECT_EQ(manual.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(snapshot_count(), 0u);
  held.release();
  ASSERT_EQ(manual.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(manual.get().has_value());
  EXPECT_EQ(snapshot_count(), 1u);
}

TEST_F(BackupRunTest, AFreshServerIsBackedUpTwentySecondsAfterTheStart) {
  auto clock = std::make_shared<JumpingClock>(std::chrono::system_clock::now());
  SchedulerHandle scheduler = spawn_scheduler(state_, runtime_.executor(), clock);
  // Measured on the real clock, since the fake one leaps ahead. Both polling loops share this
  // limit, so a stuck scheduler fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!load_settings(dir_).last && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  const BackupSettings s = load_settings(dir_);
  ASSERT_TRUE(s.last) << "no scheduled run";
  EXPECT_TRUE(s.last->ok);
  EXPECT_EQ(s.last->attempts, 1u);
  EXPECT_EQ(snapshot_count(), 1u);
  // The first wait is the start delay; the ticks follow it a minute apart.
  // Four waits: the tick at 80 s has run after the successful one.
  while (clock->wakes().size() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  scheduler.abort();
  const std::vector<SchedulerClock::Steady::duration> wakes = clock->wakes();
  // Guards the three index reads below. The waits end at 20 s, 20 s and 20 + 60 = 80 s, counted
  // from the clock's start.
  ASSERT_GE(wakes.size(), 3u);
  EXPECT_EQ(wakes[0], 20s);
  EXPECT_EQ(wakes[1], 20s) << "the first tick comes at once";
  EXPECT_EQ(wakes[2], 80s);
  // A success today: the ticks after it make no second run.
  EXPECT_EQ(load_settings(dir_).last->attempts, 1u);
  EXPECT_EQ(snapshot_count(), 1u);
}

}  // namespace
}  // namespace vexa::server::backup
