/*
 * Tests the export function itself, without HTTP: which files enter a package, in what order, and
 * what stays behind in the export folder. Each test lays out a data folder, calls export_data_dir
 * and reads the resulting zip and its manifest back. Databases are checked for integrity because
 * they may be copied while another connection writes. The remaining cases cover old leftovers, a
 * database that cannot be copied, and masking, where the manifest has to describe the bytes really
 * packed.
 */
#include "vexa-server/src/backup/export.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/tests/export_fixture.hpp"
#include "vexa-server/tests/tags_fixture.hpp"

namespace vexa::server::backup {
namespace {

namespace fs = std::filesystem;
using project::testing::write_file;

using Entry = server::testing::PackageEntry;
using server::testing::integrity_of;
using server::testing::kCollect;
using server::testing::make_database;

class BackupExportTest : public project::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    write_file(project() / "tags.json",
               model::TagDef::write_pretty_list(std::vector<model::TagDef>{server::testing::tag("T1")}));
    write_file(project() / "collect.json", kCollect);
  }
  fs::path data() const { return dir_ / "data"; }
  fs::path export_folder() const { return dir_ / kExportFolder; }
  std::vector<std::string> export_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a missing export folder gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(export_folder(), ec)) out.push_back(e.path().filename().string());
    return out;
  }
  core::Result<fs::path> run(bool with_data, bool mask = false) {
    return export_data_dir(dir_, ExportOptions{with_data, mask, system_now});
  }
};

TEST_F(BackupExportTest, WithDataPacksTheDatabasesInOrderWhileAWriterRuns) {
  make_database(data() / "alarms.sqlite", 64 * 1024);
  make_database(data() / "oee.sqlite", 4096);
  // Made with the later day first, so the expected order cannot come from the order of creation.
  make_database(data() / "history" / "2026-01-02.sqlite", 4096);
  make_database(data() / "history" / "2026-01-01.sqlite", 4096);
  // Not a day file of the history store, whose names end in ".sqlite" exactly.
  make_database(data() / "history" / "2026-01-03.SQLITE", 4096);
  write_file(data() / "history" / "notes.txt", "not a database");
  make_database(data() / "agent-sessions.sqlite", 4096);
  // Written both under data and in the top folder, since neither place may let them into the
  // package.
  for (const char* name : {"agent-model.json", "push-receive.json", "push-targets.json"}) {
    write_file(data() / name, "{}");
    write_file(dir_ / name, "{}");
  }

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto db = core::Db::open((data() / "alarms.sqlite").string(), core::OpenMode::kReadWriteCreate);
    ASSERT_TRUE(db);
    core::Statement insert(*db, "INSERT INTO t (v) VALUES (?1)");
    // Inserts without a pause until told to stop, so the alarm database keeps changing while it is
    // copied.
    for (int i = 0; !stop; ++i) ASSERT_TRUE(insert.run_with(std::int64_t{i}));
  });
  auto package = run(true);
  // The writer is stopped and joined before the first ASSERT on the package; returning with the
  // thread still joinable would end the process.
  stop = true;
  writer.join();
  ASSERT_TRUE(package) << package.error().full();

  std::vector<std::string> data_entries;
  for (const Entry& e : server::testing::package_entries(*package)) {
    if (!e.name.starts_with("data/")) continue;
    data_entries.push_back(e.name);
    EXPECT_EQ(integrity_of(e.data, dir_ / "check.sqlite"), "ok") << e.name;
  }
  const std::vector<std::string> want = {"data/alarms.sqlite", "data/oee.sqlite", "data/history/2026-01-01.sqlite",
                                         "data/history/2026-01-02.sqlite"};
  EXPECT_EQ(data_entries, want);
  auto manifest = read_package_manifest(*package);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->kind, BackupKind::kExport);
  EXPECT_TRUE(manifest->includes_data);
  // Only the finished package may remain; a leftover database copy would show up as a second name.
  EXPECT_EQ(export_files(), std::vector<std::string>{package->filename().string()}) << "the copies are gone";
}

