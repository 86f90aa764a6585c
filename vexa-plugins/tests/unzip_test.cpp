#include "vexa-plugins/src/unzip.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/tests/zip_fixture.hpp"
#include "vexa-plugins/src/folder_walk.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;
using vexa::testing::build_zip;
using vexa::testing::folder_item;
using vexa::testing::item;
using vexa::testing::unix_item;
using vexa::testing::ZipItem;

class UnzipTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dest_ = dir_ / "dest";
    fs::create_directories(dest_);
  }
  // Unpacks `bytes` into dest_; the error message, or "" on success.
  std::string unpack(const std::string& bytes) {
    const fs::path package = dir_ / "pkg.zip";
    vexa::testing::write_file(package, bytes);
    auto r = unzip(package, dest_);
    return r ? "" : r.error().message();
  }
  // The files and folders under dest_, relative, sorted.
  std::vector<std::string> landed() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dest_)) {
      out.push_back(fs::relative(e.path(), dest_).string() + (e.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  unsigned mode_of(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(::stat((dest_ / rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  }

  fs::path dest_;
};

TEST(SanitizedEntryPath, ConfinesNamesToTheDestination) {
  struct Case {
    std::string name;
    std::optional<std::string> lands;
  };
  const Case cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"docs/../readme.md", "readme.md"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"./a//b/./c", "a/b/c"},
      {"dir/", "dir"},
      {"a/..", ""},
      {"../evil.txt", std::nullopt},
      {"a/../../evil.txt", std::nullopt},
      {"a\\..\\..\\evil.txt", std::nullopt},
      {"/etc/x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"c:x", std::nullopt},
      {std::string("a\0b.txt", 7), std::nullopt},
      {"1:x", "1:x"},
  };
  for (const Case& c : cases) {
    const std::optional<fs::path> got = sanitized_entry_path(c.name);
    ASSERT_EQ(got.has_value(), c.lands.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->generic_string(), *c.lands) << c.name;
    }
  }
}

TEST_F(UnzipTest, WritesFilesAndFoldersInDirectoryOrder) {
  // A file before the folder entries that hold it, and a name that climbs
  // only inside the package.
  EXPECT_EQ(unpack(build_zip({item("a/b/c.txt", "deep"), folder_item("a/"), folder_item("a/b/"), folder_item("empty/"),
                              item("docs/../readme.md", "hello")})),
            "");
  EXPECT_EQ(landed(), (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt", "empty/", "readme.md"}));
  EXPECT_EQ(read(dest_ / "a/b/c.txt"), "deep");
  EXPECT_EQ(read(dest_ / "readme.md"), "hello");
}

TEST_F(UnzipTest, ResourceFoldersOfMacosAreSkippedButCounted) {
  EXPECT_EQ(unpack(build_zip({folder_item("__MACOSX/"), item("__MACOSX/._plugin.json", "junk"),
                              item("p/__MACOSX/x", "junk"), item("plugin.json", "{}")})),
            "");
  EXPECT_EQ(landed(), std::vector<std::string>{"plugin.json"});

  std::vector<ZipItem> items;
  for (std::uint64_t i = 0; i + 1 < kMaxZipEntries; ++i) items.push_back(item(fmt::format("__MACOSX/{}", i), ""));
  items.push_back(item("plugin.json", "{}"));
  EXPECT_EQ(unpack(build_zip(items)), "");
  items.push_back(item("one-more.txt", ""));
  EXPECT_EQ(unpack(build_zip(items)), "压缩包里条目太多（4001），上限 2000 个文件");
}

TEST_F(UnzipTest, AtMostTwoThousandFiles) {
  std::vector<ZipItem> items;
  for (int d = 0; d < 20; ++d) items.push_back(folder_item(fmt::format("lib{}/", d)));
  for (std::uint64_t i = 0; i < kMaxPluginFiles; ++i) {
    items.push_back(item(fmt::format("lib{}/f{}.py", i % 20, i), "x"));
  }
  EXPECT_EQ(unpack(build_zip(items)), "");
  fs::remove_all(dest_);
  fs::create_directories(dest_);
  items.push_back(item("one-more.py", "x"));
  EXPECT_EQ(unpack(build_zip(items)), kUnzipLimitMessage);
}

TEST_F(UnzipTest, DeclaredSizesUpToOneHundredMebibytes) {
  const std::string big(kMaxPluginBytes - 5, '\0');
  EXPECT_EQ(unpack(build_zip({item("big.bin", big), item("tail.txt", "12345")})), "");
  EXPECT_EQ(fs::file_size(dest_ / "big.bin"), big.size());

  // One byte more: refused before the file that passes the total is read.
  fs::remove_all(dest_);
  fs::create_directories(dest_);
  EXPECT_EQ(unpack(build_zip({item("tail.txt", "123456"), item("big.bin", big)})), kUnzipLimitMessage);
  EXPECT_EQ(landed(), std::vector<std::string>{"tail.txt"});
}

TEST_F(UnzipTest, DataPastAnUnderstatedSizeIsNotWritten) {
  std::string bytes = build_zip({item("bomb.bin", std::string(8u << 20, 'z'))});
  vexa::testing::set_entry_field(bytes, "bomb.bin", vexa::testing::zip_layout::kUncompressedSize, 4096);
  EXPECT_EQ(unpack(bytes), kUnzipLimitMessage);
  std::error_code ec;
  EXPECT_LE(fs::file_size(dest_ / "bomb.bin", ec), 4096u);
}

TEST_F(UnzipTest, RefusesUnsafeNamesLinksAndWhatItCannotRead) {
  struct Case {
    std::string what;
    std::vector<ZipItem> items;
    std::string message;
  };
  const std::string unsafe = "压缩包里有不安全的路径（绝对路径或 ..）：";
  const Case cases[] = {
      {"climbing", {item("ok.txt", "1"), item("../evil.txt", "x")}, unsafe + "../evil.txt"},
      {"absolute", {item("/etc/x", "x")}, unsafe + "/etc/x"},
      {"network", {item("\\\\server\\share\\x", "x")}, unsafe + "\\\\server\\share\\x"},
      {"drive", {item("C:\\x", "x")}, unsafe + "C:\\x"},
      {"link", {unix_item("bin/python", "/usr/bin/python3", S_IFLNK | 0777)}, "压缩包里有符号链接，不装：bin/python"},
      {"link among the skipped",
       {unix_item("__MACOSX/._x", "../../x", S_IFLNK | 0777)},
       "压缩包里有符号链接，不装：__MACOSX/._x"},
      {"encrypted",
       {vexa::testing::encrypted_item("secret.py", "print(1)")},
       "压缩包里有加密的条目，读不了：secret.py"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    EXPECT_EQ(unpack(build_zip(c.items)), c.message) << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt")) << c.what;
  }
}

// Two entries that land on one file: the later one would replace what was
// checked under that name. Refused, whether the names are equal as recorded
// or only once sanitized.
TEST_F(UnzipTest, TwoEntriesOfOneFileAreRefused) {
  const std::string unsafe = "压缩包里有不安全的路径（绝对路径或 ..）：";
  std::string recorded = build_zip({item("plugin.json", "{}"), item("bin/x", "1"), item("plugin.jsoN", "{}")});
  vexa::testing::rename_in_place(recorded, "plugin.jsoN", "plugin.json");
  EXPECT_EQ(unpack(recorded), unsafe + "plugin.json");
  const struct { const char* second; } spelled[] = {{"./plugin.json"}, {"x/../plugin.json"}, {"a//../plugin.json"}};
  for (const auto& c : spelled) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    EXPECT_EQ(unpack(build_zip({item("plugin.json", "{}"), item(c.second, "{\"id\":1}")})), unsafe + c.second);
    EXPECT_EQ(read(dest_ / "plugin.json"), "{}") << c.second;
  }
}

TEST_F(UnzipTest, ANulInARecordedNameIsRefused) {
  std::string bytes = build_zip({item("ok.txt", "1"), item("a_b.txt", "x")});
  vexa::testing::put_nul(bytes, "a_b.txt", 1);
  EXPECT_EQ(unpack(bytes), "压缩包里有不安全的路径（绝对路径或 ..）：a\\0b.txt") << "the NUL shown, not blanked";
  EXPECT_EQ(landed(), std::vector<std::string>{"ok.txt"});
}

// "d/" `depth` times.
std::string nested(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "d/";
  return out;
}

TEST_F(UnzipTest, FoldersCountOnceAgainstTheirOwnLimits) {
  std::vector<ZipItem> full;
  for (std::uint64_t i = 0; i < kMaxZipFolders; ++i) full.push_back(folder_item(fmt::format("f{}/", i)));
  auto with = [&full](std::vector<ZipItem> more) {
    std::vector<ZipItem> out = full;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  // Each file makes two folders, its own and the one above it.
  std::vector<ZipItem> parents;
  for (std::uint64_t i = 0; i < kMaxZipFolders / 2; ++i) parents.push_back(item(fmt::format("p{}/q/x.txt", i), "x"));
  std::vector<ZipItem> parents_and_one = parents;
  parents_and_one.push_back(item("last/x.txt", "x"));

  struct Case {
    std::string what;
    std::vector<ZipItem> items;
    bool fits;
  };
  const Case cases[] = {
      {"folders up to the limit, some named again",
       with({folder_item("./f0/"), item("f1/x.txt", "x"), folder_item("f2/./")}), true},
      {"one folder more", with({folder_item("one-more/")}), false},
      {"a file in a new folder", with({item("one-more/x.txt", "x")}), false},
      {"skipped resource folders make nothing", with({folder_item("__MACOSX/a/b/")}), true},
      {"the folders above files, up to the limit", parents, true},
      {"and one more", parents_and_one, false},
      {"folders as deep as allowed",
       {folder_item(nested(kMaxZipFolderDepth)), item(nested(kMaxZipFolderDepth) + "x", "x")},
       true},
      {"a folder one deeper", {folder_item(nested(kMaxZipFolderDepth + 1))}, false},
      {"a file in a folder one deeper", {item(nested(kMaxZipFolderDepth + 1) + "x", "x")}, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    EXPECT_EQ(unpack(build_zip(c.items)), c.fits ? "" : kFolderLimitMessage) << c.what;
    std::uint64_t folders = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest_)) folders += e.is_directory() ? 1 : 0;
    EXPECT_LE(folders, kMaxZipFolders) << c.what;
    EXPECT_FALSE(fs::exists(dest_ / "one-more")) << c.what;
    EXPECT_FALSE(fs::exists(dest_ / "last")) << c.what;
  }
}

TEST_F(UnzipTest, AnEmptyArchiveWritesNothing) {
  // The end record alone: libzip writes no file for an archive without entries.
  EXPECT_EQ(unpack(std::string("PK\x05\x06", 4) + std::string(18, '\0')), "");
  EXPECT_TRUE(landed().empty());
}

TEST_F(UnzipTest, PackagesThatDoNotOpen) {
  auto missing = unzip(dir_ / "missing.zip", dest_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "打不开压缩包：" + (dir_ / "missing.zip").string());
  EXPECT_FALSE(missing.error().causes().empty());
  EXPECT_EQ(unpack("plain text, no archive"), "压缩包损坏或不是 zip 格式");
}

TEST_F(UnzipTest, ExecuteBitsAreKeptAndNothingElse) {
  EXPECT_EQ(unpack(build_zip({unix_item("bin/tool", "#!/bin/sh\n", S_IFREG | 0755),
                              unix_item("bin/setuid", "#!/bin/sh\n", S_IFREG | 04750),
                              unix_item("private.txt", "x", S_IFREG | 0600), item("dos.txt", "x")})),
            "");
  EXPECT_EQ(mode_of("bin/tool"), 0755u);
  EXPECT_EQ(::access((dest_ / "bin/tool").c_str(), X_OK), 0);
  EXPECT_EQ(mode_of("bin/setuid"), 0755u);
  EXPECT_EQ(mode_of("private.txt"), 0644u);
  EXPECT_EQ(mode_of("dos.txt"), 0644u);
}

}  // namespace
}  // namespace vexa::plugins::store
