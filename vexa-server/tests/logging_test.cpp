/*
 * Checks the server's logging from filter text to files on disk. Filter strings are parsed and
 * asked whether a level and target get through, and format_line is compared with exact text. The
 * file tests run in a fresh directory with the local zone set to UTC+8, so that the UTC stamp in a
 * line and the local day in a file name can differ. Their clock is a lambda over a local variable,
 * so a test crosses midnight by changing that variable between two writes.
 */
#include "vexa-server/src/process/logging.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::server::process {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

// One question to a filter: whether an event of this level and target is written when the filter
// is parsed from text.
struct FilterCase {
  std::string text;
  Level level;
  std::string target;
  bool written;
};

TEST(LogFilterTest, DirectiveTable) {
  // A directive for a target also covers the targets below it: "debug,orvanta=off" silences
  // orvanta::runtime, while vexa_collect::zentra falls back to the bare "debug". A target without
  // a level lets even trace through, as "warning" does for warning::x.
  const std::vector<FilterCase> cases = {
      {"info", Level::kInfo, "orvanta", true},
      {"info", Level::kDebug, "orvanta", false},
      {"INFO", Level::kWarn, "orvanta::runtime", true},
      {" warn ", Level::kInfo, "orvanta", false},
      {" warn ", Level::kError, "orvanta", true},
      {"info,orvanta::runtime=debug", Level::kDebug, "orvanta::runtime", true},
      {"info,orvanta::runtime=debug", Level::kDebug, "orvanta::project", false},
      {"info,orvanta::runtime=debug", Level::kInfo, "orvanta::project", true},
      {"warning", Level::kError, "orvanta", false},  // a target name, not a level
      {"warning", Level::kTrace, "warning::x", true},
      {"orvanta::runtime=debug", Level::kError, "orvanta", false},  // targets alone silence the rest
      {"debug,orvanta=off", Level::kError, "orvanta::runtime", false},
      {"debug,orvanta=off", Level::kDebug, "vexa_collect::zentra", true},
      {"trace", Level::kTrace, "x", true},
      {"off", Level::kError, "x", false},
      {"error,,", Level::kError, "x", true},
      {"info,orvanta=loud", Level::kInfo, "orvanta", true},            // the bad directive is skipped
      {"orvanta=warn,orvanta=debug", Level::kDebug, "orvanta", true},  // later replaces earlier
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogFilter::parse(c.text).enabled(c.level, c.target), c.written)
        << "'" << c.text << "' " << c.target << " level " << static_cast<int>(c.level);
  }
}

TEST(LogFilterTest, BadDirectivesAreReported) {
  std::vector<std::string> bad;
  // The refused directives are collected in the order of the text, each as it was written; the
  // valid "info" is not among them.
  LogFilter::parse("info,orvanta=loud,=debug,a[b]", &bad);
  EXPECT_EQ(bad, (std::vector<std::string>{"orvanta=loud", "=debug", "a[b]"}));
}

using vexa::testing::ScopedEnv;

TEST(LogFilterTest, EnvironmentDecidesOnlyWhenItParses) {
  {
    // The environment's "error" beats the configured "debug", so a warning is not written.
    ScopedEnv env(kFilterEnv, "error");
    EXPECT_FALSE(select_filter("debug").enabled(Level::kWarn, "orvanta"));
  }
  {
    // One bad directive discards the whole environment value. Parsed alone, this text would still
    // give "info" and refuse the debug event; that debug gets through shows that the configured
    // filter was used.
    ScopedEnv env(kFilterEnv, "info,orvanta=nonsense");
    EXPECT_TRUE(select_filter("debug").enabled(Level::kDebug, "orvanta"));
  }
  {
    ScopedEnv env(kFilterEnv, nullptr);
    // A blank configured text is no filter that silences everything: info still passes, and debug
    // does not.
    EXPECT_TRUE(select_filter("   ").enabled(Level::kInfo, "orvanta"));
    EXPECT_FALSE(select_filter("").enabled(Level::kDebug, "orvanta"));
  }
}

TEST(LogFormatTest, LineLayout) {
  // 2026-12-17T01:02:03.456789Z
  const core::SystemTime t{std::chrono::microseconds(1797469323456789LL)};
  EXPECT_EQ(format_line(t, Level::kInfo, "orvanta::runtime", "采集启动"),
            "2026-12-17T01:02:03.456789Z  INFO orvanta::runtime: 采集启动\n");
  EXPECT_EQ(format_line(t, Level::kError, "orvanta", "x"), "2026-12-17T01:02:03.456789Z ERROR orvanta: x\n");
  // The stamp takes 27 characters, so the rest begins with the separating space. Levels are
  // right-aligned to five characters, which is why INFO above has two spaces before it and ERROR
  // one.
  EXPECT_EQ(format_line(t, Level::kDebug, "orvanta", "x").substr(27), " DEBUG orvanta: x\n");
}

class LogDirTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ::setenv("TZ", "CST-8", 1);  // UTC+8, no daylight saving; needs no zone database
    ::tzset();
  }
  // Needs the logs folder to exist already, as an ofstream does not create it. The "old" line lets
  // a later test see that a writer appends to a file instead of replacing it.
  void touch(const std::string& name) { std::ofstream(dir_ / "logs" / name) << "old\n"; }
};