TEST_F(BackupExportTest, WithoutDataOrWithoutDatabasesThePackageHasNoData) {
  // Unparsable tags do not stop an export: the summary counts 0 tags and the file is packed byte
  // for byte.
  write_file(project() / "tags.json", "[broken");
  for (const bool with_data : {false, true}) {
    SCOPED_TRACE(with_data);
    auto package = run(with_data);
    ASSERT_TRUE(package) << package.error().full();
    auto manifest = read_package_manifest(*package);
    ASSERT_TRUE(manifest);
    // Also false when data was asked for, because there is no database to pack: the flag tells
    // what the package holds, not what was requested.
    EXPECT_FALSE(manifest->includes_data);
    EXPECT_EQ(manifest->summary.tags, 0u);
    bool tags_as_they_are = false;
    for (const Entry& e : server::testing::package_entries(*package)) {
      EXPECT_FALSE(e.name.starts_with("data/")) << e.name;
      if (e.name == "project/tags.json") tags_as_they_are = e.data == "[broken";
    }
    EXPECT_TRUE(tags_as_they_are);
  }
}

TEST_F(BackupExportTest, StaleFilesGoAfterAnHour) {
  // Whole seconds keep the ages exact: a fraction lost when the file time is stored could push the
  // 3600 s file over the limit.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  };
  // The limit is exclusive: a file aged 3600 s stays and one aged 3601 s goes. A time ahead of the
  // clock gives a negative age, which counts as fresh.
  const std::vector<Case> cases = {
      {"exactly-an-hour", std::chrono::seconds(3600), true},
      {"a-second-more", std::chrono::seconds(3601), false},
      {"from-the-future", std::chrono::seconds(-60), true},
  };
  fs::create_directories(export_folder() / "folder");
  // Five hours is well past the limit, so the folder survives only because it is a folder.
  fs::last_write_time(export_folder() / "folder", std::chrono::file_clock::from_sys(now - std::chrono::hours(5)));
  for (const Case& c : cases) {
    write_file(export_folder() / c.name, "left by a broken download");
    // Set after the write, which would otherwise reset the time to now.
    fs::last_write_time(export_folder() / c.name, std::chrono::file_clock::from_sys(now - c.age));
  }
  // Static, so the clock lambda below can read it without a capture. The export then measures ages
  // from the same instant as the file times.
  static core::SystemTime fixed;
  fixed = now;
  auto package = export_data_dir(dir_, ExportOptions{false, false, [] { return fixed; }});
  ASSERT_TRUE(package) << package.error().full();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(export_folder() / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(export_folder() / "folder")) << "folders are not removed";
}

TEST_F(BackupExportTest, ABadDatabaseFailsNamingItsPathAndLeavesNoCopy) {
  make_database(data() / "alarms.sqlite", 4096);
  // Plain x bytes have no SQLite header, so this copy fails. The valid alarm database comes
  // earlier in the packing order, so the failure strikes with work already done that has to be
  // cleaned up.
  write_file(data() / "oee.sqlite", std::string(8192, 'x'));
  auto package = run(true);
  ASSERT_FALSE(package);
  EXPECT_NE(package.error().full().find((data() / "oee.sqlite").string()), std::string::npos) << package.error().full();
  EXPECT_TRUE(export_files().empty());
}

TEST_F(BackupExportTest, ARemoteExportMasksTheGatewayPassword) {
  for (const bool mask : {true, false}) {
    SCOPED_TRACE(mask);
    auto package = run(false, mask);
    ASSERT_TRUE(package) << package.error().full();
    auto manifest = read_package_manifest(*package);
    ASSERT_TRUE(manifest);
    // Stays empty when the entry is missing, which then fails the checks of either branch.
    std::string packed;
    for (const Entry& e : server::testing::package_entries(*package)) {
      if (e.name == "project/collect.json") packed = e.data;
    }
    if (mask) {
      EXPECT_NE(packed.find("http://user:***@gw:8080"), std::string::npos) << packed;
      EXPECT_EQ(packed.find("secret"), std::string::npos) << packed;
    } else {
      // Without masking the file must match byte for byte, not merely contain the password.
      EXPECT_EQ(packed, kCollect);
    }
    bool listed = false;
    for (const ManifestFile& f : manifest->files) {
      if (f.path != "project/collect.json") continue;
      listed = true;
      // Hash and size are compared with the packed text, so for a masked export they must be taken
      // after the password is replaced, not from the file on disk.
      EXPECT_EQ(f.sha256, core::sha256_hex(packed));
      EXPECT_EQ(f.size, packed.size());
    }
    // Without this, a manifest that leaves the file out would pass, as the loop would compare
    // nothing.
    EXPECT_TRUE(listed);
  }
}

}  // namespace
}  // namespace vexa::server::backup
