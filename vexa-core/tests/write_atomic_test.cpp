#include "vexa-core/src/write_atomic.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::core {
namespace {

namespace fs = std::filesystem;

class WriteAtomicTest : public vexa::testing::TempDirTest {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(WriteAtomicTest, ReplaceCreatesAndReplaces) {
  const fs::path target = dir_ / "tags.json";
  ASSERT_EQ(write_atomic(target, "first", true), true);
  EXPECT_EQ(read(target), "first");
  ASSERT_EQ(write_atomic(target, "", true), true);
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"tags.json"});
}

TEST_F(WriteAtomicTest, CreateOnlyLeavesAnExistingTargetUntouched) {
  const fs::path target = dir_ / "alarms.json";
  ASSERT_EQ(write_atomic(target, "generated", false), true);
  const auto mtime = fs::last_write_time(target);
  ASSERT_EQ(write_atomic(target, "other", false), false);
  EXPECT_EQ(read(target), "generated");
  EXPECT_EQ(fs::last_write_time(target), mtime);
  EXPECT_EQ(entries(), std::vector<std::string>{"alarms.json"});
}

TEST_F(WriteAtomicTest, MissingFolderIsNotCreated) {
  const fs::path target = dir_ / "missing" / "x.json";
  auto r = write_atomic(target, "x", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("创建临时文件失败：" + (dir_ / "missing").string() + "/.x.json.", 0), 0u)
      << r.error().message();
  EXPECT_FALSE(r.error().causes().empty());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A replaced file keeps its mode whatever the umask; a new file gets the mode
// asked for, less the umask; a temporary file left over from a crash with a
// wider mode does not pass that mode on to a secret.
TEST_F(WriteAtomicTest, ModesOfReplacedAndNewFiles) {
  const mode_t saved_umask = ::umask(022);
  struct Case {
    const char* name;
    std::optional<unsigned> existing;  // mode of the file replaced, if any
    unsigned new_file_mode;
    bool leftover_temp;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {"secret replaced", 0600, 0644, false, 0600},
      {"group-readable replaced", 0640, 0644, false, 0640},
      {"wider than the umask replaced", 0666, 0644, false, 0666},
      {"replaced, even when asked for a secret", 0644, kSecretFileMode, false, 0644},
      {"new secret", std::nullopt, kSecretFileMode, false, 0600},
      {"new file", std::nullopt, 0644, false, 0644},
      {"new file, umask applies", std::nullopt, 0666, false, 0644},
      {"new secret over a leftover temporary file", std::nullopt, kSecretFileMode, true, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / "receive.key";
    fs::remove(target);
    if (c.existing) {
      std::ofstream(target) << "old";
      fs::permissions(target, static_cast<fs::perms>(*c.existing));
    }
    if (c.leftover_temp) {
      const fs::path leftover = dir_ / (".receive.key." + std::to_string(::getpid()) + "." +
                                        std::to_string(next_save_counter() + 1) + ".tmp");
      std::ofstream(leftover) << "stale";
      fs::permissions(leftover, static_cast<fs::perms>(0666));
    }
    ASSERT_EQ(write_atomic(target, "secret", true, c.new_file_mode), true);
    EXPECT_EQ(mode_of(target), c.expected);
    EXPECT_EQ(read(target), "secret");
    EXPECT_EQ(entries(), std::vector<std::string>{"receive.key"});
  }
  ASSERT_EQ(write_atomic(dir_ / "new.key", "k", false, kSecretFileMode), true);
  EXPECT_EQ(mode_of(dir_ / "new.key"), 0600u) << "create-only takes the mode for new files too";
  ::umask(saved_umask);
}

TEST_F(WriteAtomicTest, CounterGivesEveryCallItsOwnName) {
  const std::uint64_t a = next_save_counter();
  const std::uint64_t b = next_save_counter();
  EXPECT_EQ(b, a + 1);
}

// Fails one chosen step, to show that no temporary file survives a failure.
class FailingOps : public AtomicFileOps {
 public:
  enum class Step { kWrite, kWriteZero, kSync, kRename, kLink };
  explicit FailingOps(Step step) : step_(step) {}
  long write(int fd, const char* data, std::size_t size) override {
    if (step_ == Step::kWrite) return -ENOSPC;
    if (step_ == Step::kWriteZero) return 0;
    // Deliver one byte at a time, with an interruption first, to exercise the loop.
    if (!interrupted_) {
      interrupted_ = true;
      return -EINTR;
    }
    return AtomicFileOps::write(fd, data, std::min<std::size_t>(size, 1));
  }
  int sync(int fd) override { return step_ == Step::kSync ? -EIO : AtomicFileOps::sync(fd); }
  int rename(const fs::path& a, const fs::path& b) override {
    return step_ == Step::kRename ? -EACCES : AtomicFileOps::rename(a, b);
  }
  int link(const fs::path& a, const fs::path& b) override {
    return step_ == Step::kLink ? -EPERM : AtomicFileOps::link(a, b);
  }

 private:
  Step step_;
  bool interrupted_ = false;
};

TEST_F(WriteAtomicTest, EveryFailedStepReportsItsMessageAndCleansUp) {
  struct Case {
    FailingOps::Step step;
    bool replace;
    std::string prefix;
    bool names_target;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {FailingOps::Step::kWrite, true, "写入临时文件失败：", false, "No space left on device (os error 28)"},
      {FailingOps::Step::kWriteZero, true, "写入临时文件失败：", false, "failed to write whole buffer"},
      {FailingOps::Step::kSync, true, "落盘失败：", false, "Input/output error (os error 5)"},
      {FailingOps::Step::kRename, true, "替换文件失败：", true, "Permission denied (os error 13)"},
      {FailingOps::Step::kLink, false, "写入文件失败：", true, "Operation not permitted (os error 1)"},
  };
  const fs::path target = dir_ / "oee.json";
  for (const auto& c : cases) {
    std::ofstream(target) << "old";
    if (!c.replace) fs::remove(target);
    FailingOps ops(c.step);
    auto r = write_atomic(target, "new content", c.replace, ops);
    ASSERT_FALSE(r) << c.prefix;
    const std::string& msg = r.error().message();
    EXPECT_EQ(msg.rfind(c.prefix, 0), 0u) << msg;
    if (c.names_target) EXPECT_EQ(msg, c.prefix + target.string());
    else EXPECT_NE(msg.find("/.oee.json."), std::string::npos) << msg;
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{c.cause});
    if (c.replace) {
      EXPECT_EQ(read(target), "old") << c.prefix;
      EXPECT_EQ(entries(), std::vector<std::string>{"oee.json"}) << c.prefix;
    } else {
      EXPECT_TRUE(entries().empty()) << c.prefix;
    }
  }
}

TEST_F(WriteAtomicTest, SlowWritesStillDeliverEveryByte) {
  FailingOps ops(FailingOps::Step::kLink);  // only link fails; writes are one byte at a time
  const fs::path target = dir_ / "slow.json";
  ASSERT_EQ(write_atomic(target, "abcdef", true, 0644, ops), true);
  EXPECT_EQ(read(target), "abcdef");
}

TEST_F(WriteAtomicTest, CreateOnlyRaceHasExactlyOneWinner) {
  for (int round = 0; round < 50; ++round) {
    const fs::path target = dir_ / ("race-" + std::to_string(round) + ".json");
    std::atomic<int> winners{0}, losers{0};
    std::atomic<bool> go{false};
    auto writer = [&](std::string content) {
      while (!go.load()) std::this_thread::yield();
      auto r = write_atomic(target, content, false);
      ASSERT_TRUE(r);
      (*r ? winners : losers)++;
    };
    std::thread a(writer, "from-a"), b(writer, "from-b");
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(losers.load(), 1);
    const std::string content = read(target);
    EXPECT_TRUE(content == "from-a" || content == "from-b");
  }
  EXPECT_EQ(entries().size(), 50u) << "no temporary file is left";
}

}  // namespace
}  // namespace vexa::core
