#include "vexa-server/src/backup/settings.hpp"

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/tests/backup_test_support.hpp"

namespace vexa::server::backup {
namespace {

namespace fs = std::filesystem;
using project::testing::write_file;

class BackupSettingsTest : public vexa::testing::TempDirTest {
 protected:
  fs::path file() const { return dir_ / "backup.json"; }
  server::testing::BackupTestEnv env_;
};

BackupSettings with(auto change) {
  BackupSettings s;
  change(s);
  return s;
}

TEST_F(BackupSettingsTest, ReadsTheFileOrFallsBackToTheDefaults) {
  struct Case {
    const char* text;  // nullptr: no file
    BackupSettings want;
    bool warned;
  };
  const Case cases[] = {
      {nullptr, {}, false},
      {"{}", {}, false},
      {" {\"keep\": 3}\n", with([](BackupSettings& s) { s.keep = 3; }), false},
      {R"({"time":"25:00","keep":500,"dir":"   "})", with([](BackupSettings& s) {
         s.time = "25:00";
         s.keep = 500;
         s.dir = "   ";
       }),
       false},
      // Keys are matched exactly; undeclared ones are skipped at both levels.
      {R"({"Enabled":false,"other":[1],"last":{"at":"x","ok":true,"message":"m","more":1}})",
       with([](BackupSettings& s) { s.last = LastRun{"x", true, "m", std::nullopt, 0, std::nullopt}; }), false},
      {R"({"keep":-1})", {}, true},
      {R"({"keep":2.5})", {}, true},
      {R"({"keep":4294967296})", {}, true},
      {R"({"enabled":null})", {}, true},
      {R"({"keep":3,"last":{}})", {}, true},
      {R"({"last":{"at":"x","ok":true}})", {}, true},
      {R"({"keep":3,"keep":4})", {}, true},
      {R"({"keep":3} x)", {}, true},
      {"[]", {}, true},
      {"\xff\xfe{}", {}, false},  // not UTF-8: unreadable
  };
  for (const Case& c : cases) {
    fs::remove(file());
    if (c.text) write_file(file(), c.text);
    const std::size_t before = env_.log().warnings().size();
    EXPECT_EQ(load_settings(dir_), c.want) << (c.text ? c.text : "(no file)");
    const std::vector<std::string> warnings = env_.log().warnings();
    ASSERT_EQ(warnings.size(), before + (c.warned ? 1 : 0)) << (c.text ? c.text : "(no file)");
    if (c.warned) {
      EXPECT_TRUE(warnings.back().starts_with("备份设置 " + file().string() + " 解析失败，按默认值处理："))
          << warnings.back();
    }
  }
}

TEST_F(BackupSettingsTest, SavesPrettyJsonWithNullsAndOneLineFeed) {
  const fs::path nested = dir_ / "new" / "data";
  ASSERT_TRUE(save_settings(nested, BackupSettings{}).has_value());
  EXPECT_EQ(read(nested / "backup.json"),
            "{\n  \"enabled\": true,\n  \"time\": \"00:00\",\n  \"keep\": 7,\n  \"dir\": null,\n  \"last\": null\n}\n");

  BackupSettings failed;
  failed.last = LastRun{"2026-03-01T02:00:05.250+01:00", false, "定时备份失败：x", std::nullopt, 2, "2026-02-28"};
  ASSERT_TRUE(save_settings(dir_, failed).has_value());
  EXPECT_EQ(
      read(file()),
      "{\n  \"enabled\": true,\n  \"time\": \"00:00\",\n  \"keep\": 7,\n  \"dir\": null,\n  \"last\": {\n"
      "    \"at\": \"2026-03-01T02:00:05.250+01:00\",\n    \"ok\": false,\n    \"message\": \"定时备份失败：x\",\n"
      "    \"file\": null,\n    \"attempts\": 2,\n    \"last_auto_ok_date\": \"2026-02-28\"\n  }\n}\n");
  EXPECT_EQ(load_settings(dir_), failed);
}

TEST_F(BackupSettingsTest, ASaveThatCannotCreateTheDataDirectoryChangesNothing) {
  write_file(dir_ / "blocker", "x");
  auto saved = save_settings(dir_ / "blocker" / "data", BackupSettings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "创建数据目录失败：" + (dir_ / "blocker" / "data").string());
  EXPECT_EQ(read(dir_ / "blocker"), "x");
}

TEST_F(BackupSettingsTest, TheFolderIsTheTrimmedDirOrTheDefault) {
  struct Case {
    std::optional<std::string> dir;
    fs::path want;
  };
  const Case cases[] = {
      {std::nullopt, dir_ / "backups"},
      {"", dir_ / "backups"},
      {" \t\u3000", dir_ / "backups"},
      {"  /srv/backups  ", "/srv/backups"},
  };
  for (const Case& c : cases) {
    BackupSettings s;
    s.dir = c.dir;
    EXPECT_EQ(backup_dir(dir_, s), c.want) << c.dir.value_or("(null)");
  }
}

// The settings endpoint and the run recorder read-modify-write the same
// file: neither loses the other's change.
TEST_F(BackupSettingsTest, ConcurrentUpdatesKeepBothChanges) {
  constexpr std::uint32_t kRounds = 150;
  std::thread config([this] {
    for (std::uint32_t i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(update_settings(dir_, [i](BackupSettings& s) { s.keep = i; }).has_value());
    }
  });
  std::thread runs([this] {
    for (std::uint32_t i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(update_settings(dir_, [i](BackupSettings& s) {
                    s.last = LastRun{"2026-06-01T08:00:00+02:00", true, "手动备份成功", std::nullopt, i, std::nullopt};
                  }).has_value());
    }
  });
  config.join();
  runs.join();
  const BackupSettings s = load_settings(dir_);
  EXPECT_EQ(s.keep, kRounds);
  ASSERT_TRUE(s.last);
  EXPECT_EQ(s.last->attempts, kRounds);
}

TEST(BackupSettingsFieldTest, NamesTheFiveMembers) {
  EXPECT_EQ(backup_settings_field_from_str("enabled"), BackupSettingsField::kEnabled);
  EXPECT_EQ(backup_settings_field_from_str("last"), BackupSettingsField::kLast);
  EXPECT_EQ(backup_settings_field_from_str("Keep"), BackupSettingsField::kSkip);
}

}  // namespace
}  // namespace vexa::server::backup