// 2026-12-17 00:00:00 local (UTC+8) is 2026-12-16T16:00:00Z.
core::SystemTime local_midnight_dec17() { return core::SystemTime{std::chrono::seconds(1797436800)}; }

TEST_F(LogDirTest, SweepKeepsTodayAndTheRetainedDays) {
  fs::create_directories(dir_ / "logs");
  for (const char* n :
       {"vexa-2026-12-02.log", "vexa-2026-12-01.log", "vexa-2026-12-03.log", "vexa-2026-12-17.log", "other.log",
        "vexa-2020-01-01.txt", "vexa-notadate.log", "vexa-2020-01-01.log.bak", "vexa-2020-13-01.log"}) {
    touch(n);
  }
  // With 14 days kept, the 17th reaches back to the 3rd, so the files of the 1st and 2nd go. Names
  // that are not exactly vexa-, a real date and .log stay, however old they look; month 13 is no
  // date.
  sweep_old_logs(dir_ / "logs", core::CivilDate{2026, 12, 17}, 14);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "logs")) left.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other.log", "vexa-2020-01-01.log.bak", "vexa-2020-01-01.txt",
                                            "vexa-2020-13-01.log", "vexa-2026-12-03.log", "vexa-2026-12-17.log",
                                            "vexa-notadate.log"}));
}

TEST_F(LogDirTest, HugeRetentionKeepsEverythingWithoutOverflow) {
  fs::create_directories(dir_ / "logs");
  touch("vexa-0001-01-01.log");
  // The largest 32-bit count reaches back more than eleven million years, far before year 1, so a
  // cutoff computed in too narrow a type would wrap and delete this file.
  sweep_old_logs(dir_ / "logs", core::CivilDate{2026, 12, 17}, 4294967295u);
  EXPECT_TRUE(fs::exists(dir_ / "logs" / "vexa-0001-01-01.log"));
}

TEST_F(LogDirTest, MidnightRollOverOpensTheNewDayFileAndSweeps) {
  fs::create_directories(dir_ / "logs");
  touch("vexa-2026-12-01.log");  // outside the window of the 16th
  touch("vexa-2026-12-02.log");
  touch("vexa-2026-12-16.log");
  core::SystemTime now = local_midnight_dec17() - std::chrono::milliseconds(500);
  // The sink gets the data directory and writes below its logs folder, whereas DailyLogWriter in
  // later tests is given the logs folder itself. The clock captures now by reference, so the
  // change below reaches it.
  auto sink = make_daily_sink(dir_, "info", 14, false, [&] { return now; });

  sink->write(Level::kInfo, "orvanta", "before midnight");
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "vexa-2026-12-01.log")) << "first event sweeps";
  EXPECT_TRUE(fs::exists(dir_ / "logs" / "vexa-2026-12-02.log"));
  // From half a second before local midnight to half a second after it. The window now starts at
  // the 3rd, so the file of the 2nd, kept until here, falls out.
  now += std::chrono::seconds(1);
  sink->write(Level::kInfo, "orvanta", "after midnight");

  EXPECT_EQ(read(dir_ / "logs" / "vexa-2026-12-16.log"),
            "old\n2026-12-16T15:59:59.500000Z  INFO orvanta: before midnight\n");
  // The UTC stamp still says the 16th; the file is the local day's.
  EXPECT_EQ(read(dir_ / "logs" / "vexa-2026-12-17.log"), "2026-12-16T16:00:00.500000Z  INFO orvanta: after midnight\n");
  EXPECT_FALSE(fs::exists(dir_ / "logs" / "vexa-2026-12-02.log")) << "the new day sweeps again";
}

TEST_F(LogDirTest, RetentionZeroDeletesNothing) {
  fs::create_directories(dir_ / "logs");
  touch("vexa-1999-01-01.log");
  core::SystemTime now = local_midnight_dec17();
  // Zero turns the sweep off; it does not mean that only today's file is kept.
  auto sink = make_daily_sink(dir_, "info", 0, false, [&] { return now; });
  sink->write(Level::kInfo, "orvanta", "x");
  EXPECT_TRUE(fs::exists(dir_ / "logs" / "vexa-1999-01-01.log"));
}

TEST_F(LogDirTest, UncreatableFolderLosesTheEventQuietlyAndRetries) {
  std::ofstream(dir_ / "logs") << "a file where the folder should be";
  core::SystemTime now = local_midnight_dec17();
  DailyLogWriter writer(dir_ / "logs", 14, false, [&] { return now; });
  // The folder cannot be made while a file has its name, so this event is dropped without an
  // exception. It is not held back either: the file read at the end has only the second one.
  writer.write("lost\n");
  fs::remove(dir_ / "logs");
  writer.write("kept\n");
  EXPECT_EQ(read(dir_ / "logs" / "vexa-2026-12-17.log"), "kept\n");
}

TEST_F(LogDirTest, EventsFromManyThreadsNeverInterleave) {
  core::SystemTime now = local_midnight_dec17();
  DailyLogWriter writer(dir_ / "logs", 14, false, [&] { return now; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes 200 copies of its own letter, so a torn or mixed line shows by a wrong
      // length or by a second letter.
      const std::string line = std::string(200, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < 200; ++i) writer.write(line);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read(dir_ / "logs" / "vexa-2026-12-17.log"));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 200u);
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    ++count;
  }
  // 8 threads with 200 lines each; a lost line would show here only.
  EXPECT_EQ(count, 1600);
}

}  // namespace
}  // namespace vexa::server::process
