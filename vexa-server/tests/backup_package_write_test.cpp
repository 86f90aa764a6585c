#include "vexa-server/src/backup/package_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/package_read.hpp"

namespace vexa::server::backup {
namespace {

namespace fs = std::filesystem;
using project::testing::write_file;

// One entry as the archive records it.
struct Recorded {
  std::string name;
  std::uint16_t method = 0;
  std::uint8_t opsys = 0;
  std::uint32_t attributes = 0;
  std::uint64_t compressed = 0;
  std::time_t mtime = 0;
  std::string data;
};

struct Archive {
  std::vector<Recorded> entries;
  bool has_comment = false;
};

Archive recorded(const fs::path& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(z, nullptr) << code;
  Archive a;
  if (z == nullptr) return a;
  int comment_length = 0;
  a.has_comment = zip_get_archive_comment(z, &comment_length, 0) != nullptr && comment_length > 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_index(z, index, 0, &st);
    Recorded r{st.name, st.comp_method, 0, 0, st.comp_size, st.mtime, std::string(st.size, '\0')};
    zip_file_get_external_attributes(z, index, 0, &r.opsys, &r.attributes);
    zip_file_t* f = zip_fopen_index(z, index, 0);
    EXPECT_EQ(zip_fread(f, r.data.data(), r.data.size()), static_cast<zip_int64_t>(r.data.size()));
    zip_fclose(f);
    a.entries.push_back(std::move(r));
  }
  zip_discard(z);
  return a;
}

// The size of `bytes` as one raw deflate stream at `level` (libzip's memory
// level, 9).
std::uint64_t deflated_size(std::string_view bytes, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  const std::uint64_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

// Text that compresses differently at different levels.
std::string varied_text() {
  std::string out;
  unsigned x = 12345;
  while (out.size() < 200'000) {
    x = x * 1103515245 + 12345;
    out += fmt::format("tag_{} = {};\n", (x >> 16) % 977, (x >> 8) % 31);
  }
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class PackageWriteTest : public project::testing::StoreTest {
 protected:
  fs::path package() const { return dir_ / "backups" / "project-1.vexa.zip"; }
};

TEST_F(PackageWriteTest, TheLayoutOfAPackage) {
  const std::string tags = varied_text();
  const ProjectFileSet files = {{"tags.json", tags},
                                {"screens/b/screen.json", "{\"id\":\"b\"}"},
                                {"alarms.json", "[]\n"},
                                {"screens/a/screen.json", "{\"id\":\"a\"}"}};
  write_file(dir_ / "data/oee.sqlite", "oee rows");
  write_file(dir_ / "data/alarms.sqlite", "alarm rows");
  const std::vector<PackageDataFile> data = {{"data/oee.sqlite", dir_ / "data/oee.sqlite"},
                                             {"data/alarms.sqlite", dir_ / "data/alarms.sqlite"}};
  const std::time_t before = std::time(nullptr);
  auto written = write_package(package(), BackupKind::kExport, files, {2, 1, 0, 0, 0, 0}, data);
  ASSERT_TRUE(written.has_value()) << written.error().full();

  const Archive a = recorded(package());
  EXPECT_FALSE(a.has_comment);
  std::vector<std::string> names;
  for (const Recorded& r : a.entries) {
    names.push_back(r.name);
    EXPECT_EQ(r.method, ZIP_CM_DEFLATE) << r.name;
    EXPECT_EQ(r.opsys, ZIP_OPSYS_UNIX) << r.name;
    EXPECT_EQ(r.attributes >> 16, 0100644u) << r.name;
    EXPECT_GE(r.mtime, before - 2) << r.name;  // the DOS fields hold even seconds
    EXPECT_LE(r.mtime, std::time(nullptr) + 2) << r.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "project/alarms.json", "project/screens/a/screen.json",
                                             "project/screens/b/screen.json", "project/tags.json", "data/oee.sqlite",
                                             "data/alarms.sqlite"}));
  EXPECT_EQ(a.entries[4].compressed, deflated_size(tags, 6)) << "deflated at level 6";
  ASSERT_NE(deflated_size(tags, 6), deflated_size(tags, 9)) << "the text tells the levels apart";
  ASSERT_NE(deflated_size(tags, 6), deflated_size(tags, 5));

  const std::string& text = a.entries[0].data;
  EXPECT_TRUE(text.ends_with("}")) << "no line feed after the closing brace";
  EXPECT_EQ(text, manifest_text(*written));
  const PackageManifest& m = *written;
  EXPECT_EQ(m.format, "orvanta-project");
  EXPECT_EQ(m.kind, BackupKind::kExport);
  EXPECT_TRUE(m.includes_data);
  EXPECT_EQ(m.summary, (ProjectSummary{2, 1, 0, 0, 0, 0}));
  EXPECT_TRUE(std::regex_match(m.created_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << m.created_at;
  ASSERT_EQ(m.files.size(), a.entries.size() - 1);
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const Recorded& r = a.entries[i + 1];
    EXPECT_EQ(m.files[i], (ManifestFile{r.name, r.data.size(), core::sha256_hex(r.data)}));
  }

  // What the writer writes, the reader takes back.
  auto opened = open_package(project::testing::StoreTest::read(package()));
  ASSERT_TRUE(opened.has_value()) << opened.error().full();
  EXPECT_EQ(opened->files, files);
  EXPECT_EQ(read_package_manifest(package()), m);
}

TEST_F(PackageWriteTest, AnEmptySetGivesTheManifestAloneOwnerOnly) {
  const ::mode_t mask = ::umask(022);
  auto written = write_package(package(), BackupKind::kManual, {}, {}, {});
  ::umask(mask);
  ASSERT_TRUE(written.has_value()) << written.error().full();
  const Archive a = recorded(package());
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_NE(a.entries[0].data.find("\"files\": [],\n"), std::string::npos) << a.entries[0].data;
  EXPECT_NE(a.entries[0].data.find("\"includes_data\": false,\n"), std::string::npos);
  EXPECT_EQ(mode_of(package()), 0600u) << "the package may hold a gateway password";
  EXPECT_EQ(names_in(package().parent_path()), (std::vector<std::string>{"project-1.vexa.zip"}));
}

// The steps on the temporary: its name, and a failing rename or sync.
struct TempOps : core::AtomicFileOps {
  int rename_error = 0;
  int sync_error = 0;
  fs::path opened;
  int open_truncate(const fs::path& path, unsigned mode) override {
    opened = path;
    return core::AtomicFileOps::open_truncate(path, mode);
  }
  int sync(int fd) override { return sync_error != 0 ? sync_error : core::AtomicFileOps::sync(fd); }
  int rename(const fs::path& from, const fs::path& to) override {
    return rename_error != 0 ? rename_error : core::AtomicFileOps::rename(from, to);
  }
};

TEST_F(PackageWriteTest, AFailureKeepsTheDestinationAndLeavesNoPart) {
  write_file(package(), "old package");
  TempOps named;
  ASSERT_TRUE(write_package(dir_ / "backups" / "other.vexa.zip", BackupKind::kAuto, {}, {}, {}, named));
  EXPECT_TRUE(std::regex_match(named.opened.filename().string(),
                               std::regex(fmt::format(R"(\.other\.vexa\.zip\.{}-\d+\.part)", ::getpid()))))
      << named.opened;
  fs::remove(dir_ / "backups" / "other.vexa.zip");

  struct Case {
    int rename_error;
    int sync_error;
    std::string message;
  };
  for (const Case& c : {Case{-EXDEV, 0, fmt::format("保存 {} 失败", package().string())}, Case{0, -EIO, ""}}) {
    TempOps ops;
    ops.rename_error = c.rename_error;
    ops.sync_error = c.sync_error;
    auto r = write_package(package(), BackupKind::kManual, {{"tags.json", "[]"}}, {}, {}, ops);
    ASSERT_FALSE(r.has_value());
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_FALSE(r.error().full().empty());
    EXPECT_EQ(read(package()), "old package");
    EXPECT_EQ(names_in(package().parent_path()), (std::vector<std::string>{"project-1.vexa.zip"}));
  }
}

TEST_F(PackageWriteTest, AnUnreadableDataFileStopsBeforeAnythingIsCreated) {
  auto r = write_package(package(), BackupKind::kExport, {}, {}, {{{"data/oee.sqlite", dir_ / "data/none.sqlite"}}});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(fs::exists(package().parent_path()));

  write_file(dir_ / "backups", "a file where the folder belongs");
  auto folder = write_package(package(), BackupKind::kManual, {}, {}, {});
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().message().starts_with("创建备份目录失败：")) << folder.error().message();
}

// A data directory that also holds the keys of other parts of the server:
// only the project's whitelisted files go into a package.
TEST_F(PackageWriteTest, SecretsStayOutOfAPackage) {
  write_file(dir_ / "agent-model.json", "{\"api_key\":\"sk-1\"}");
  write_file(dir_ / "push-receive.json", "{\"key\":\"r\"}");
  write_file(dir_ / "push-targets.json", "{\"targets\":[]}");
  write_file(dir_ / "agent-sessions.sqlite", "sessions");
  write_file(project() / "agent-model.json", "{\"api_key\":\"sk-2\"}");
  write_file(project() / "tags.json", "[]\n");
  write_file(project() / "collect.json", "{\"zentra_url\":\"http://u:p@gw\"}");
  write_file(project() / "screens/s1/screen.json", "{\"id\":\"s1\"}");
  auto files = collect_project_files(dir_);
  ASSERT_TRUE(files.has_value()) << files.error().full();
  ASSERT_TRUE(write_package(package(), BackupKind::kManual, *files, {}, {}));
  std::vector<std::string> names;
  for (const Recorded& r : recorded(package()).entries) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "project/collect.json", "project/screens/s1/screen.json",
                                             "project/tags.json"}));
}

