#include "vexa-core/src/zip_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/tests/zip_fixture.hpp"

namespace vexa::core::zip {
namespace {

using testing::build_zip;
using testing::put_nul;

constexpr ZipOptions kRoomy{100, 1u << 30};

// `bytes` must outlive the archive.
std::unique_ptr<ZipArchive> open_or_fail(const std::string& bytes, const ZipOptions& options = kRoomy) {
  auto z = open_zip(bytes, options);
  EXPECT_TRUE(z.has_value()) << (z ? "" : z.error().error.message());
  return z ? std::move(*z) : nullptr;
}

// The data of entry `index`, or the fault of the read.
std::expected<std::string, ZipFault> read_all(ZipArchive& zip, std::uint64_t index) {
  std::string out;
  auto r = zip.read(index, [&](std::string_view chunk) {
    out += chunk;
    return true;
  });
  if (!r) return std::unexpected(r.error().fault);
  return out;
}

TEST(ZipRead, ListsEntriesAsRecorded) {
  const std::string text(10000, 'a');
  const std::string bytes = build_zip({
      testing::folder_item("docs/"),
      testing::unix_item("bin/tool", "#!/bin/sh\n", S_IFREG | 0755),
      testing::item("notes.txt", text),
      testing::stored_item("raw.bin", "12345"),
      testing::unix_item("link", "target", S_IFLNK | 0777),
  });
  auto zip = open_or_fail(bytes);
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip->entry_count(), 5u);
  std::vector<ZipEntry> e;
  for (std::uint64_t i = 0; i < 5; ++i) e.push_back(zip->entry(i).value());

  EXPECT_EQ(e[0].name, "docs/");
  EXPECT_TRUE(e[0].is_folder());
  EXPECT_EQ(e[1].name, "bin/tool");
  EXPECT_EQ(e[1].opsys, kOpsysUnix);
  EXPECT_EQ(e[1].unix_mode(), std::optional<std::uint32_t>(S_IFREG | 0755));
  EXPECT_FALSE(e[1].is_symlink());
  EXPECT_EQ(e[2].size, text.size());
  EXPECT_EQ(e[2].method, kMethodDeflate);
  EXPECT_LT(e[2].compressed_size, text.size());
  EXPECT_EQ(e[2].unix_mode(), std::nullopt);  // made on DOS, attributes 0
  EXPECT_EQ(e[3].method, kMethodStored);
  EXPECT_EQ(e[3].compressed_size, 5u);
  EXPECT_FALSE(e[3].encrypted);
  EXPECT_TRUE(e[4].is_symlink());
  EXPECT_EQ(zip->find("notes.txt"), std::optional<std::uint64_t>(2));
  EXPECT_EQ(zip->find("missing"), std::nullopt);
  EXPECT_EQ(read_all(*zip, 2), text);
  EXPECT_EQ(read_all(*zip, 3), "12345");
}

TEST(ZipRead, EntryLimitIsTheCallers) {
  const std::string bytes = build_zip({testing::item("a", "1"), testing::item("b", "2"), testing::item("c", "3")});
  EXPECT_TRUE(open_zip(bytes, {3, 100}).has_value());
  auto refused = open_zip(bytes, {2, 100});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().fault, ZipFault::kTooManyEntries);
  EXPECT_EQ(refused.error().entries, 3u);
  EXPECT_EQ(refused.error().error.message(), "压缩包条目过多（3 个，上限 2 个）");
}

// One name recorded twice lets two readers of one archive see different
// data under it: refused at opening, files and folders alike.
TEST(ZipRead, ANameRecordedTwiceIsRefused) {
  const struct {
    std::vector<testing::ZipItem> items;
    std::string from;
    std::string name;
  } cases[] = {
      {{testing::item("plugin.json", "1"), testing::item("x/a", "2"), testing::item("plugin.jsoN", "3")},
       "plugin.jsoN",
       "plugin.json"},
      {{testing::folder_item("dir/"), testing::folder_item("diR/")}, "diR/", "dir/"},
  };
  for (const auto& c : cases) {
    std::string bytes = build_zip(c.items);
    EXPECT_TRUE(open_zip(bytes, kRoomy).has_value()) << c.name;
    testing::rename_in_place(bytes, c.from, c.name);
    auto refused = open_zip(bytes, kRoomy);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().fault, ZipFault::kDuplicateName) << c.name;
    EXPECT_EQ(refused.error().name, c.name);
    EXPECT_EQ(refused.error().error.message(), "压缩包里有重名的条目：" + c.name);
    // libzip's own check of consistency refuses it first, as damaged.
    EXPECT_FALSE(open_zip(bytes, {100, 1u << 30, true}).has_value()) << c.name;
  }
}

TEST(ZipRead, OneBudgetForAllReads) {
  const std::string over =
      build_zip({testing::item("a", std::string(600, 'a')), testing::item("b", std::string(600, 'b'))});
  auto zip = open_or_fail(over, {10, 1000});
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(read_all(*zip, 0).has_value());
  EXPECT_EQ(read_all(*zip, 1), std::unexpected(ZipFault::kOverBudget));
  // Exactly the budget passes.
  const std::string exact =
      build_zip({testing::item("a", std::string(600, 'a')), testing::item("b", std::string(400, 'b'))});
  zip = open_or_fail(exact, {10, 1000});
  EXPECT_TRUE(read_all(*zip, 0).has_value());
  EXPECT_TRUE(read_all(*zip, 1).has_value());
}

