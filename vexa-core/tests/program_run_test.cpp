// Running child programs: output bounds, exit codes, signals and the deadline
// that takes the child's whole process group with it; started programs with
// their pipes, working folder and environment, and the handle that waits,
// kills, and takes the child down when it is released or when the thread
// that started it ends.

#include "vexa-core/src/program_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "vexa-core/tests/process_state.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::core {
namespace {

using vexa::testing::all_processes;
using vexa::testing::group_alive;
using vexa::testing::ProcStat;

using namespace std::chrono_literals;

Result<ProgramOutput> sh(const std::string& script, std::optional<std::chrono::milliseconds> deadline = {},
                         std::size_t kept = kProgramOutputKept) {
  ProgramOptions options;
  options.deadline = deadline;
  options.output_kept = kept;
  return run_program("/bin/sh", {"-c", script}, options);
}

// The children of this process, zombies included.
std::set<int> own_children() {
  std::set<int> out;
  for (const ProcStat& p : all_processes()) {
    if (p.ppid == ::getpid()) out.insert(p.pid);
  }
  return out;
}

// The status a wait or try-wait gave; a failure of the call fails the test.
std::optional<ExitStatus> status_of(const Result<std::optional<ExitStatus>>& got) {
  EXPECT_TRUE(got) << (got ? "" : got.error().full());
  return got ? *got : std::nullopt;
}

// Waits up to five seconds for `pid` to leave /proc, which it does only once
// it has been reaped.
bool gone_within_seconds(int pid) {
  for (int i = 0; i < 250; ++i) {
    if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Waits up to five seconds for `pid` to end; an orphan that init has not
// reaped yet counts as ended.
bool gone_or_zombie_within_seconds(int pid) {
  for (int i = 0; i < 250; ++i) {
    if (vexa::testing::process_ended(pid)) return true;
    std::this_thread::sleep_for(20ms);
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

TEST(ProgramRunTest, AProgramThatCannotStartIsAnError) { EXPECT_FALSE(run_program("/nonexistent/program", {})); }

class StartProgramTest : public vexa::testing::TempDirTest {
 protected:
  // `script` under /bin/sh with all three streams piped.
  Result<StartedProgram> sh(const std::string& script, StartOptions options = {}) {
    return start_program(io_.get_executor(), "/bin/sh", {"-c", script}, options);
  }
  // Everything left on `pipe` until its end.
  static std::string read_all(asio::readable_pipe& pipe) {
    std::string out;
    boost::system::error_code ec;
    asio::read(pipe, asio::dynamic_buffer(out), ec);
    return out;
  }

  asio::io_context io_;
};

TEST_F(StartProgramTest, ThePipesCarryBothWaysAndStdinEndsWhenClosed) {
  auto started = sh("while read line; do echo \"got $line\"; echo \"err $line\" >&2; done; exit 3");
  ASSERT_TRUE(started) << started.error().full();
  ASSERT_TRUE(started->input && started->output && started->errors);
  asio::write(*started->input, asio::buffer(std::string("a\nb\n")));
  started->input.reset();  // the child sees the end of its input
  EXPECT_EQ(read_all(*started->output), "got a\ngot b\n");
  EXPECT_EQ(read_all(*started->errors), "err a\nerr b\n");
  const auto end = status_of(started->process.wait_for(10s));
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (ExitStatus{3, 0}));
  EXPECT_EQ(end->text(), "exit code: 3");
}

TEST_F(StartProgramTest, TheChildGetsItsFolderAndExactlyTheGivenEnvironment) {
  std::filesystem::create_directories(dir_ / "work");
  StartOptions options;
  options.working_dir = dir_ / "work";
  options.environment = std::vector<std::string>{"FIRST=1", "PATH=/usr/bin:/bin", "SECOND=two words"};
  options.input = StreamMode::kNull;
  options.errors = StreamMode::kNull;
  auto started = sh("pwd; echo \"$FIRST|$SECOND|${HOME-unset}\"", options);
  ASSERT_TRUE(started) << started.error().full();
  EXPECT_FALSE(started->input || started->errors);
  EXPECT_EQ(read_all(*started->output), std::filesystem::canonical(dir_ / "work").string() + "\n1|two words|unset\n");

  // A relative program path is taken from this process's folder, not the child's.
  std::filesystem::create_directories(dir_ / "prog");
  std::ofstream(dir_ / "prog" / "tool") << "#!/bin/sh\necho ran\n";
  std::filesystem::permissions(dir_ / "prog" / "tool", std::filesystem::perms::owner_all);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  auto relative = start_program(io_.get_executor(), "prog/tool", {}, options);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error().full();
  EXPECT_EQ(read_all(*relative->output), "ran\n");

  // A bare program name is looked up on the PATH the child gets.
  options.environment = std::vector<std::string>{"PATH=" + (dir_ / "work").string() + ":/bin"};
  EXPECT_TRUE(start_program(io_.get_executor(), "sh", {"-c", "exit 0"}, options));
  options.environment = std::vector<std::string>{"PATH=" + (dir_ / "work").string()};
  const auto missing = start_program(io_.get_executor(), "sh", {"-c", "exit 0"}, options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), Error::from_errno(ENOENT).message());
}

TEST_F(StartProgramTest, TheChildInheritsNoOtherFileAndDefaultSigpipe) {
  const int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(stray, 3);
  auto* const old = std::signal(SIGPIPE, SIG_IGN);
  StartOptions options;
  options.input = StreamMode::kNull;
  auto started =
      sh("test -e /proc/$$/fd/" + std::to_string(stray) + " && echo inherited; grep SigIgn /proc/self/status", options);
  std::signal(SIGPIPE, old);
  ::close(stray);
  ASSERT_TRUE(started) << started.error().full();
  const std::string out = read_all(*started->output);
  EXPECT_EQ(out.find("inherited"), std::string::npos) << out;
  const auto tab = out.find('\t');
  ASSERT_NE(tab, std::string::npos) << out;
  const unsigned long long ignored = std::stoull(out.substr(tab + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
}

TEST_F(StartProgramTest, AFailedStartIsTheSystemErrorAndLeavesNoChild) {
  const std::set<int> before = own_children();
  const struct {
    std::filesystem::path program;
    std::optional<std::filesystem::path> folder;
    int err;
  } cases[] = {
      {"/nonexistent/program", std::nullopt, ENOENT},
      {"no-such-program-anywhere", std::nullopt, ENOENT},
      {dir_, std::nullopt, EACCES},  // a folder
      {"/bin/sh", dir_ / "missing", ENOENT},
  };
  for (const auto& c : cases) {
    StartOptions options;
    options.working_dir = c.folder;
    const auto started = start_program(io_.get_executor(), c.program, {}, options);
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error().message(), Error::from_errno(c.err).message()) << c.program;
  }
  EXPECT_EQ(own_children(), before);
}

TEST_F(StartProgramTest, TryWaitWaitAndKill) {
  auto started = sh("sleep 30");
  ASSERT_TRUE(started);
  ChildProcess& child = started->process;
  EXPECT_EQ(status_of(child.try_wait()), std::nullopt);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(status_of(child.wait_for(300ms)), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
  child.kill();
  const auto end = status_of(child.wait_for(10s));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->text(), "signal: 9");
  EXPECT_EQ(status_of(child.try_wait()), end);  // repeated once reaped
  child.kill();                                 // nothing left to kill
}

TEST_F(StartProgramTest, ReleasingTheHandleKillsAndReapsTheChild) {
  int pid = 0;
  {
    auto started = sh("sleep 30");
    ASSERT_TRUE(started);
    pid = started->process.pid();
    EXPECT_EQ(::getpgid(pid), pid);  // the leader of its own group
  }
  EXPECT_TRUE(gone_within_seconds(pid));
}

TEST_F(StartProgramTest, WhatTheChildLeftInItsGroupEndsWhenItsEndIsSeenUnlessKept) {
  for (const bool keep : {false, true}) {
    StartOptions options;
    options.input = StreamMode::kNull;
    options.keep_group_after_exit = keep;
    // A server put in the background, and the script that started it gone.
    auto started = sh("sleep 30 </dev/null >/dev/null 2>&1 & echo $!", options);
    ASSERT_TRUE(started) << started.error().full();
    const int left = std::stoi(read_all(*started->output));
    const auto end = status_of(started->process.wait_for(10s));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->text(), "exit code: 0");
    if (keep) {
      // Killed it would be gone at once: the signal goes before the end is told.
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(vexa::testing::process_ended(left)) << "kept";
      ::kill(left, SIGKILL);
    } else {
      EXPECT_TRUE(gone_or_zombie_within_seconds(left)) << "not kept";
    }
  }
}

TEST_F(StartProgramTest, TheChildEndsWithTheThreadThatStartedIt) {
  std::optional<StartedProgram> kept;
  int pgid = 0;
  std::thread starter([&] {
    auto started = sh("sleep 30");
    if (!started) return;
    pgid = ::getpgid(started->process.pid());
    kept.emplace(std::move(*started));
  });
  starter.join();
  ASSERT_TRUE(kept);
  EXPECT_EQ(pgid, kept->process.pid());
  const auto end = status_of(kept->process.wait_for(10s));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->text(), "signal: 9");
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
