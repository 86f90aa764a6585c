#include "vexa-server/src/backup/snapshots.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_inventory.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/tests/backup_test_support.hpp"
#include "vexa-server/tests/tags_fixture.hpp"

namespace vexa::server::backup {
namespace {

namespace fs = std::filesystem;
using project::testing::write_file;
using server::testing::local_time;

// The wall clock of the snapshot names; each test sets it.
core::SystemTime g_now;
core::SystemTime fixed_now() { return g_now; }

std::vector<std::string> names_of(const std::vector<SnapshotInfo>& list) {
  std::vector<std::string> out;
  for (const SnapshotInfo& s : list) out.push_back(s.name);
  return out;
}

TEST(BackupSnapshotNameTest, ParsesOnlyTheExactForm) {
  struct Case {
    const char* name;
    std::optional<SnapshotName> want;
  };
  const LocalDateTime t{{2025, 3, 1}, 14, 30, 0};
  const Case cases[] = {
      {"project-20250301-143000-auto.vexa.zip", SnapshotName{t, BackupKind::kAuto, 1}},
      {"project-20250301-143000-manual-2.vexa.zip", SnapshotName{t, BackupKind::kManual, 2}},
      {"project-20250301-143000-export-4294967295.vexa.zip", SnapshotName{t, BackupKind::kExport, 4294967295u}},
      {"project-20250301-143000-manual-1.vexa.zip", std::nullopt},
      {"project-20250301-143000-manual-4294967296.vexa.zip", std::nullopt},
      {"project-20250301-143000-manual-+3.vexa.zip", std::nullopt},
      {"project-20250301-143000-manual-.vexa.zip", std::nullopt},
      {"project-20250230-143000-auto.vexa.zip", std::nullopt},
      {"project-20250301-246000-auto.vexa.zip", std::nullopt},
      {"Project-20250301-143000-auto.vexa.zip", std::nullopt},
      {"project-20250301-143000-nightly.vexa.zip", std::nullopt},
      {"project-20250301-143000-Auto.vexa.zip", std::nullopt},
      {"project-20250301-auto.vexa.zip", std::nullopt},
      {"project-20250301-143000-auto.zip", std::nullopt},
      {".project-20250301-143000-auto.vexa.zip.1234-0.part", std::nullopt},
      {"project-x.vexa.zip", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_snapshot_name(c.name), c.want) << c.name;
}

class BackupSnapshotTest : public project::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const std::vector<model::TagDef> tags = {server::testing::tag("T1"), server::testing::tag("T2")};
    write_file(project() / "tags.json", model::TagDef::write_pretty_list(tags));
    write_file(project() / "screens" / "line" / "screen.json",
               model::screen_file_text(project::testing::screen("line")));
    g_now = local_time(2026, 6, 1, 8, 0, 0);
  }
  fs::path backups() const { return dir_ / "backups"; }
  core::Result<SnapshotResult> make(BackupKind kind) { return create_snapshot(dir_, kind, fixed_now); }
  void touch(const std::string& name) { write_file(backups() / name, "not a package"); }
  std::vector<std::string> listed() const { return names_of(list_snapshots(backups())); }

  server::testing::BackupTestEnv env_;
};

TEST_F(BackupSnapshotTest, AnUnchangedScheduledSnapshotIsReusedAndAManualOneIsNot) {
  auto first = make(BackupKind::kAuto);
  ASSERT_TRUE(first.has_value()) << first.error().full();
  EXPECT_EQ(first->file, "project-20260601-080000-auto.vexa.zip");
  EXPECT_FALSE(first->unchanged);
  EXPECT_EQ(first->summary.tags, 2u);
  EXPECT_EQ(first->summary.screens, 1u);

  g_now = local_time(2026, 6, 1, 9, 0, 0);
  auto again = make(BackupKind::kAuto);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->unchanged);
  EXPECT_FALSE(again->file);
  EXPECT_EQ(again->summary, first->summary);
  EXPECT_EQ(listed(), std::vector<std::string>{"project-20260601-080000-auto.vexa.zip"});

  auto manual = make(BackupKind::kManual);
  ASSERT_TRUE(manual.has_value());
  EXPECT_EQ(manual->file, "project-20260601-090000-manual.vexa.zip");

  // The same bytes saved again stay unchanged; one byte more or one file
  // fewer is a change.
  write_file(project() / "tags.json", project_file("tags.json"));
  EXPECT_TRUE(make(BackupKind::kAuto)->unchanged);
  write_file(project() / "tags.json", project_file("tags.json") + " ");
  EXPECT_FALSE(make(BackupKind::kAuto)->unchanged);
  g_now = local_time(2026, 6, 1, 10, 0, 0);
  fs::remove_all(project() / "screens" / "line");
  auto fewer = make(BackupKind::kAuto);
  EXPECT_FALSE(fewer->unchanged);
  EXPECT_EQ(fewer->summary.screens, 0u);
}