TEST(ZipRead, DataPastTheDeclaredSizeReachesNoSink) {
  std::string bytes = build_zip({testing::item("bomb.bin", std::string(4u << 20, '\0'))});
  testing::set_entry_field(bytes, "bomb.bin", testing::zip_layout::kUncompressedSize, 4096);
  auto zip = open_or_fail(bytes);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->entry(0)->size, 4096u);
  std::uint64_t seen = 0;
  auto r = zip->read(0, [&](std::string_view chunk) {
    seen += chunk.size();
    return true;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().fault, ZipFault::kOverDeclaredSize);
  EXPECT_EQ(r.error().error.message(), "bomb.bin 解压后超过声明的大小");
  EXPECT_LE(seen, 4096u);
}

TEST(ZipRead, DataShortOfTheDeclaredSizeIsSaidSo) {
  for (const bool stored : {false, true}) {
    std::string bytes =
        build_zip({stored ? testing::stored_item("short.bin", "abc") : testing::item("short.bin", "abc")});
    testing::set_entry_field(bytes, "short.bin", testing::zip_layout::kUncompressedSize, 4);
    auto zip = open_or_fail(bytes);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(read_all(*zip, 0), std::unexpected(ZipFault::kUnderDeclaredSize)) << stored;
  }
}

TEST(ZipRead, RefusesWhatItCannotRead) {
  std::string bytes = build_zip({testing::encrypted_item("secret.txt", "hidden"), testing::item("odd.bin", "data"),
                                 testing::stored_item("flipped.txt", "checked data")});
  testing::set_entry_field(bytes, "odd.bin", testing::zip_layout::kMethod, 12);  // bzip2
  testing::set_entry_field(bytes, "flipped.txt", testing::zip_layout::kCrc, 0x12345678);
  auto zip = open_or_fail(bytes);
  ASSERT_NE(zip, nullptr);
  EXPECT_TRUE(zip->entry(0)->encrypted);
  EXPECT_EQ(read_all(*zip, 0), std::unexpected(ZipFault::kUnsupported));
  EXPECT_EQ(check_readable(*zip->entry(0)).error().error.message(), "压缩包里有加密的条目，读不了：secret.txt");
  EXPECT_EQ(zip->entry(1)->method, 12);
  EXPECT_EQ(read_all(*zip, 1), std::unexpected(ZipFault::kUnsupported));
  EXPECT_EQ(read_all(*zip, 2), std::unexpected(ZipFault::kDamaged));  // the check sum
}

TEST(ZipRead, ANulInARecordedNameIsSeen) {
  std::string bytes = build_zip({testing::item("project/tags.json.x", "1"), testing::item("ok.txt", "2")});
  put_nul(bytes, "project/tags.json.x", 17);
  auto zip = open_or_fail(bytes);
  ASSERT_NE(zip, nullptr);
  EXPECT_NE(zip->entry(0)->name, "project/tags.json.x") << "libzip does not hand out the NUL";
  EXPECT_TRUE(zip->entry(0)->name_has_nul);
  EXPECT_FALSE(zip->entry(1)->name_has_nul);
  EXPECT_EQ(zip->entry(0)->shown_name(), "project/tags.json\\0x") << "the NUL written where it is";
  EXPECT_EQ(zip->entry(1)->shown_name(), "ok.txt");
}

class ZipFileTest : public testing::TempDirTest {};

TEST_F(ZipFileTest, ANulInARecordedNameIsSeenInAFile) {
  std::string bytes = build_zip({testing::item("a", "1"), testing::item("b/c", "2")});
  put_nul(bytes, "b/c", 1);
  testing::write_file(dir_ / "nul.zip", bytes);
  auto zip = open_zip_file(dir_ / "nul.zip", kRoomy);
  ASSERT_TRUE(zip.has_value()) << zip.error().error.message();
  EXPECT_FALSE((*zip)->entry(0)->name_has_nul);
  EXPECT_TRUE((*zip)->entry(1)->name_has_nul);
}

TEST_F(ZipFileTest, OpensOverAFile) {
  const auto path = dir_ / "pkg.zip";
  testing::write_file(path, build_zip({testing::item("a.txt", "alpha")}));
  auto zip = open_zip_file(path, kRoomy);
  ASSERT_TRUE(zip.has_value()) << zip.error().error.message();
  EXPECT_EQ(read_all(**zip, 0), "alpha");

  testing::write_file(dir_ / "text.zip", "not a zip archive at all");
  struct Case {
    std::filesystem::path path;
    ZipFault fault;
  };
  for (const Case& c : {Case{dir_ / "missing.zip", ZipFault::kUnopenable}, Case{dir_, ZipFault::kUnopenable},
                        Case{dir_ / "text.zip", ZipFault::kDamaged}}) {
    auto r = open_zip_file(c.path, kRoomy);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().fault, c.fault) << c.path << ": " << r.error().error.message();
  }
}

TEST_F(ZipFileTest, OpensOverADescriptorOfAFileWithoutAName) {
  const auto path = dir_ / "unnamed.zip";
  testing::write_file(path, build_zip({testing::item("a.txt", "alpha"), testing::item("b.txt", "beta")}));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::unlink(path.c_str());
  auto zip = open_zip_descriptor(fd, kRoomy);
  ::close(fd);  // the archive reads through a descriptor of its own
  ASSERT_TRUE(zip.has_value()) << zip.error().error.message();
  EXPECT_EQ(read_all(**zip, 1), "beta");
  EXPECT_EQ(read_all(**zip, 0), "alpha");

  const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto folder = open_zip_descriptor(dir, kRoomy);
  ::close(dir);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().fault, ZipFault::kUnopenable);
}

}  // namespace
}  // namespace vexa::core::zip
