#include "vexa-server/src/backup/package_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/tests/backup_fixture.hpp"

namespace vexa::server::backup {
namespace {

using server::testing::build_zip;
using server::testing::item;
using server::testing::manifest_item;
using server::testing::manifest_listing;
using server::testing::package_of;
using server::testing::ZipItem;
namespace zl = vexa::testing::zip_layout;

const std::string kTags = "[{\"name\":\"T1\"}]\n";

// A package whose entry `name` declares `size` bytes whatever it holds.
std::string with_declared_size(std::string zip, std::string_view name, std::uint32_t size) {
  vexa::testing::set_entry_field(zip, name, zl::kUncompressedSize, size);
  return zip;
}

// A package whose entry `name` holds a NUL byte at `at`, in both headers.
std::string with_nul(std::string zip, std::string_view name, std::size_t at) {
  vexa::testing::put_nul(zip, name, at);
  return zip;
}

// A package whose entry `name` fails its check sum when it is inflated.
std::string with_bad_crc(std::string zip, std::string_view name) {
  vexa::testing::set_entry_field(zip, name, zl::kCrc, 0x12345678);
  return zip;
}

std::string manifest_with(std::string_view replace, std::string_view by, const std::vector<ZipItem>& items) {
  std::string text = manifest_text(manifest_listing(items));
  const auto at = text.find(replace);
  EXPECT_NE(at, std::string::npos) << replace;
  text.replace(at, replace.size(), by);
  std::vector<ZipItem> all{item("manifest.json", text)};
  all.insert(all.end(), items.begin(), items.end());
  return build_zip(all);
}

std::string many_entries(std::size_t ignored) {
  std::vector<ZipItem> items;
  items.reserve(ignored);
  for (std::size_t i = 0; i < ignored; ++i) items.push_back(item(fmt::format("x/{}", i), ""));
  return package_of(items);
}

// Two entries whose declared sizes add up to `total`: a true one first, then
// one whose data is far smaller than it declares, so the size check is the
// first that can refuse it.
std::string declaring(std::uint64_t total) {
  const std::string zip = package_of({item("project/alarms.json", "[]"), item("project/tags.json", kTags)});
  return with_declared_size(zip, "project/tags.json", static_cast<std::uint32_t>(total - 2));
}

TEST(PackageRead, RefusesInTheOrderOfItsChecks) {
  using Make = std::function<std::string()>;
  struct Case {
    const char* what;
    Make make;
    std::string message;
  };
  const std::vector<ZipItem> tags{item("project/tags.json", kTags)};
  const auto link = [](std::string name) { return vexa::testing::unix_item(std::move(name), "/etc", 0120777); };
  const std::vector<Case> cases = {
      {"empty body", [] { return std::string(); }, "不是有效的 zip 工程包"},
      {"not a zip", [] { return std::string("PK not really"); }, "不是有效的 zip 工程包"},
      {"20,001 entries", [] { return many_entries(20'000); }, "工程包条目过多（20001 个），拒绝导入"},
      {"a link under data/, also with an unsafe name",
       [&] {
         return package_of({item("project/tags.json", kTags), link("data/../x")});
       },
       "工程包里有符号链接（data/../x），拒绝导入"},
      {"a link that is a folder", [&] { return package_of({link("project/screens/")}); },
       "工程包里有符号链接（project/screens/），拒绝导入"},
      {"encrypted under data/", [] { return package_of({vexa::testing::encrypted_item("data/alarms.sqlite", "x")}); },
       "压缩包里有加密的条目，读不了：data/alarms.sqlite"},
      {"leading backslash", [] { return package_of({item("\\project\\tags.json", kTags)}); },
       "工程包里有不安全的路径（\\project\\tags.json），拒绝导入"},
      {"leading slash", [] { return package_of({item("/tags.json", kTags)}); },
       "工程包里有不安全的路径（/tags.json），拒绝导入"},
      {"two dots inside a name", [] { return package_of({item("project/screens/a..b/screen.json", "{}")}); },
       "工程包里有不安全的路径（project/screens/a..b/screen.json），拒绝导入"},
      {"a colon", [] { return package_of({item("project/c:x.json", "{}")}); },
       "工程包里有不安全的路径（project/c:x.json），拒绝导入"},
      {"a NUL byte", [] { return with_nul(package_of({item("other/a.json", "{}")}), "other/a.json", 5); },
       "工程包里有不安全的路径（other\\0a.json），拒绝导入"},
      {"unsafe before the missing manifest", [] { return build_zip({item("a..b", "x")}); },
       "工程包里有不安全的路径（a..b），拒绝导入"},
      {"declared project sizes one byte over 256 MiB", [] { return declaring((256ull << 20) + 1); },
       "工程配置部分超过 256 MB，拒绝导入"},
      {"declared project sizes of exactly 256 MiB pass the limit", [] { return declaring(256ull << 20); },
       "project/tags.json 实际大小和声明不一致，拒绝导入"},
      {"an understated size",
       [] {
         return with_declared_size(package_of({item("project/tags.json", std::string(100'000, 'x'))}),
                                   "project/tags.json", 10);
       },
       "project/tags.json 实际大小和声明不一致，拒绝导入"},
      {"a broken manifest", [] { return build_zip({item("manifest.json", "{")}); }, "manifest.json 解析失败"},
      {"a manifest past 4 MiB is cut there",
       [&] { return manifest_with("\n}", "\n" + std::string(4u << 20, ' ') + "}", tags); }, "manifest.json 解析失败"},
      {"a damaged project entry",
       [] { return with_bad_crc(package_of({item("project/tags.json", kTags)}), "project/tags.json"); }, ""},
      {"no manifest", [] { return build_zip({item("project/tags.json", kTags)}); },
       "工程包里缺少 manifest.json，不是本系统导出的工程包"},
      {"another format, also too new",
       [&] {
         std::string zip = manifest_with("\"orvanta-project\"", "\"other\"", tags);
         return zip;
       },
       "工程包格式「other」不认识"},
      {"a newer version", [&] { return manifest_with("\"format_version\": 1", "\"format_version\": 2", tags); },
       "工程包格式版本 2 比当前程序支持的 1 新，请先升级程序"},
      {"an upper-case checksum",
       [&] {
         const std::string sha = core::sha256_hex(kTags);
         std::string upper = sha;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return manifest_with(sha, upper, tags);
       },
       "project/tags.json 校验和不对，包可能损坏或被改过"},
      {"a listed file that is missing",
       [] {
         PackageManifest m = manifest_listing({item("project/tags.json", kTags)});
         return build_zip({manifest_item(m)});
       },
       "清单里列了 project/tags.json，但包里没有这个文件"},
      {"an unlisted file",
       [] {
         PackageManifest m = manifest_listing({item("project/tags.json", kTags)});
         return build_zip({manifest_item(m), item("project/tags.json", kTags), item("project/alarms.json", "[]")});
       },
       "包里的 project/alarms.json 不在清单里，包可能被改过"},
  };
  for (const Case& c : cases) {
    auto opened = open_package(c.make());
    ASSERT_FALSE(opened.has_value()) << c.what;
    if (c.message.empty()) continue;  // the ZIP reader's own words
    EXPECT_EQ(opened.error().message(), c.message) << c.what;
  }
}

TEST(PackageRead, AZipReaderFailureIsTheCauseOfNotAPackage) {
  auto opened = open_package("PK not really");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().causes().empty());
  EXPECT_EQ(opened.error().kind(), core::ErrorKind::kInvalid);
}

TEST(PackageRead, TakesTheProjectFilesAndListsWhatItIgnores) {
  const std::vector<ZipItem> items = {
      item("project/tags.json", kTags),
      vexa::testing::folder_item("project/screens/"),
      item("project\\screens\\boiler-1\\screen.json", "{\"id\":\"boiler-1\"}"),
      item("project/readme.txt", "hi"),
      item("Manifest.json", "{}"),
      item("other/x.json", "{}"),
      item("data/history/d.sqlite", "never inflated"),
  };
  PackageManifest m = manifest_listing(items);
  m.files.push_back({"project/screens/boiler-1/screen.json", 17, core::sha256_hex("{\"id\":\"boiler-1\"}")});
  std::vector<ZipItem> all{manifest_item(m)};
  all.insert(all.end(), items.begin(), items.end());
  auto opened = open_package(with_bad_crc(build_zip(all), "data/history/d.sqlite"));
  ASSERT_TRUE(opened.has_value()) << opened.error().full();
  EXPECT_EQ(opened->manifest, m);
  EXPECT_EQ(opened->files,
            (ProjectFileSet{{"screens/boiler-1/screen.json", "{\"id\":\"boiler-1\"}"}, {"tags.json", kTags}}));
  EXPECT_EQ(opened->ignored, (std::vector<std::string>{"project/readme.txt", "Manifest.json", "other/x.json"}));
}

// Two spellings of one file: the later entry wins. One name recorded twice
// is no package: which of the two a reader saw would depend on the reader.
TEST(PackageRead, TheLaterOfTwoSpellingsWinsAndANameRecordedTwiceIsRefused) {
  const std::string later = "[{\"name\":\"LATER\"}]";
  PackageManifest m = manifest_listing({item("project/tags.json", later)});
  m.app_version = "later";
  auto opened =
      open_package(build_zip({item("project/tags.json", kTags), item("project\\tags.json", later), manifest_item(m)}));
  ASSERT_TRUE(opened.has_value()) << opened.error().full();
  EXPECT_EQ(opened->manifest.app_version, "later");
  EXPECT_EQ(opened->files.at("tags.json"), later);

  PackageManifest stale = manifest_listing({});
  stale.format = "other";
  // libzip writes no two entries of one name: the first is renamed after.
  ZipItem first = manifest_item(stale);
  first.name = "manifest.jsoX";
  std::string zip = build_zip({first, item("project/tags.json", kTags), manifest_item(m)});
  vexa::testing::rename_in_place(zip, "manifest.jsoX", "manifest.json");
  auto refused = open_package(std::move(zip));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().full(), "不是有效的 zip 工程包: 压缩包里有重名的条目：manifest.json");
}

TEST(PackageRead, EntryLimitAndSecretsStayOut) {
  auto limit = open_package(many_entries(19'999));
  ASSERT_TRUE(limit.has_value()) << limit.error().full();
  EXPECT_EQ(limit->ignored.size(), 19'999u);

  // Keys of other programs' files never come out of a package, and a copy
  // of one under data/ is not even inflated (its data is damaged).
  const std::string zip = package_of(
      {item("agent-model.json", "{\"api_key\":\"k\"}"), item("project/agent-model.json", "{\"api_key\":\"k\"}"),
       item("data/agent-model.json", "{\"api_key\":\"k\"}"), item("project/tags.json", kTags)});
  auto opened = open_package(with_bad_crc(zip, "data/agent-model.json"));
  ASSERT_TRUE(opened.has_value()) << opened.error().full();
  EXPECT_EQ(opened->ignored, (std::vector<std::string>{"agent-model.json", "project/agent-model.json"}));
  EXPECT_EQ(opened->files, (ProjectFileSet{{"tags.json", kTags}}));
}

class PackageOnDisk : public vexa::testing::TempDirTest {
 protected:
  // `bytes` in a file that has no name any more, as a spooled upload is.
  int unnamed_file(const std::string& bytes) {
    const auto path = dir_ / "upload";
    vexa::testing::write_file(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    ::unlink(path.c_str());
    return fd;
  }
};

TEST_F(PackageOnDisk, AFileIsCheckedAsTheSameBytesInMemory) {
  const std::string zip = package_of({item("project/tags.json", kTags), item("data/history/d.sqlite", "db")});
  const int fd = unnamed_file(zip);
  auto from_file = open_package(PackageFile{fd});
  ::close(fd);
  ASSERT_TRUE(from_file.has_value()) << from_file.error().full();
  auto from_memory = open_package(zip);
  ASSERT_TRUE(from_memory.has_value());
  EXPECT_EQ(from_file->manifest, from_memory->manifest);
  EXPECT_EQ(from_file->files, from_memory->files);

  for (const std::string& bytes : {std::string(), std::string("PK not really")}) {
    const int bad = unnamed_file(bytes);
    auto refused = open_package(PackageFile{bad});
    ::close(bad);
    ASSERT_FALSE(refused.has_value()) << bytes.size();
    EXPECT_EQ(refused.error().message(), "不是有效的 zip 工程包");
    EXPECT_EQ(refused.error().kind(), core::ErrorKind::kInvalid);
  }
}

class PackageManifestFile : public vexa::testing::TempDirTest {};

TEST_F(PackageManifestFile, ReadsOnlyTheManifest) {
  const auto path = dir_ / "p.vexa.zip";
  const std::vector<ZipItem> items{item("project/tags.json", kTags)};
  vexa::testing::write_file(path, with_bad_crc(package_of(items), "project/tags.json"));
  auto m = read_package_manifest(path);
  ASSERT_TRUE(m.has_value()) << m.error().full();
  EXPECT_EQ(*m, manifest_listing(items));

  struct Case {
    std::string file;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing.vexa.zip", "", fmt::format("打开 {} 失败", (dir_ / "missing.vexa.zip").string())},
      {"text.vexa.zip", "not a zip", "不是有效的 zip 工程包"},
      {"bare.vexa.zip", build_zip({item("project\\manifest.json", "{}"), item("manifest.json/", "")}),
       "工程包里缺少 manifest.json"},
      {"broken.vexa.zip", build_zip({item("manifest.json", "[]")}), "manifest.json 解析失败"},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) vexa::testing::write_file(dir_ / c.file, c.bytes);
    auto r = read_package_manifest(dir_ / c.file);
    ASSERT_FALSE(r.has_value()) << c.file;
    EXPECT_EQ(r.error().message(), c.message) << c.file;
    EXPECT_FALSE(r.error().causes().empty()) << c.file;
  }
}

}  // namespace
}  // namespace vexa::server::backup
