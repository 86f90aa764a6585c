// The plug-in log: the line format, the cut of long messages, rotation
// strictly over the limit (also with writers racing), the bounded memory
// sink, the file sink's lane keeping the order of lines, and its bounded
// queue when the file falls behind (lines dropped and counted, or the
// writer held).

#include "vexa-plugins/src/log_sink.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/src/plugin_log.hpp"
#include "vexa-plugins/tests/pool_hold.hpp"

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

class LogSinkTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    paths_ = store::plugin_paths(dir_ / "data");
  }
  fs::path log() const { return store::log_path(paths_, "demo"); }
  fs::path previous() const { return log().string() + ".1"; }
  // A log of `size` bytes of "a" (the folder made first).
  void fill(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'a');
  }
  // The lines of the current log without their time stamps.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(20));
    return out;
  }

  // Waits until the current log holds `count` lines.
  bool wait_for_lines(std::size_t count) const {
    for (int i = 0; i < 1000; ++i) {
      if (messages().size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  store::PluginPaths paths_;
};

// Line `i` of a flood: 1000 bytes.
std::string flood_line(std::size_t i) {
  std::string line = "flood line " + std::to_string(i) + " ";
  line.resize(1000, 'x');
  return line;
}

TEST_F(LogSinkTest, OneCallWritesOneStampedLine) {
  ASSERT_FALSE(fs::exists(paths_.logs));
  append_log(paths_, "demo", "第一行\r\n第二行\n");
  append_log(paths_, "demo", repeat("字", 5000));
  const std::string text = read(log());
  const std::regex stamped(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) ([^\n]*)\n)");
  std::vector<std::string> found;
  for (std::sregex_iterator i(text.begin(), text.end(), stamped), end; i != end; ++i) found.push_back((*i)[2]);
  ASSERT_EQ(found.size(), 2u) << text;
  EXPECT_EQ(found[0], "第一行  第二行 ");
  EXPECT_EQ(found[1], repeat("字", 4000));
}

TEST_F(LogSinkTest, ALogIsRotatedOnlyWhenOverTheLimit) {
  const struct {
    std::size_t size;
    bool rotated;
  } cases[] = {{kLogRotateBytes, false}, {kLogRotateBytes + 1, true}};
  for (const auto& c : cases) {
    fill(log(), c.size);
    fill(previous(), 10);  // an older previous log is replaced
    append_log(paths_, "demo", "next");
    EXPECT_EQ(fs::file_size(previous()), c.rotated ? c.size : 10u) << c.size;
    if (c.rotated) {
      EXPECT_EQ(messages(), std::vector<std::string>{"next"});
    } else {
      EXPECT_GT(fs::file_size(log()), c.size);
    }
  }
}

TEST_F(LogSinkTest, RacingWritersRotateOnce) {
  constexpr int kRounds = 20;
  constexpr int kWriters = 8;
  for (int round = 0; round < kRounds; ++round) {
    fill(log(), kLogRotateBytes + 1);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) writers.emplace_back([this] { append_log(paths_, "demo", "line"); });
    for (auto& t : writers) t.join();
    // A second rotation would have moved the fresh log over the full one.
    ASSERT_EQ(fs::file_size(previous()), kLogRotateBytes + 1) << "round " << round;
    ASSERT_EQ(messages().size(), static_cast<std::size_t>(kWriters));
  }
}

TEST_F(LogSinkTest, AMemorySinkKeepsTheFirstLinesCut) {
  const LogSink sink = LogSink::memory();
  const LogSink copy = sink;  // copies share the lines
  copy.log(repeat("长", 2500));
  for (int i = 2; i <= 401; ++i) sink.log("line " + std::to_string(i));
  const std::vector<std::string> lines = sink.lines();
  ASSERT_EQ(lines.size(), kMemoryLogLines);
  EXPECT_EQ(lines.front(), repeat("长", 2000));
  EXPECT_EQ(lines.back(), "line 400");
  EXPECT_FALSE(fs::exists(paths_.logs));
}

TEST_F(LogSinkTest, AFileSinkWritesOnItsLaneInOrder) {
  core::AsyncRuntime runtime(1, 4);
  const LogSink sink = log_sink_for(paths_, "demo", runtime.blocking());
  EXPECT_TRUE(sink.lines().empty());
  runtime.block_on([&]() -> asio::awaitable<void> {
    sink.log("one");
    std::vector<std::string> batch{"two", "three"};
    co_await sink.log_lines(std::move(batch));
    sink.log("four");
  }());
  std::vector<std::string> seen;
  for (int i = 0; i < 500 && seen.size() < 4; ++i) {
    std::this_thread::sleep_for(10ms);
    seen = store::tail_log(paths_, "demo", 10);
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(messages(), (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST_F(LogSinkTest, AFileThatFallsBehindDropsLinesAndCountsThem) {
  constexpr std::size_t kFlood = 5000;
  constexpr std::size_t kQueued = kLogQueueBytes / 1000;  // the lines of 1000 bytes a full queue holds
  core::AsyncRuntime runtime(1, 1);
  const LogSink sink = log_sink_for(paths_, "demo", runtime.blocking());
  testing::PoolHold stalled(runtime.blocking(), 1);
  for (std::size_t i = 0; i < kFlood; ++i) sink.log(flood_line(i));
  stalled.release();

  ASSERT_TRUE(wait_for_lines(kQueued + 1));
  sink.log("after");
  ASSERT_TRUE(wait_for_lines(kQueued + 2));
  const std::vector<std::string> lines = messages();
  ASSERT_EQ(lines.size(), kQueued + 2) << "nothing past the queue's bound is kept";
  for (std::size_t i = 0; i < kQueued; ++i) ASSERT_EQ(lines[i], flood_line(i)) << i;
  EXPECT_EQ(lines[kQueued], fmt::format("[本体] 已略去 {} 行", kFlood - kQueued));
  EXPECT_EQ(lines.back(), "after") << "a queue that has drained takes lines again";
}

TEST_F(LogSinkTest, APacedWriterWaitsForTheFileAndLosesNothing) {
  constexpr std::size_t kFlood = 1500;  // more than the queue holds, less than a log before rotation
  static_assert(kFlood * 1000 > kLogQueueBytes && kFlood * 1100 < kLogRotateBytes);
  core::AsyncRuntime runtime(1, 1);
  const LogSink sink = log_sink_for(paths_, "demo", runtime.blocking());
  testing::PoolHold stalled(runtime.blocking(), 1);
  std::thread release([&stalled] {
    std::this_thread::sleep_for(100ms);
    stalled.release();
  });
  runtime.block_on([&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < kFlood; ++i) co_await sink.log_paced(flood_line(i));
  }());
  release.join();

  ASSERT_TRUE(wait_for_lines(kFlood));
  const std::vector<std::string> lines = messages();
  ASSERT_EQ(lines.size(), kFlood);
  for (std::size_t i = 0; i < kFlood; ++i) ASSERT_EQ(lines[i], flood_line(i)) << i;
}

}  // namespace
}  // namespace vexa::plugins::host
