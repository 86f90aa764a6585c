/*
 * Puts a regular file where build_app wants its history folder, builds the App on a small runtime
 * and asks the history store which folder it really opened. Each test arranges the disk first,
 * then calls store_dir(), then checks the path, its mode and the log lines captured meanwhile. The
 * expected fallback name contains the process id, so the fixture can work it out before the App
 * exists.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-history/src/history_store.hpp"
#include "vexa-server/src/process/app.hpp"

namespace vexa::server::process {
namespace {

// Where build_app keeps the history when <data>/data/history is unusable.
class HistoryFallback : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fallback_ = std::filesystem::temp_directory_path() / fmt::format("orvanta-hist-fallback-{}", ::getpid());
    clean();
    std::filesystem::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / "history") << "not a folder";
  }
  void TearDown() override {
    clean();
    TempDirTest::TearDown();
  }
  // Matching by prefix removes the plain fallback name and also the variants with a "-" suffix
  // that the store picks when the plain name is taken.
  void clean() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fallback_.parent_path(), ec)) {
      if (e.path().filename().string().starts_with(fallback_.filename().string())) {
        std::filesystem::remove_all(e.path(), ec);
      }
    }
  }

  // The folder the built runtime's history store uses.
  std::filesystem::path store_dir() {
    // Declared before the App, which runs on its executors, so it is destroyed after it.
    core::AsyncRuntime async(1, 1);
    App app = build_app(dir_, std::nullopt, "console", AppContext{async.executor(), async.blocking()}).value();
    auto where = [](history::HistoryStore& store) -> core::Result<std::filesystem::path> { return store.dir(); };
    return async.block_on(app.state.runtime->history.run(where)).value();
  }

  std::filesystem::path fallback_;
  core::log::ScopedCapture logs_;
};

TEST_F(HistoryFallback, AFileAtTheHistoryFolderStartsOnAPrivateTemporaryFolder) {
  const std::filesystem::path used = store_dir();
  EXPECT_EQ(used, fallback_);
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(used.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  const std::string warning =
      fmt::format("打开历史库目录 {} 失败（创建历史库目录失败：", core::display_path(dir_ / "data" / "history"));
  EXPECT_TRUE(logs_.contains(core::log::Level::kWarn, "orvanta::runtime", warning));
  EXPECT_TRUE(logs_.contains(core::log::Level::kWarn, "orvanta::runtime", "），改用临时目录"));
}

TEST_F(HistoryFallback, APlantedLinkOrOpenFolderIsNotUsed) {
  std::filesystem::create_directories(dir_ / "elsewhere");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", fallback_);
  std::filesystem::path used = store_dir();
  EXPECT_NE(used, fallback_);
  EXPECT_TRUE(used.filename().string().starts_with(fallback_.filename().string() + "-")) << used;
  EXPECT_TRUE(logs_.contains(core::log::Level::kInfo, "orvanta::runtime", core::display_path(used)));
  // Removes the link itself, not its target, which frees the name for mkdir. The chmod then sets
  // 0777 exactly, since mkdir's mode is cut by the umask.
  clean();

  ::mkdir(fallback_.c_str(), 0700);
  ::chmod(fallback_.c_str(), 0777);
  // The folder now belongs to this user, so its open mode alone has to rule it out.
  used = store_dir();
  EXPECT_NE(used, fallback_);
  struct stat st {};
  ASSERT_EQ(::lstat(used.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HistoryFallback, UsableFolderNeedsNoFallback) {
  std::filesystem::remove(dir_ / "data" / "history");
  EXPECT_EQ(store_dir(), dir_ / "data" / "history");
  EXPECT_FALSE(logs_.contains(core::log::Level::kWarn, "orvanta::runtime", "改用临时目录"));
}

}  // namespace
}  // namespace vexa::server::process