TEST_F(BackupSnapshotTest, NamesWithinOneSecondGetCounters) {
  for (const char* want : {"project-20260601-080000-manual.vexa.zip", "project-20260601-080000-manual-2.vexa.zip",
                           "project-20260601-080000-manual-3.vexa.zip"}) {
    auto made = make(BackupKind::kManual);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->file, want);
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"project-20260601-080000-manual-3.vexa.zip",
                                                "project-20260601-080000-manual-2.vexa.zip",
                                                "project-20260601-080000-manual.vexa.zip"}));
}

TEST_F(BackupSnapshotTest, PruningKeepsTheNewestOfTheSameKindOnly) {
  write_file(dir_ / "backup.json", R"({"keep": 3})");
  const std::vector<std::string> others = {
      "project-20260101-000000-manual.vexa.zip", "project-20260101-000000-preimport.vexa.zip",
      "project-20260101-000000-preupdate.vexa.zip", "project-20260101-000000-export.vexa.zip"};
  for (const std::string& n : others) touch(n);
  for (int day = 1; day <= 5; ++day) touch(fmt::format("project-202605{:02}-000000-auto.vexa.zip", day));
  auto made = make(BackupKind::kAuto);
  ASSERT_TRUE(made.has_value());
  const std::vector<std::string> left = listed();
  std::vector<std::string> autos;
  std::ranges::copy_if(left, std::back_inserter(autos),
                       [](const std::string& n) { return n.ends_with("-auto.vexa.zip"); });
  EXPECT_EQ(autos,
            (std::vector<std::string>{"project-20260601-080000-auto.vexa.zip", "project-20260505-000000-auto.vexa.zip",
                                      "project-20260504-000000-auto.vexa.zip"}));
  for (const std::string& n : others) EXPECT_TRUE(fs::exists(backups() / n)) << n;
}

TEST_F(BackupSnapshotTest, OtherKindsKeepTenAndKeepZeroKeepsOne) {
  for (int day = 1; day <= 10; ++day) touch(fmt::format("project-202605{:02}-000000-manual.vexa.zip", day));
  ASSERT_TRUE(make(BackupKind::kManual).has_value());
  EXPECT_FALSE(fs::exists(backups() / "project-20260501-000000-manual.vexa.zip"));
  EXPECT_TRUE(fs::exists(backups() / "project-20260502-000000-manual.vexa.zip"));
  EXPECT_EQ(listed().size(), 10u);

  write_file(dir_ / "backup.json", R"({"keep": 0})");
  touch("project-20260501-000000-auto.vexa.zip");
  ASSERT_TRUE(make(BackupKind::kAuto).has_value());
  EXPECT_FALSE(fs::exists(backups() / "project-20260501-000000-auto.vexa.zip"));
  EXPECT_TRUE(fs::exists(backups() / "project-20260601-080000-auto.vexa.zip"));
}

TEST_F(BackupSnapshotTest, ADamagedTagTableIsPackedAsItIs) {
  write_file(project() / "tags.json", "[{ not json");
  auto made = make(BackupKind::kManual);
  ASSERT_TRUE(made.has_value()) << made.error().full();
  EXPECT_EQ(made->summary.tags, 0u);
  EXPECT_EQ(made->summary.screens, 1u);
  auto manifest = read_package_manifest(backups() / *made->file);
  ASSERT_TRUE(manifest.has_value());
  const auto entries = manifest_project_entries(manifest->files);
  ASSERT_TRUE(entries.contains("tags.json"));
  EXPECT_EQ(entries.at("tags.json").sha256, core::sha256_hex("[{ not json"));
  EXPECT_EQ(manifest->summary.tags, 0u);
}

// Snapshot after snapshot, each summary counts the tag table the package
// holds, as a tolerant load of the packed project counts it: the same table
// again, one of the same size with other names, duplicates, a broken one
// and none at all.
TEST_F(BackupSnapshotTest, EachSnapshotCountsTheTagTableItPacks) {
  const auto table_of = [](const std::vector<std::string>& names) {
    std::vector<model::TagDef> tags;
    for (const std::string& n : names) tags.push_back(server::testing::tag(n));
    return model::TagDef::write_pretty_list(tags);
  };
  const std::string two = table_of({"T1", "T2"});
  const std::string one_twice = table_of({"T1", "T1"});
  ASSERT_EQ(two.size(), one_twice.size());
  const std::optional<std::string> tables[] = {two,           two, one_twice,   table_of({"A", "B", "C"}),
                                               "[{ not json", two, std::nullopt};
  for (const std::optional<std::string>& table : tables) {
    SCOPED_TRACE(table.value_or("(none)"));
    if (table) {
      write_file(project() / "tags.json", *table);
    } else {
      fs::remove(project() / "tags.json");
    }
    auto made = make(BackupKind::kManual);
    ASSERT_TRUE(made.has_value()) << made.error().full();
    auto manifest = read_package_manifest(backups() / *made->file);
    ASSERT_TRUE(manifest.has_value());
    const auto entries = manifest_project_entries(manifest->files);
    EXPECT_EQ(entries.contains("tags.json"), table.has_value());
    if (table) {
      EXPECT_EQ(entries.at("tags.json").sha256, core::sha256_hex(*table));
    }

    auto files = collect_project_files(dir_);
    ASSERT_TRUE(files.has_value());
    std::vector<std::string> dropped;
    const auto loaded = project::load_project_dir(*files, false, dropped);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(manifest->summary.tags, loaded->tags.size());
    EXPECT_EQ(made->summary, manifest->summary);
    EXPECT_EQ(manifest->summary.screens, 1u);
  }
}

