/*
 * Checks how the name of a temporary file is taken apart and which temporaries a sweep of a folder
 * removes. The sweep's test fills a fresh folder with names of an ended, a living and its own
 * process, then sweeps it twice, flat first and recursive after. The second count therefore
 * depends on what the first sweep left.
 */
#include "vexa-core/src/stale_temporaries.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::core {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended.
long ended_pid() {
  const pid_t child = ::fork();
  // _exit ends the child without flushing stdio buffers or running exit handlers copied from the
  // test process. The waitpid below also reaps it: an unreaped child would still count as an
  // existing process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(TemporaryNameTest, ReadsTheTargetAndTheWriter) {
  const auto parsed = parse_temporary_name(".tags.json.4242.17.tmp");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->target, "tags.json");
  EXPECT_EQ(parsed->pid, 4242);
  for (const char* other : {"tags.json", ".tags.json.tmp", ".tags.json.4242.tmp", ".4242.17.tmp",
                            "tags.json.4242.17.tmp", ".tags.json.42x.17.tmp", ".tags.json.4242.1y.tmp"}) {
    EXPECT_FALSE(parse_temporary_name(other)) << other;
  }
}

using StaleTemporariesTest = testing::TempDirTest;

TEST_F(StaleTemporariesTest, OnlyTemporariesOfEndedProcessesGo) {
  // The parent is a process other than this one that is still running during the test.
  const long dead = ended_pid(), alive = ::getppid(), own = ::getpid();
  const auto temp = [](long pid) { return ".config.toml." + std::to_string(pid) + ".3.tmp"; };
  fs::create_directories(dir_ / "sub");
  fs::create_directories(dir_ / temp(dead + 1));  // a folder of that name stays
  const std::vector<std::string> files = {temp(dead),    temp(alive),        temp(own),
                                          "config.toml", ".config.toml.tmp", "sub/" + temp(dead)};
  for (const std::string& f : files) std::ofstream(dir_ / f) << "x";

  EXPECT_EQ(remove_stale_temporaries(dir_, false), 2u) << "the ended one and one of this process's id";
  EXPECT_FALSE(fs::exists(dir_ / temp(dead)));
  EXPECT_FALSE(fs::exists(dir_ / temp(own))) << "a file of this id comes from an earlier process";
  EXPECT_TRUE(fs::exists(dir_ / temp(alive)));
  EXPECT_TRUE(fs::exists(dir_ / "config.toml"));
  EXPECT_TRUE(fs::exists(dir_ / ".config.toml.tmp"));
  EXPECT_TRUE(fs::is_directory(dir_ / temp(dead + 1)));
  EXPECT_TRUE(fs::exists(dir_ / "sub" / temp(dead))) << "not recursive";
  // Only the file in sub is left to count; the living parent's file stays again.
  EXPECT_EQ(remove_stale_temporaries(dir_, true), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "sub" / temp(dead)));
  EXPECT_EQ(remove_stale_temporaries(dir_ / "missing", false), 0u);
}

}  // namespace
}  // namespace vexa::core
