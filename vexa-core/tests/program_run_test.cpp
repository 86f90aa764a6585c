// Running child programs: output bounds, exit codes, signals and the deadline
// that takes the child's whole process group with it.

#include "vexa-core/src/program_run.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::core {
namespace {

using namespace std::chrono_literals;

Result<ProgramOutput> sh(const std::string& script, std::optional<std::chrono::milliseconds> deadline = {},
                         std::size_t kept = kProgramOutputKept) {
  ProgramOptions options;
  options.deadline = deadline;
  options.output_kept = kept;
  return run_program("/bin/sh", {"-c", script}, options);
}

// True while a live (not yet reaped or zombie) process sits in group `pgid`.
bool group_alive(int pgid) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After "pid (comm) ": state ppid pgrp ...
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

TEST(ProgramRunTest, ExitCodesAndSignalsAreToldApart) {
  const struct {
    const char* script;
    std::optional<int> exit_code;
    int signal;
    int status;
  } cases[] = {
      {"exit 0", 0, 0, 0},
      {"exit 3", 3, 0, 3},
      {"kill -TERM $$", std::nullopt, SIGTERM, 128 + SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    const auto ran = sh(c.script);
    ASSERT_TRUE(ran) << c.script;
    EXPECT_EQ(ran->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(ran->signal, c.signal) << c.script;
    EXPECT_EQ(ran->status(), c.status) << c.script;
    EXPECT_FALSE(ran->timed_out);
  }
}

TEST(ProgramRunTest, BothStreamsAreCapturedAndStdinIsClosed) {
  const auto ran = sh("printf out; printf err >&2; cat; echo \"[$?]\"");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "out[0]\n");
  EXPECT_EQ(ran->err, "err");
}

TEST(ProgramRunTest, AChattyChildKeepsTheFirstBytesOfEachStream) {
  // 10 MiB on each stream; the child must still be able to finish.
  const auto ran = sh("head -c 10485760 /dev/zero | tr '\\0' a; head -c 10485760 /dev/zero | tr '\\0' b >&2; exit 4");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 4);
  EXPECT_EQ(ran->out, std::string(kProgramOutputKept, 'a'));
  EXPECT_EQ(ran->err, std::string(kProgramOutputKept, 'b'));
  const auto small = sh("printf 123456", std::nullopt, 4);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->out, "1234");
}

TEST(ProgramRunTest, TheDeadlineKillsTheWholeGroup) {
  const auto pid_file = std::filesystem::temp_directory_path() / ("vexa-run-" + std::to_string(::getpid()));
  const auto started = std::chrono::steady_clock::now();
  // A helper forked in the background holds the output pipe open too.
  const auto ran = sh("sleep 30 & echo $$ > '" + pid_file.string() + "'; sleep 30", 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->timed_out);
  EXPECT_FALSE(ran->exit_code.has_value());
  EXPECT_LT(took, 10s);
  std::ifstream in(pid_file);
  int pgid = 0;
  in >> pgid;
  std::filesystem::remove(pid_file);
  ASSERT_GT(pgid, 0);
  bool alive = true;
  for (int i = 0; i < 100 && alive; ++i) {
    alive = group_alive(pgid);
    if (alive) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(alive);
}

TEST(ProgramRunTest, AProgramThatCannotStartIsAnError) {
  EXPECT_FALSE(run_program("/nonexistent/program", {}));
}

class SearchPathTest : public vexa::testing::TempDirTest {
 protected:
  // A file `name` in folder `dir` (made when missing) with the mode `mode`.
  std::filesystem::path put(const std::string& dir, const std::string& name, std::filesystem::perms mode) {
    std::filesystem::create_directories(dir_ / dir);
    const std::filesystem::path p = dir_ / dir / name;
    std::ofstream(p) << "#!/bin/sh\n";
    std::filesystem::permissions(p, mode);
    return p;
  }
  std::string folder(const std::string& dir) const { return (dir_ / dir).string(); }
};

TEST_F(SearchPathTest, TheFirstFolderWithAnExecutableFileWins) {
  using std::filesystem::perms;
  put("plain", "tool", perms::owner_read | perms::owner_write);
  std::filesystem::create_directories(dir_ / "folder" / "tool");
  const auto second = put("second", "tool", perms::owner_all);
  const auto third = put("third", "tool", perms::owner_all);
  const std::string search = folder("missing") + "::" + folder("plain") + ":" + folder("folder") + ":" +
                             folder("second") + ":" + folder("third");
  EXPECT_EQ(find_on_search_path("tool", search), second);
  EXPECT_EQ(find_on_search_path("tool", folder("third") + ":" + folder("second")), third);
  EXPECT_EQ(find_on_search_path("other", search), std::nullopt);
  EXPECT_EQ(find_on_search_path("tool", ""), std::nullopt);

  // An empty entry is not the current folder.
  std::error_code ec;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_ / "third");
  EXPECT_EQ(find_on_search_path("tool", ":"), std::nullopt);
  std::filesystem::current_path(cwd, ec);

  vexa::testing::ScopedEnv path("PATH", search.c_str());
  EXPECT_EQ(find_on_path("tool"), second);
  vexa::testing::ScopedEnv unset("PATH", nullptr);
  EXPECT_EQ(find_on_path("tool"), std::nullopt);
}

}  // namespace
}  // namespace vexa::core