TEST_F(BackupSnapshotTest, TheConfiguredFolderIsUsedAndAFailedWriteLeavesNothing) {
  write_file(dir_ / "backup.json", fmt::format(R"({{"dir": "  {}  "}})", (dir_ / "elsewhere").string()));
  auto made = make(BackupKind::kManual);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / *made->file));

  write_file(dir_ / "blocker", "x");
  write_file(dir_ / "backup.json", fmt::format(R"({{"dir": "{}"}})", (dir_ / "blocker" / "sub").string()));
  auto failed = make(BackupKind::kManual);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("创建备份目录失败")) << failed.error().full();
}

TEST_F(BackupSnapshotTest, ListingSkipsForeignNamesAndSortsNewestFirst) {
  for (const char* n : {"notes.txt", "project-x.vexa.zip", ".project-20260601-080000-auto.vexa.zip.77-1.part",
                        "project-20260601-080000-manual-1.vexa.zip", "project-20250230-080000-auto.vexa.zip",
                        "Project-20260601-080000-auto.vexa.zip", "project-20260601-080000-nightly.vexa.zip",
                        "project-20260601-080000-auto.vexa.zip", "project-20260601-080000-auto-2.vexa.zip",
                        "project-20260531-235959-export.vexa.zip"}) {
    touch(n);
  }
  fs::create_directories(backups() / "project-20260602-000000-manual.vexa.zip");
  const std::vector<SnapshotInfo> list = list_snapshots(backups());
  EXPECT_EQ(names_of(list), (std::vector<std::string>{
                                "project-20260602-000000-manual.vexa.zip", "project-20260601-080000-auto-2.vexa.zip",
                                "project-20260601-080000-auto.vexa.zip", "project-20260531-235959-export.vexa.zip"}));
  EXPECT_EQ(list[1].kind_label, "定时");
  EXPECT_EQ(list[1].counter, 2u);
  EXPECT_EQ(list[1].created_at, "2026-06-01T08:00:00+02:00");
  EXPECT_EQ(list[1].size, std::string("not a package").size());
  EXPECT_TRUE(list_snapshots(dir_ / "absent").empty());
}

TEST_F(BackupSnapshotTest, LocalTimesThatAreNotOneInstantHaveNoCreationTime) {
  struct Case {
    const char* name;
    const char* created_at;
  };
  const Case cases[] = {
      {"project-20260329-023000-auto.vexa.zip", ""},  // skipped by the clock
      {"project-20261025-023000-auto.vexa.zip", ""},  // repeated
      {"project-20261025-033000-auto.vexa.zip", "2026-10-25T03:30:00+01:00"},
      {"project-20260329-035959-auto.vexa.zip", "2026-03-29T03:59:59+02:00"},
  };
  for (const Case& c : cases) touch(c.name);
  const std::vector<SnapshotInfo> list = list_snapshots(backups());
  for (const Case& c : cases) {
    const auto it = std::ranges::find(list, std::string(c.name), &SnapshotInfo::name);
    ASSERT_NE(it, list.end()) << c.name;
    EXPECT_EQ(it->created_at, c.created_at) << c.name;
  }
}

TEST_F(BackupSnapshotTest, ASparseSnapshotOverFourGibibytesKeepsItsSize) {
  fs::create_directories(backups());
  const fs::path big = backups() / "project-20260601-080000-export.vexa.zip";
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  constexpr std::uint64_t kSize = (5ull << 30) + 7;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
  ::close(fd);
  const std::vector<SnapshotInfo> list = list_snapshots(backups());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].size, kSize);
  EXPECT_EQ(tree_size(backups()), kSize);
}