// Whether the local header of entry `name` of the package at `path` asks
// for ZIP64 (version 4.5 needed). Its place comes from its central directory
// record, which lies in the last bytes of the file.
bool local_header_is_zip64(const fs::path& path, std::string_view name) {
  std::ifstream in(path, std::ios::binary);
  const auto u = [](const char* p, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
  };
  const auto size = static_cast<std::uint64_t>(fs::file_size(path));
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 65536);
  std::string tail(tail_size, '\0');
  in.seekg(static_cast<std::streamoff>(size - tail_size));
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  const std::string record = std::string("PK\x01\x02", 4);
  for (std::size_t at = tail.find(record); at != std::string::npos; at = tail.find(record, at + 1)) {
    if (std::string_view(tail).substr(at + 46, u(&tail[at + 28], 2)) != name) continue;
    char header[30];
    in.seekg(static_cast<std::streamoff>(u(&tail[at + 42], 4)));
    in.read(header, sizeof header);
    EXPECT_EQ(std::string_view(header, 4), std::string_view("PK\x03\x04", 4));
    return u(header + 4, 2) >= 45;
  }
  ADD_FAILURE() << "no entry " << name;
  return false;
}

// Writes two sparse files of 2 GiB and deflates them: set
// VEXA_SLOW_TESTS=1 to run it.
TEST_F(PackageWriteTest, SlowOnlyALargeDataFileIsWrittenInZip64Mode) {
  if (std::getenv("VEXA_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set VEXA_SLOW_TESTS=1";
  for (const std::uint64_t size : {kLargeDataFile, kLargeDataFile + 1}) {
    const fs::path source = dir_ / "data/big.sqlite";
    fs::create_directories(source.parent_path());
    write_file(source, "");
    fs::resize_file(source, size);
    ASSERT_TRUE(
        write_package(package(), BackupKind::kExport, {{"tags.json", "[]"}}, {}, {{{"data/big.sqlite", source}}}));
    EXPECT_EQ(local_header_is_zip64(package(), "data/big.sqlite"), size > kLargeDataFile) << size;
    EXPECT_FALSE(local_header_is_zip64(package(), "project/tags.json"));
    fs::remove(package());
  }
}

}  // namespace
}  // namespace vexa::server::backup
