/*
 * Checks the file steps beneath the configuration edits: backing up, replacing and reading. A
 * replacement makes its backup first and writes the new content after it, so the tests make one
 * step at a time fail and look at what is left in the folder. The failures come from subclasses of
 * the operating system's file steps that override a single call, passed in through EditSeams
 * beside the fixed clock.
 */
#include "vexa-server/src/clients/config_file.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "vexa-server/tests/clients_fixture.hpp"

namespace vexa::server::clients {
namespace {

// Five seconds before the epoch, to show that the backup suffix becomes 0 and not -5.
std::chrono::system_clock::time_point before_epoch() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(-5));
}

// The operating system's steps, except that replacing a file fails.
class FailingRename : public core::AtomicFileOps {
 public:
  int rename(const std::filesystem::path&, const std::filesystem::path&) override { return -EACCES; }
};

// The operating system's steps, except that creating a new file fails.
class FailingLink : public core::AtomicFileOps {
 public:
  // Making the backup depends on this step. link(2) refuses a name that already exists, where
  // rename(2) would replace it.
  int link(const std::filesystem::path&, const std::filesystem::path&) override { return -EIO; }
};

class ConfigFileTest : public ClientHomeTest {
 protected:
  EditSeams seams_{&fixed_now};
};

TEST_F(ConfigFileTest, BackupsKeepTheModeAndNeverReplaceAnEarlierOne) {
  const auto file = home_ / "mcp.json";
  put(file, "{\"first\": 1}", 0600);
  const auto first = backup_config(file, seams_);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(first->value(), home_ / "mcp.json.vexa-bak-1700000000");
  // The first star takes the value out of the result, the second takes the path out of the
  // optional.
  EXPECT_EQ(mode_of(**first), 0600u);

  put(file, "{\"second\": 2}", 0600);
  const auto second = backup_config(file, seams_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value(), home_ / "mcp.json.vexa-bak-1700000000-2");
  // The clock stands still, so the plain name and -2 are both taken and the suffix goes on to -3.
  // The file has not changed since the second backup, but a copy is made all the same.
  const auto third = backup_config(file, seams_);
  EXPECT_EQ(third->value(), home_ / "mcp.json.vexa-bak-1700000000-3");

  EXPECT_EQ(read(**first), "{\"first\": 1}");
  EXPECT_EQ(read(**second), "{\"second\": 2}");
  EXPECT_EQ(mode_of(**second), 0600u);
  // The exact list also proves that no temporary file stays behind.
  EXPECT_EQ(names_in(home_),
            (std::vector<std::string>{"mcp.json", "mcp.json.vexa-bak-1700000000", "mcp.json.vexa-bak-1700000000-2",
                                      "mcp.json.vexa-bak-1700000000-3"}));
}

TEST_F(ConfigFileTest, NothingToBackUpIsNoFailure) {
  // A missing file and a folder both count as success without a path, so callers must tell "no
  // backup needed" from an error.
  EXPECT_EQ(backup_config(home_ / "missing.json", seams_).value(), std::nullopt);
  std::filesystem::create_directories(home_ / "folder.json");
  EXPECT_EQ(backup_config(home_ / "folder.json", seams_).value(), std::nullopt);
  EXPECT_EQ(names_in(home_), (std::vector<std::string>{"folder.json"}));

  put(home_ / "old.json", "{}");
  EXPECT_EQ(backup_config(home_ / "old.json", EditSeams{&before_epoch}).value(), home_ / "old.json.vexa-bak-0");
}

TEST_F(ConfigFileTest, ABackupThatCannotBeWrittenStopsTheEdit) {
  const auto file = home_ / "mcp.json";
  put(file, "{}");
  FailingLink ops;
  const auto replaced = replace_config(file, "{\"new\": 1}\n", true, EditSeams{&fixed_now, &ops});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "备份配置文件失败：" + file.string());
  // The outer message names the configuration file, and the first cause names the backup that
  // could not be written.
  ASSERT_FALSE(replaced.error().causes().empty());
  EXPECT_EQ(replaced.error().causes()[0], "写入文件失败：" + (home_ / "mcp.json.vexa-bak-1700000000").string());
  EXPECT_EQ(read(file), "{}");
  EXPECT_EQ(names_in(home_), (std::vector<std::string>{"mcp.json"}));
}

TEST_F(ConfigFileTest, AFailedReplacementLeavesTheFileAndItsBackup) {
  const auto file = home_ / "mcp.json";
  put(file, "{\"kept\": true}", 0640);
  FailingRename ops;
  const auto replaced = replace_config(file, "{}\n", true, EditSeams{&fixed_now, &ops});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "替换文件失败：" + file.string());
  EXPECT_EQ(read(file), "{\"kept\": true}");
  // The backup was complete before the rename failed and it is kept. That is why the successful
  // retry below gets the suffix -2.
  EXPECT_EQ(names_in(home_), (std::vector<std::string>{"mcp.json", "mcp.json.vexa-bak-1700000000"}));

  const auto done = replace_config(file, "{}\n", true, seams_);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->changed);
  EXPECT_EQ(done->backup_path, home_ / "mcp.json.vexa-bak-1700000000-2");
  EXPECT_EQ(read(file), "{}\n");
  // The new content takes over the mode of the file it replaces.
  EXPECT_EQ(mode_of(file), 0640u);
}

TEST_F(ConfigFileTest, ReadingNamesThePathAndRefusesOtherEncodings) {
  // In Latin-1 0xe9 is a letter, but in UTF-8 it must be followed by continuation bytes, and here
  // a quote follows.
  put(home_ / "latin1.json", "{\"a\": \"\xe9\"}");
  const auto bad = read_config_text(home_ / "latin1.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "读取配置失败：" + (home_ / "latin1.json").string());
  std::filesystem::create_directories(home_ / "dir.json");
  EXPECT_EQ(read_config_text(home_ / "dir.json").error().message(), "读取配置失败：" + (home_ / "dir.json").string());
  put(home_ / "ok.json", "{}");
  EXPECT_EQ(read_config_text(home_ / "ok.json").value(), "{}");
}

}  // namespace
}  // namespace vexa::server::clients