TEST_F(BackupSnapshotTest, StoredSnapshotsAreFoundBySafeNamesOnly) {
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"..\\project-20260601-080000-auto.vexa.zip", "备份文件名不对：..\\project-20260601-080000-auto.vexa.zip"},
      {"../project-20260601-080000-auto.vexa.zip", "备份文件名不对：../project-20260601-080000-auto.vexa.zip"},
      {".project-20260601-080000-auto.vexa.zip", "备份文件名不对：.project-20260601-080000-auto.vexa.zip"},
      {"notes.txt", "备份文件名不对：notes.txt"},
      {"project-20260601-090000-auto.vexa.zip", "找不到备份 project-20260601-090000-auto.vexa.zip"},
  };
  for (const Case& c : cases) {
    auto opened = open_stored_snapshot(dir_, c.name);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().message(), c.error);
  }
  auto made = make(BackupKind::kManual);
  ASSERT_TRUE(made.has_value());
  auto label = precheck_snapshot_by_name(dir_, *made->file, [](const fs::path&, StoredSnapshot& s) {
    return core::Result<std::string>(s.label + (s.file.descriptor >= 0 ? " open" : ""));
  });
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(*label, "备份 project-20260601-080000-manual.vexa.zip open");
}

TEST_F(BackupSnapshotTest, StoredSnapshotsAreRegularFilesWithinThePackageLimit) {
  fs::create_directories(backups());
  const std::string fifo = "project-20260601-080000-manual.vexa.zip";
  ASSERT_EQ(::mkfifo((backups() / fifo).c_str(), 0600), 0);
  // A writer holds the FIFO open, so that a blocking open would not hang the
  // test but succeed.
  const int writer = ::open((backups() / fifo).c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string folder = "project-20260601-080000-auto.vexa.zip";
  fs::create_directories(backups() / folder);
  const std::string big = "project-20260601-080000-export.vexa.zip";
  const int fd = ::open((backups() / big).c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxStoredSnapshot + 1)), 0);
  ::close(fd);

  struct Case {
    std::string name;
    std::string error;
    core::ErrorKind kind;
  };
  const Case cases[] = {
      {fifo, "找不到备份 " + fifo + ": 不是普通文件", core::ErrorKind::kNotFound},
      {folder, "找不到备份 " + folder + ": 不是普通文件", core::ErrorKind::kNotFound},
      {big, "备份 " + big + " 超过 512 MB，拒绝读取", core::ErrorKind::kInvalid},
  };
  for (const Case& c : cases) {
    auto opened = open_stored_snapshot(dir_, c.name);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().full(), c.error);
    EXPECT_EQ(opened.error().kind(), c.kind) << c.name;
  }
  ::close(writer);
}

TEST_F(BackupSnapshotTest, SnapshotsBeforeDeletionsHaveARotationOfTheirOwn) {
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(create_deletion_snapshot(dir_, fixed_now).has_value());
  std::vector<std::string> before_deletion = listed();
  ASSERT_EQ(before_deletion.size(), 10u) << "the eleventh prunes the oldest";
  EXPECT_EQ(before_deletion.back(), "project-20260601-080000-manual-2.vexa.zip");
  std::vector<std::string> sorted = before_deletion;
  std::ranges::sort(sorted);
  EXPECT_EQ(core::read_file(backups() / kDeletionRecord).value_or(""), fmt::format("{}\n", fmt::join(sorted, "\n")))
      << "the record names the ten that are left";

  g_now = local_time(2026, 6, 1, 9, 0, 0);
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(make(BackupKind::kManual).has_value());
  const std::vector<std::string> left = listed();
  EXPECT_EQ(left.size(), 20u);
  for (const std::string& n : before_deletion) EXPECT_TRUE(fs::exists(backups() / n)) << n;
  EXPECT_FALSE(fs::exists(backups() / "project-20260601-090000-manual.vexa.zip")) << "manual runs rotate their own";
}

TEST_F(BackupSnapshotTest, StorageSizesCountRegularFilesOnly) {
  write_file(dir_ / "data" / "alarms.sqlite", "12345");
  write_file(dir_ / "data" / "alarms.sqlite-wal", "12");
  write_file(dir_ / "data" / "oee.sqlite", "1");
  fs::create_directories(dir_ / "data" / "alarms.sqlite-dir");
  write_file(dir_ / "data" / "alarms.sqlite-dir" / "x", "1234567");
  fs::create_symlink(dir_ / "data" / "oee.sqlite", dir_ / "data" / "alarms.sqlite-link");
  fs::create_symlink(dir_ / "data", dir_ / "data-link");
  EXPECT_EQ(prefix_files_size(dir_ / "data", "alarms.sqlite"), 7u);
  EXPECT_EQ(tree_size(dir_ / "data"), 15u);
  EXPECT_EQ(tree_size(dir_ / "data-link"), 0u);
  EXPECT_EQ(tree_size(dir_ / "absent"), 0u);
  EXPECT_EQ(prefix_files_size(dir_ / "absent", ""), 0u);
}

}  // namespace
}  // namespace vexa::server::backup
