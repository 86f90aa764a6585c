#include "vexa-plugins/src/folder_walk.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderWalkTest : public vexa::testing::TempDirTest {
 protected:
  void put(const std::string& rel, std::string_view content = "") {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << content;
  }
  // A file whose listed size is `size`, without writing its bytes.
  void sized(const std::string& rel, std::uintmax_t size) {
    put(rel);
    fs::resize_file(dir_ / rel, size);
  }
  std::vector<std::string> listed() {
    auto tree = walk_tree(dir_);
    EXPECT_TRUE(tree) << tree.error().message();
    std::vector<std::string> out;
    if (tree) {
      for (const fs::path& p : tree->files) out.push_back(p.string());
    }
    return out;
  }
  std::string fingerprint() {
    auto f = fingerprint_folder(dir_);
    EXPECT_TRUE(f) << f.error().message();
    return f ? *f : std::string();
  }
  std::string walk_error() {
    auto tree = walk_tree(dir_);
    return tree ? std::string("listed") : tree.error().message();
  }
};

TEST_F(FolderWalkTest, FingerprintVectors) {
  EXPECT_EQ(fingerprint(), "d1fba762150c532c");
  put("state/data.db", "x");
  put(".git/HEAD", "ref");
  put("src/__pycache__/a.pyc", "x");
  EXPECT_EQ(fingerprint(), "d1fba762150c532c");
  put("a.txt", "abc");
  EXPECT_EQ(fingerprint(), "40a3e0538a2ebcc1");
  fs::create_directory_symlink(dir_ / "src", dir_ / ".venv");
  put("state/data.db", "changed");
  EXPECT_EQ(fingerprint(), "40a3e0538a2ebcc1");
}

TEST_F(FolderWalkTest, FingerprintFollowsNamesAndContents) {
  put("bin/app", std::string(1000, 'x'));  // longer than one hash block
  put("a.txt", "abc");
  const std::string before = fingerprint();
  EXPECT_EQ(before.size(), 16u);
  put("bin/app", std::string(999, 'x') + "y");
  const std::string changed = fingerprint();
  EXPECT_NE(changed, before);
  fs::rename(dir_ / "a.txt", dir_ / "b.txt");
  const std::string renamed = fingerprint();
  EXPECT_NE(renamed, changed);
  put("empty");
  EXPECT_NE(fingerprint(), renamed);
  fs::remove(dir_ / "empty");
  EXPECT_EQ(fingerprint(), renamed);
}

TEST_F(FolderWalkTest, SkippedNamesAndPathOrder) {
  for (const char* rel :
       {"state/x", "target/x", "Target/x", "src/state/x", "src/target/x", "src/.git/x", ".git/x", "a/__pycache__/x",
        ".DS_Store", "a/.DS_Store", "a/b.txt", "a-b.txt", "a/b/c", "b", ".venv/x", "a/.venv/lib/x"}) {
    put(rel, "1");
  }
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"Target/x", "a/b/c", "a/b.txt", "a-b.txt", "b", "src/state/x", "src/target/x"}));
  auto tree = walk_tree(dir_);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->file_count, 7u);
  EXPECT_EQ(tree->total_bytes, 7u);
}

TEST_F(FolderWalkTest, LinksAreRefusedUnlessSkipped) {
  put("lib/real.py", "x");
  fs::create_symlink(dir_ / "lib" / "real.py", dir_ / ".venv");
  fs::create_directories(dir_ / "src");
  fs::create_symlink(dir_ / "missing", dir_ / "src" / "__pycache__");
  EXPECT_EQ(listed(), std::vector<std::string>{"lib/real.py"});
  fs::create_directory_symlink(dir_ / "lib", dir_ / "src" / "lib");
  EXPECT_EQ(walk_error(), "插件里有符号链接，不装：src/lib");
  fs::remove(dir_ / "src" / "lib");
  fs::create_symlink(dir_ / "nowhere", dir_ / "lib" / "dangling");
  EXPECT_EQ(walk_error(), "插件里有符号链接，不装：lib/dangling");
  EXPECT_EQ(fingerprint_folder(dir_).error().message(), "插件里有符号链接，不装：lib/dangling");
}

TEST_F(FolderWalkTest, AFifoIsRefusedWithoutBlocking) {
  put("bin/app", "x");
  ASSERT_EQ(::mkfifo((dir_ / "bin" / "pipe").c_str(), 0600), 0);
  // A walk or fingerprint that opened the FIFO would wait for a writer.
  auto done = std::async(std::launch::async, [&] { return fingerprint_folder(dir_); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  const auto result = done.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "插件里有特殊文件，不装：bin/pipe");
}

TEST_F(FolderWalkTest, TheLimits) {
  // 2000 files of exactly 100 MiB in all (sparse, so nothing is written).
  // (fmt: g++ 12 at -O3 reports a false -Wrestrict for the chain of std::string +.)
  for (int i = 0; i < 2000; ++i) sized(fmt::format("f{}/{}", i % 7, i), i ? 52'428 : 54'028);
  auto tree = walk_tree(dir_);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(tree->file_count, kMaxPluginFiles);
  EXPECT_EQ(tree->files.size(), 2000u);
  EXPECT_EQ(tree->total_bytes, kMaxPluginBytes);
  sized("state/huge.bin", 1 << 30);  // skipped, so not counted
  EXPECT_EQ(walk_error(), "listed");

  sized("f0/0", 54'029);
  EXPECT_EQ(walk_error(), kLimitMessage);
  sized("f0/0", 54'028);
  put("g/one-more");
  EXPECT_EQ(walk_error(), kLimitMessage);
}

TEST_F(FolderWalkTest, AFolderThatCannotBeListed) {
  auto missing = walk_tree(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "读目录失败：" + (dir_ / "missing").string());
  EXPECT_EQ(missing.error().causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
}

}  // namespace
}  // namespace vexa::plugins::store
