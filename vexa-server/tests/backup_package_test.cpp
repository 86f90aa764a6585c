#include "vexa-server/src/backup/package.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::server::backup {
namespace {

TEST(BackupKindTest, WordsAndLabels) {
  struct Case {
    BackupKind kind;
    const char* word;
    const char* label;
  };
  for (const Case& c :
       {Case{BackupKind::kAuto, "auto", "定时"}, Case{BackupKind::kManual, "manual", "手动"},
        Case{BackupKind::kPreimport, "preimport", "导入前"}, Case{BackupKind::kPreupdate, "preupdate", "升级前"},
        Case{BackupKind::kExport, "export", "导出"}}) {
    EXPECT_EQ(kind_word(c.kind), c.word);
    EXPECT_EQ(kind_label(c.kind), c.label);
    EXPECT_EQ(backup_kind_from_str(c.word), c.kind);
  }
  for (const char* other : {"Auto", "", "auto ", "import"})
    EXPECT_EQ(backup_kind_from_str(other), std::nullopt) << other;
}

PackageManifest sample() {
  PackageManifest m;
  m.format = "orvanta-project";
  m.format_version = 1;
  m.app_version = "0.2.0";
  m.created_at = "2026-12-17T09:02:03.5+08:00";
  m.kind = BackupKind::kPreimport;
  m.includes_data = true;
  m.files = {{"project/tags.json", 3, std::string(64, 'a')}, {"data/oee.sqlite", 4096, std::string(64, 'b')}};
  m.summary = {1, 2, 3, 4, 5, 6};
  return m;
}

TEST(PackageManifestTest, WrittenPrettyInDeclaredOrderWithoutAFinalLineFeed) {
  PackageManifest empty = sample();
  empty.files.clear();
  empty.includes_data = false;
  EXPECT_EQ(manifest_text(empty), R"({
  "format": "orvanta-project",
  "format_version": 1,
  "app_version": "0.2.0",
  "created_at": "2026-12-17T09:02:03.5+08:00",
  "kind": "preimport",
  "includes_data": false,
  "files": [],
  "summary": {
    "screens": 1,
    "tags": 2,
    "alarm_rules": 3,
    "history_groups": 4,
    "equipments": 5,
    "shifts": 6
  }
})");
  EXPECT_NE(manifest_text(sample()).find(R"(  "files": [
    {
      "path": "project/tags.json",
      "size": 3,
      "sha256": ")"),
            std::string::npos);
  EXPECT_EQ(parse_package_manifest(manifest_text(sample())), sample());
}

TEST(PackageManifestTest, ReadsByTheRecordRules) {
  const std::string minimal =
      R"({"format":"x","format_version":0,"app_version":"a","created_at":"c","kind":"auto","files":[]})";
  auto m = parse_package_manifest(" " + minimal + "\n");
  ASSERT_TRUE(m.has_value()) << m.error().full();
  EXPECT_FALSE(m->includes_data);
  EXPECT_EQ(m->summary, ProjectSummary{});
  auto extra = parse_package_manifest(
      R"({"note":1,"format":"x","format_version":1,"app_version":"a","created_at":"c","kind":"export",)"
      R"("files":[{"path":"p","size":1,"sha256":"s","more":true}]})");
  ASSERT_TRUE(extra.has_value()) << extra.error().full();
  EXPECT_EQ(extra->kind, BackupKind::kExport);

  const std::string head = R"({"format":"x","format_version":1,"app_version":"a","created_at":"c",)";
  for (const std::string& bad : std::vector<std::string>{
           head + R"("kind":"auto"})",                                     // no files
           head + R"("kind":"Auto","files":[]})",                          // not one of the five words
           head + R"("kind":{"auto":null},"files":[]})",                   // not a word
           head + R"("kind":"auto","kind":"auto","files":[]})",            // a key twice
           head + R"("kind":"auto","files":[{"path":"p","size":1}]})",     // a file without sha256
           head + R"("kind":"auto","files":[],"summary":{"screens":1}})",  // a summary without five counts
           head + R"("kind":"auto","files":[],"includes_data":"yes"})",    // a wrong type
           head + R"("kind":"auto","files":[]} x)",                        // something after the object
           R"({"format":"x","format_version":-1,"app_version":"a","created_at":"c","kind":"auto","files":[]})",
       }) {
    auto r = parse_package_manifest(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_EQ(r.error().kind(), core::ErrorKind::kInvalid);
    }
  }
}

TEST(PackageManifestTest, ProjectEntriesAreKeyedBelowProjectAndTheLaterWins) {
  const std::vector<ManifestFile> files = {
      {"project/tags.json", 1, "first"}, {"project/readme.txt", 1, "r"}, {"data/alarms.sqlite", 1, "d"},
      {"project\\alarms.json", 1, "b"},  {"tags.json", 1, "root"},       {"project/screens/a/screen.json", 1, "s"},
      {"project/tags.json", 2, "later"},
  };
  const auto listed = manifest_project_entries(files);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.at("tags.json").sha256, "later");
  EXPECT_EQ(listed.at("screens/a/screen.json").path, "project/screens/a/screen.json");
}

TEST(PackageManifestTest, SummaryValueHasItsKeysInByteOrder) {
  EXPECT_EQ(core::json::to_compact(summary_to_value({1, 2, 3, 4, 5, 6})),
            R"({"alarm_rules":3,"equipments":5,"history_groups":4,"screens":1,"shifts":6,"tags":2})");
}

}  // namespace
}  // namespace vexa::server::backup
