// The data an interrupted upgrade or rollback left in a working folder:
// found for the plug-in page, named in the log once, put back without
// dropping what the plug-in wrote meanwhile, or moved to the trash.
#include "vexa-plugins/src/staging_sweep.hpp"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;

// A process id no running process has (above any pid_max).
constexpr long kEndedWriter = 2'147'483'000;

class KeptStateTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    paths_ = plugin_paths(dir_ / "data");
    // The plug-in runs with a state/ of its own, made when the old one was missing.
    testing::put(plugin_dir(paths_, "opcua") / "plugin.json", "{}");
    testing::put(plugin_dir(paths_, "opcua") / "state" / "pki" / "new-cert.pem", "new");
  }
  // A working folder `<prefix>-<id>-<stamp>-<writer>-1` holding state/ with `files`.
  std::string leave(const std::string& prefix, const std::string& stamp, long writer,
                    const std::vector<std::string>& files, const std::string& id = "opcua") {
    const std::string name = fmt::format("{}-{}-{}-{}-1", prefix, id, stamp, writer);
    fs::create_directories(staging_dir(paths_) / name / "state");
    for (const std::string& f : files) testing::put(staging_dir(paths_) / name / "state" / f, "kept " + f);
    return name;
  }
  fs::path current_state() const { return plugin_dir(paths_, "opcua") / "state"; }
  std::vector<std::string> trash() const { return testing::names_in(trash_dir(paths_)); }

  PluginPaths paths_;
};

TEST_F(KeptStateTest, TheNewestFolderOfAnEndedOperationIsOffered) {
  EXPECT_FALSE(find_kept_state(paths_, "opcua"));
  leave("install", "20261230100000", kEndedWriter, {"pki/own-cert.pem", "pki/own-key.pem"});
  const std::string newest = leave("rollback", "20261230110000", kEndedWriter, {"pki/own-cert.pem"});
  // Not offered: a writer that still runs, another plug-in, a folder without state/.
  leave("install", "20261230120000", static_cast<long>(::getppid()), {"x"});
  leave("install", "20261230130000", kEndedWriter, {"x"}, "opcua-extra");
  fs::create_directories(staging_dir(paths_) / fmt::format("install-opcua-20261230140000-{}-1", kEndedWriter));

  const std::optional<KeptState> kept = find_kept_state(paths_, "opcua");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name, newest);
  EXPECT_EQ(kept->files, 1u);
  EXPECT_EQ(kept->bytes, std::string("kept pki/own-cert.pem").size());
  EXPECT_EQ(kept->current_files, 1u);
  EXPECT_EQ(kept->dir, (staging_dir(paths_) / newest).string());
}

TEST_F(KeptStateTest, TheStartUpSweepKeepsItAndNamesItOnce) {
  const std::string name = leave("install", "20261230100000", kEndedWriter, {"pki/own-cert.pem"});
  sweep_staging(paths_);
  EXPECT_TRUE(fs::exists(staging_dir(paths_) / name / ".kept-state-told")) << "named in the log";
  const auto told = fs::last_write_time(staging_dir(paths_) / name / ".kept-state-told");
  sweep_staging(paths_);
  EXPECT_EQ(fs::last_write_time(staging_dir(paths_) / name / ".kept-state-told"), told);
  EXPECT_EQ(find_kept_state(paths_, "opcua")->name, name);
}

// OPC UA made new certificates while its own were aside: a restore puts
// its own back and keeps the new ones in the trash.
TEST_F(KeptStateTest, ARestoreNeverDropsTheFilesOfTheStateItReplaces) {
  const std::string name = leave("install", "20261230100000", kEndedWriter, {"pki/own-cert.pem"});
  auto restored = restore_kept_state(paths_, "opcua", name);
  ASSERT_TRUE(restored) << restored.error().full();
  EXPECT_EQ(read(current_state() / "pki" / "own-cert.pem"), "kept pki/own-cert.pem");
  EXPECT_FALSE(fs::exists(current_state() / "pki" / "new-cert.pem"));
  ASSERT_TRUE(restored->replaced);
  EXPECT_EQ(read(*restored->replaced / "pki" / "new-cert.pem"), "new");
  EXPECT_EQ(restored->replaced->parent_path(), trash_dir(paths_));
  EXPECT_FALSE(find_kept_state(paths_, "opcua")) << "offered no more";

  // Over an empty state/ nothing goes to the trash.
  fs::remove_all(current_state());
  fs::create_directories(current_state());
  const std::string again = leave("rollback", "20261230110000", kEndedWriter, {"db.sqlite"});
  auto second = restore_kept_state(paths_, "opcua", again);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_FALSE(second->replaced);
  EXPECT_EQ(read(current_state() / "db.sqlite"), "kept db.sqlite");
}

TEST_F(KeptStateTest, ADiscardMovesTheKeptDataToTheTrashAndLeavesTheStateAlone) {
  const std::string name = leave("install", "20261230100000", kEndedWriter, {"pki/own-cert.pem"});
  auto trash = discard_kept_state(paths_, "opcua", name);
  ASSERT_TRUE(trash) << trash.error().full();
  EXPECT_EQ(read(*trash / "pki" / "own-cert.pem"), "kept pki/own-cert.pem");
  EXPECT_EQ(read(current_state() / "pki" / "new-cert.pem"), "new");
  EXPECT_FALSE(find_kept_state(paths_, "opcua"));
}

TEST_F(KeptStateTest, OnlyTheOfferedFolderIsTaken) {
  const std::string older = leave("install", "20261230100000", kEndedWriter, {"a"});
  leave("install", "20261230110000", kEndedWriter, {"b"});
  const std::string message = "插件「opcua」没有中断操作留下的数据可恢复";
  for (const std::string& name : {older, std::string("../opcua/state"), std::string("unzip-x")}) {
    auto restored = restore_kept_state(paths_, "opcua", name);
    ASSERT_FALSE(restored) << name;
    EXPECT_EQ(restored.error().message(), message);
    EXPECT_EQ(restored.error().kind(), core::ErrorKind::kNotFound);
    auto discarded = discard_kept_state(paths_, "opcua", name);
    ASSERT_FALSE(discarded) << name;
    EXPECT_EQ(discarded.error().message(), message);
  }
  EXPECT_EQ(read(current_state() / "pki" / "new-cert.pem"), "new");
  EXPECT_TRUE(trash().empty());
}

}  // namespace
}  // namespace vexa::plugins::store
