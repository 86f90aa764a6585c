/*
 * Runs swap_and_restart on small text files in place of programs and checks the folder, the record
 * in last.json and the restart command after success and after a failure at each step. SwapTest
 * lays out a program folder and a staging folder, and RecordedStarts stands in for the process
 * start, so no service is touched. The last test lets a child process die in the middle of a swap
 * and then repairs the folder and swaps again.
 */
#include "vexa-server/src/update/swap.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "vexa-core/src/time_format.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::server::update {
namespace {

namespace fs = std::filesystem;

// Records the detached starts; fails them with `failure` when set.
struct RecordedStarts {
  std::vector<std::vector<std::string>> calls;  // program, then its arguments
  std::optional<core::Error> failure;
  // The returned function holds a pointer to this object, which must therefore outlive it. A call
  // is recorded before the failure is returned, so a refused start shows up in `calls` too.
  DetachedStart start() {
    return [this](const fs::path& program, const std::vector<std::string>& args) -> core::Result<void> {
      std::vector<std::string> call{program.string()};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(std::move(call));
      if (failure) return core::fail(*failure);
      return {};
    };
  }
};

class SwapTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    program_dir_ = dir_ / "bin";
    exe_ = program_dir_ / "orvanta";
    updates_ = dir_ / "updates";
    staging_ = updates_ / "staging";
    new_exe_ = staging_ / "orvanta";
    fs::create_directories(program_dir_);
    fs::create_directories(staging_ / "lib");
    fs::create_directories(updates_);
    std::ofstream(exe_) << "old program";
    std::ofstream(new_exe_) << "new program";
    fs::permissions(new_exe_, static_cast<fs::perms>(0755), fs::perm_options::replace);
  }
  // Passes the fixed now_, so a test can compute the expected time stamp and the "at" text
  // exactly.
  core::Result<void> swap(RecordedStarts& starts) {
    return swap_and_restart(exe_, "Orvanta", new_exe_, "0.3.0", updates_, starts.start(), now_);
  }
  // The files of the program's folder, by name.
  std::vector<std::string> program_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(program_dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Set in SetUp(), once the test's folder is known.
  fs::path program_dir_, exe_, updates_, staging_, new_exe_;
  core::SystemTime now_ = std::chrono::system_clock::now();
};

// The last extension is replaced, not extended: "orvanta.exe" does not become
// "orvanta.exe.exe.old", and ".bin" disappears. A given stamp follows after a hyphen.
TEST(OldProgramName, TheExtensionBecomesExeOld) {
  EXPECT_EQ(old_program_name("/opt/orvanta"), fs::path("/opt/orvanta.exe.old"));
  EXPECT_EQ(old_program_name("/opt/orvanta.exe"), fs::path("/opt/orvanta.exe.old"));
  EXPECT_EQ(old_program_name("/opt/server.bin", "20261217153000"), fs::path("/opt/server.exe.old-20261217153000"));
}

TEST_F(SwapTest, TheProgramIsReplacedAndTheRestartStarted) {
  std::ofstream(staging_ / "NOTICE.txt") << "new notice";
  std::ofstream(staging_ / "orvanta.exe") << "windows program";
  std::ofstream(staging_ / "lib" / "inner.txt") << "in a folder";
  std::ofstream(program_dir_ / "NOTICE.txt") << "old notice";
  RecordedStarts starts;
  ASSERT_TRUE(swap(starts));
  EXPECT_EQ(read(exe_), "new program");
  EXPECT_EQ(read(program_dir_ / "orvanta.exe.old"), "old program");
  EXPECT_EQ(read(program_dir_ / "NOTICE.txt"), "new notice");
  // Neither orvanta.exe nor the lib folder of the staging folder arrives here: only the program
  // and the plain file beside it are placed.
  EXPECT_EQ(program_files(), (std::vector<std::string>{"NOTICE.txt", "orvanta", "orvanta.exe.old"}));
  EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  ASSERT_EQ(starts.calls.size(), 1u);
  EXPECT_EQ(starts.calls[0],
            (std::vector<std::string>{exe_.string(), "service", "restart", "--service-name", "Orvanta"}));
  // The record says "pending" because the swap cannot know whether the new program will start.
  EXPECT_EQ(read(updates_ / "last.json"), "{\n  \"from\": \"0.2.0\",\n  \"to\": \"0.3.0\",\n  \"at\": \"" +
                                              core::format_local(now_, "%Y-%m-%d %H:%M:%S") +
                                              "\",\n  \"result\": \"pending\"\n}");
}

