/*
 * Checks how the end of a plug-in's log is read back as lines: splitting, the line limit, repair
 * of bad bytes and the cap on bytes read. Each test writes the log file itself in a temporary
 * folder and then calls tail_log on it.
 */
#include "vexa-plugins/src/plugin_log.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class PluginLogTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    paths_ = plugin_paths(dir_);
    fs::create_directories(paths_.logs);
  }
  void write(const std::string& content) { std::ofstream(log_path(paths_, "demo"), std::ios::binary) << content; }
  PluginPaths paths_;
};

// A final line feed adds no empty line, and a carriage return is dropped only right before a line
// feed. A limit of 0 still gives the last line.
TEST_F(PluginLogTest, Lines) {
  const struct {
    std::string content;
    std::size_t lines;
    Lines expected;
  } cases[] = {
      {"a\r\nb\n", 10, {"a", "b"}},
      {"a\nb", 10, {"a", "b"}},
      {"", 10, {}},
      {"a\nb\n", 0, {"b"}},
      {"a\n\nb\r\n", 2, {"", "b"}},
      {"a\rb\r", 5, {"a\rb\r"}},
      {"x\xff\n", 1, {"x\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    write(c.content);
    EXPECT_EQ(tail_log(paths_, "demo", c.lines), c.expected) << c.content;
  }
  // A log that does not exist and a folder in its place both read as no lines.
  EXPECT_EQ(tail_log(paths_, "other", 5), Lines{});
  fs::create_directories(log_path(paths_, "folder"));
  EXPECT_EQ(tail_log(paths_, "folder", 5), Lines{});
}

TEST_F(PluginLogTest, OnlyTheLastBytesAreRead) {
  // 300 KiB whose first kept byte falls inside a character of three bytes.
  const std::size_t total = 300 * 1024;
  const std::size_t cut = total - kLogTailBytes;
  std::string log = std::string(cut - 1, 'a') + "日";  // the character covers bytes cut-1 .. cut+1
  log += "志\n";
  while (log.size() < total - 6) log += "line\n";
  // The loop overshoots by at most four bytes, so this trims the filler to leave exactly six for
  // "\nlast\n".
  log.resize(total - 6, 'x');
  log += "\nlast\n";
  ASSERT_EQ(log.size(), total);
  write(log);

  const Lines all = tail_log(paths_, "demo", 1'000'000);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "\xEF\xBF\xBD\xEF\xBF\xBD志");  // the two cut-off bytes of 日
  EXPECT_EQ(all.back(), "last");
  EXPECT_EQ(tail_log(paths_, "demo", 2), (Lines{std::string(all[all.size() - 2]), "last"}));
}

}  // namespace
}  // namespace vexa::plugins::store