TEST_F(SwapTest, AnEarlierOldProgramIsReplacedOrKeptWhenItCannotBeDeleted) {
  std::ofstream(program_dir_ / "orvanta.exe.old") << "older program";
  RecordedStarts starts;
  ASSERT_TRUE(swap(starts));
  EXPECT_EQ(read(program_dir_ / "orvanta.exe.old"), "old program");

  // A folder of that name (not empty) cannot be deleted as a file.
  fs::remove(program_dir_ / "orvanta.exe.old");
  // The inner folder matters: an empty folder could be removed just like a file, and the plain
  // name would be free again.
  fs::create_directories(program_dir_ / "orvanta.exe.old" / "held");
  // The first swap left "new program" here; the old text is restored so that the two can be told
  // apart. The staged program is still there, since a swap copies it.
  std::ofstream(exe_) << "old program";
  ASSERT_TRUE(swap(starts));
  const std::string stamped = "orvanta.exe.old-" + core::format_local(now_, "%Y%m%d%H%M%S");
  // Fourteen digits: four for the year and two each for month, day, hour, minute and second.
  EXPECT_TRUE(std::regex_match(stamped, std::regex(R"(orvanta\.exe\.old-\d{14})")));
  EXPECT_EQ(read(program_dir_ / stamped), "old program");
  EXPECT_TRUE(fs::is_directory(program_dir_ / "orvanta.exe.old" / "held"));
  EXPECT_EQ(read(exe_), "new program");
}

TEST_F(SwapTest, AFailedCopyPutsThePreviousProgramBack) {
  struct Case {
    std::string what;
    bool undeletable_old;
  };
  // Both names for the old program have to be undone: with the folder in the way, the program was
  // moved to a time-stamped name and must come back from there.
  for (const Case& c : {Case{"plain old name", false}, Case{"time-stamped name", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(program_dir_);
    fs::create_directories(program_dir_);
    std::ofstream(exe_) << "old program";
    if (c.undeletable_old) fs::create_directories(program_dir_ / "orvanta.exe.old" / "held");
    fs::remove(new_exe_);  // the copy's source is missing
    RecordedStarts starts;
    const auto swapped = swap(starts);
    ASSERT_FALSE(swapped);
    EXPECT_TRUE(swapped.error().full().starts_with("放入新程序失败，已还原：")) << swapped.error().full();
    // The reason stands in the message itself, after the colon, and not in a separate cause.
    EXPECT_TRUE(swapped.error().causes().empty());
    EXPECT_EQ(read(exe_), "old program");
    // One entry is the program alone, two are the program and the blocking folder. A leftover copy
    // or a stamped file would raise the count.
    EXPECT_EQ(program_files().size(), c.undeletable_old ? 2u : 1u);
    EXPECT_TRUE(starts.calls.empty());
    // The record is written before the program is replaced, and a failed copy does not take it
    // back.
    EXPECT_NE(read(updates_ / "last.json").find("\"pending\""), std::string::npos);
    std::ofstream(new_exe_) << "new program";
  }
}

TEST_F(SwapTest, FailuresOfTheRenameAndOfTheRestartCommand) {
  RecordedStarts refused;
  refused.failure = core::Error::from_errno(ENOENT);
  const auto not_started = swap(refused);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().full(),
            "发起服务重启失败；新程序已放好，手动重启服务即可生效: No such file or directory (os error 2)");
  // A refused restart undoes nothing: the new program stays in place and takes effect at the next
  // start by hand.
  EXPECT_EQ(read(exe_), "new program");
  EXPECT_EQ(read(program_dir_ / "orvanta.exe.old"), "old program");

  // Without a program there is nothing to rename, so the swap ends at that step and no restart is
  // asked for.
  fs::remove(exe_);
  RecordedStarts starts;
  const auto no_program = swap(starts);
  ASSERT_FALSE(no_program);
  EXPECT_TRUE(no_program.error().full().starts_with("旧程序改名失败，没升级: ")) << no_program.error().full();
  EXPECT_TRUE(starts.calls.empty());
}

// The process dies during the copy of the new program: the file-size limit
// ends it with SIGXFSZ at the first write past 1 MB of a 4 MB program, as a
// kill -9 would at that step. The next start then finds a whole program.
TEST_F(SwapTest, AProcessKilledDuringTheCopyLeavesAWholeProgram) {
  const std::string old_program(3 << 20, 'o');
  std::ofstream(exe_, std::ios::binary | std::ios::trunc) << old_program;
  std::ofstream(new_exe_, std::ios::binary | std::ios::trunc) << std::string(4 << 20, 'n');
  // The "fast" style forks without running the test binary again, so the child works in this
  // test's folder and the parent can examine what it left.
  GTEST_FLAG_SET(death_test_style, "fast");
  auto swap_within_one_megabyte = [this] {
    // Set in the child only; the parent can still write its 4 MB program below.
    const rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    RecordedStarts starts;
    (void)swap(starts);
    // Reached only when the swap returned. The exit code 0 then fails the expectation of a death
    // by SIGXFSZ.
    std::_Exit(0);
  };
  EXPECT_EXIT(swap_within_one_megabyte(), ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_EQ(fs::file_size(exe_), old_program.size());
  EXPECT_TRUE(read(exe_) == old_program) << "the program path holds another program";
  // The one file removed is the partial copy. The old program's second name stays, as the list
  // below shows.
  EXPECT_EQ(remove_interrupted_swaps(exe_), 1u);
  EXPECT_EQ(program_files(), (std::vector<std::string>{"orvanta", "orvanta.exe.old"}));

  // The same swap now succeeds without the limit, although an orvanta.exe.old is already there.
  RecordedStarts starts;
  ASSERT_TRUE(swap(starts));
  EXPECT_EQ(fs::file_size(exe_), 4u << 20);
  EXPECT_TRUE(read(program_dir_ / "orvanta.exe.old") == old_program);
}

}  // namespace
}  // namespace vexa::server::update
