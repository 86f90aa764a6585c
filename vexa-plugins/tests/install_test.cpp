/*
 * Runs the install, upgrade, rollback and uninstall of one plug-in on real folders under a
 * temporary directory and checks what is on disk afterwards. The fixture writes a development
 * folder per version and installs it through install_staged; the tests then read the installed
 * folder, the kept previous version, the staging folder and the settings. Two FolderOps subclasses
 * break a chosen step: one returns an error from a move, which exercises the undo in a running
 * process, and the other kills the process, which leaves the clean-up to the sweep.
 */
#include "vexa-plugins/src/install.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/src/folder_walk.hpp"
#include "vexa-plugins/src/installed.hpp"
#include "vexa-plugins/src/settings.hpp"
#include "vexa-plugins/src/staging_sweep.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::store {
namespace {

namespace fs = std::filesystem;

// Also the id in the manifests that source() writes, so the expected messages and trash names that
// spell out alarm-daily hold only for this value.
constexpr std::string_view kId = "alarm-daily";

// Fails the first move that `matches` picks (every one, unless `once`),
// before anything moves.
class FailingMoves : public FolderOps {
 public:
  // With the default `once`, a later move to the same target goes through, so an undo can succeed;
  // `once` = false makes the undo fail as well.
  explicit FailingMoves(std::function<bool(const fs::path&, const fs::path&)> matches, bool once = true)
      : matches_(std::move(matches)), once_(once) {}
  core::Result<void> move_dir(const fs::path& from, const fs::path& to) override {
    if ((!once_ || !failed_) && matches_(from, to)) {
      failed_ = true;
      return core::fail("模拟的移动失败", core::ErrorKind::kInternal);
    }
    return FolderOps::move_dir(from, to);
  }
  // Tells a test that the picked move was really reached, and that the install did not fail
  // earlier for some other reason.
  bool failed() const { return failed_; }

 private:
  std::function<bool(const fs::path&, const fs::path&)> matches_;
  bool once_;
  bool failed_ = false;
};

// Kills the process with SIGKILL at the folder operation numbered `at` (0
// first): before a move, or halfway through a removal, as a kill -9 of the
// server would at that step.
class KillingOps : public FolderOps {
 public:
  explicit KillingOps(int at) : at_(at) {}
  core::Result<void> move_dir(const fs::path& from, const fs::path& to) override {
    // Moves and removals share one counter, so with at = 1 the first operation of either kind runs
    // and the second one kills. SIGKILL cannot be caught: no destructor and no undo code runs
    // after it.
    if (count_++ == at_) ::raise(SIGKILL);
    return FolderOps::move_dir(from, to);
  }
  core::Result<void> remove_tree(const fs::path& dir) override {
    if (count_++ == at_) {
      // Counts regular files only. The first, third, fifth and so on in listing order are removed,
      // so of five files two stay and the folder is neither whole nor empty.
      int n = 0;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && n++ % 2 == 0) fs::remove(e.path());
      }
      ::raise(SIGKILL);
    }
    return FolderOps::remove_tree(dir);
  }

 private:
  int at_;
  int count_ = 0;
};

// The helpers read paths_ on each call, so a test may point it at another data folder and they
// follow.
class InstallTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    paths_ = plugin_paths(dir_ / "data");
  }
  // A development folder of version `version` with a file naming it, and
  // test data in its own state/.
  fs::path source(
      std::string_view version,
      std::string_view members = R"("provides":{"ask":[{"title":"t","prompt":"p"}]},"data_access":["alarms"])") {
    // The folder is named after the version, so several versions stand side by side and a repeated
    // version writes into the same folder.
    const fs::path dir = dir_ / "src" / std::string(version);
    testing::write_plugin(dir, kId, version, members);
    testing::put(dir / "lib" / "version.txt", version);
    // This data must not travel with the package: a first install is expected to have an empty
    // state/.
    testing::put(dir / "state" / "fixture.db", "test data");
    return dir;
  }
  // Writes the development folder, reads its manifest back and installs from there. The text
  // "/dev/alarm-daily" is only what the settings record as the source, not the folder that is
  // installed.
  core::Result<InstallOutcome> install(std::string_view version, FolderOps& ops = FolderOps::system()) {
    const fs::path dir = source(version);
    auto m = read_manifest_file(dir);
    EXPECT_TRUE(m.has_value());
    return install_staged(paths_, dir, *m, "/dev/alarm-daily", ops);
  }
  fs::path installed() const { return plugin_dir(paths_, kId); }
  fs::path kept() const { return previous_dir(paths_, kId); }
  std::vector<std::string> staging_leftovers() const { return testing::names_in(staging_dir(paths_)); }

  PluginPaths paths_;
};

// source() always puts a file into the development state/, so the empty state/ here shows that a
// package's own data is left behind. With nothing installed before, there is no previous version
// in the outcome and no kept folder.
TEST_F(InstallTest, FirstInstallStartsWithAnEmptyState) {
  auto out = install("0.1.0");
  ASSERT_TRUE(out.has_value()) << out.error().full();
  EXPECT_EQ(*out, (InstallOutcome{std::string(kId), "0.1.0", installed().string(), std::nullopt}));
  EXPECT_EQ(read(installed() / "lib" / "version.txt"), "0.1.0");
  EXPECT_TRUE(fs::is_directory(installed() / "state"));
  EXPECT_TRUE(fs::is_empty(installed() / "state"));
  EXPECT_FALSE(fs::exists(kept()));
  EXPECT_TRUE(staging_leftovers().empty());

  const PluginSetting s = load_settings(paths_).plugins.at(std::string(kId));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.data_access, std::vector<std::string>{"alarms"});
  // Only the length is checked, because the text depends on the moment of the install.
  EXPECT_EQ(s.installed_at.size(), 19u) << s.installed_at;
  EXPECT_EQ(s.source, "/dev/alarm-daily");
}

TEST_F(InstallTest, UpgradesKeepStateAndOneVersion) {
  ASSERT_TRUE(install("0.1.0").has_value());
  testing::put(installed() / "state" / "jobs.db", "person's data");
  // Gives the upgrade two settings to treat differently: the switched-off state must survive it,
  // while the switch of a tool that the new manifest does not declare must be dropped.
  ASSERT_TRUE(update_settings(paths_, [](Settings& s) {
                PluginSetting& e = s.plugins[std::string(kId)];
                e.enabled = false;
                e.tools["read_gone"] = true;
              }).has_value());

  auto up = install("0.2.0");
  ASSERT_TRUE(up.has_value()) << up.error().full();
  EXPECT_EQ(up->previous_version, "0.1.0");
  EXPECT_EQ(read(installed() / "lib" / "version.txt"), "0.2.0");
  EXPECT_EQ(read(installed() / "state" / "jobs.db"), "person's data");
  EXPECT_EQ(read(kept() / "lib" / "version.txt"), "0.1.0");
  // There is one state/, and it belongs to whichever version is installed; the kept version goes
  // without.
  EXPECT_FALSE(fs::exists(kept() / "state"));
  const PluginSetting s = load_settings(paths_).plugins.at(std::string(kId));
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.tools.empty());  // the manifest declares no tool `read_gone`

  // The second upgrade replaces the kept version: 0.2.0 takes the place of 0.1.0, while the data
  // written under 0.1.0 is still with the installed version.
  auto again = install("0.3.0");
  ASSERT_TRUE(again.has_value()) << again.error().full();
  EXPECT_EQ(again->previous_version, "0.2.0");
  EXPECT_EQ(read(kept() / "lib" / "version.txt"), "0.2.0");
  EXPECT_EQ(read(installed() / "state" / "jobs.db"), "person's data");
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(InstallTest, TheInstalledFolderIsNoSource) {
  ASSERT_TRUE(install("0.1.0").has_value());
  auto m = read_manifest_file(installed());
  ASSERT_TRUE(m.has_value());
  testing::put(installed() / "sub" / "plugin.json", "{}");
  // The folder itself, a folder below it, and a path that leads back to it through "..". The last
  // differs as text, so comparing the paths as typed would miss it. The same readable manifest is
  // passed each time, so the refusal comes from the location alone.
  for (const fs::path& from : {installed(), installed() / "sub", installed() / "lib" / ".."}) {
    auto r = install_staged(paths_, from, *m, "x");
    ASSERT_FALSE(r.has_value()) << from;
    EXPECT_EQ(r.error().message(), "不能拿已安装的目录当来源重装，请指向你的开发目录或压缩包");
    EXPECT_TRUE(staging_leftovers().empty()) << from;
  }
}

TEST_F(InstallTest, ALinkInThePackageStopsBeforeStaging) {
  const fs::path dir = source("0.1.0");
  // The link sits one level down, so the check has to walk the whole package; the message names it
  // relative to the package root.
  fs::create_symlink("/etc/passwd", dir / "lib" / "passwd");
  auto m = read_manifest_file(dir);
  auto r = install_staged(paths_, dir, *m, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "插件里有符号链接，不装：lib/passwd");
  // The staging folder does not even exist, which shows that the check ran before anything was
  // written.
  EXPECT_FALSE(fs::exists(staging_dir(paths_)));
}

TEST_F(InstallTest, AFailedPlacementPutsTheInstalledVersionBack) {
  ASSERT_TRUE(install("0.1.0").has_value());
  testing::put(installed() / "state" / "jobs.db", "person's data");
  // Picks by target only, which hits the move of the new version into its place. The undo moves
  // the old version to that same path and is let through, because this object fails once.
  FailingMoves ops([&](const fs::path&, const fs::path& to) { return to == installed(); });
  auto r = install("0.2.0", ops);
  ASSERT_TRUE(ops.failed());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "放入插件目录失败：模拟的移动失败");
  EXPECT_EQ(read(installed() / "lib" / "version.txt"), "0.1.0");
  EXPECT_EQ(read(installed() / "state" / "jobs.db"), "person's data");
  // The old version is the installed one again, so it must not also be left as a kept one.
  EXPECT_FALSE(fs::exists(kept()));
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(InstallTest, AStateThatCannotBeMovedBackStaysInStaging) {
  ASSERT_TRUE(install("0.1.0").has_value());
  testing::put(installed() / "state" / "jobs.db", "person's data");
  // The placement fails, and so does the move back of the installed version.
  FailingMoves ops([&](const fs::path&, const fs::path& to) { return to == installed(); }, false);
  ASSERT_FALSE(install("0.2.0", ops).has_value());
  // The working folder must outlive this failure, because the person's data is in it; cleaning it
  // up as after an ordinary failed install would delete that data.
  const std::vector<std::string> left = staging_leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(read(staging_dir(paths_) / left[0] / "state" / "jobs.db"), "person's data");
}

TEST_F(InstallTest, RollbackSwapsTheTwoVersions) {
  ASSERT_TRUE(install("0.1.0").has_value());
  ASSERT_TRUE(install("0.2.0").has_value());
  testing::put(installed() / "state" / "jobs.db", "person's data");
  // Taken after both installs, and compared with the entry after two rollbacks: going back and
  // forth must not change the plug-in's settings.
  const PluginSetting before = load_settings(paths_).plugins.at(std::string(kId));

  // A rollback exchanges the folders instead of dropping one: 0.2.0 installed with 0.1.0 kept
  // becomes the reverse, so a second rollback undoes the first. The state/ stays with the
  // installed place both times.
  auto back = rollback(paths_, kId);
  ASSERT_TRUE(back.has_value()) << back.error().full();
  EXPECT_EQ(*back, (RollbackOutcome{"0.2.0", "0.1.0"}));
  EXPECT_EQ(read(installed() / "lib" / "version.txt"), "0.1.0");
  EXPECT_EQ(read(installed() / "state" / "jobs.db"), "person's data");
  EXPECT_EQ(read(kept() / "lib" / "version.txt"), "0.2.0");
  EXPECT_FALSE(fs::exists(kept() / "state"));

  auto forth = rollback(paths_, kId);
  ASSERT_TRUE(forth.has_value()) << forth.error().full();
  EXPECT_EQ(*forth, (RollbackOutcome{"0.1.0", "0.2.0"}));
  EXPECT_EQ(read(installed() / "lib" / "version.txt"), "0.2.0");
  EXPECT_EQ(read(installed() / "state" / "jobs.db"), "person's data");
  EXPECT_EQ(load_settings(paths_).plugins.at(std::string(kId)), before);
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(InstallTest, ARollbackThatFailsHalfwayPutsEverythingBack) {
  ASSERT_TRUE(install("0.1.0").has_value());
  ASSERT_TRUE(install("0.2.0").has_value());
  testing::put(installed() / "state" / "jobs.db", "person's data");
  // The kept version cannot take the installed one's place.
  FailingMoves ops([&](const fs::path& from, const fs::path& to) { return from == kept() && to == installed(); });
  auto r = rollback(paths_, kId, ops);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(read(installed() / "lib" / "version.txt"), "0.2.0");
  EXPECT_EQ(read(installed() / "state" / "jobs.db"), "person's data");
  EXPECT_EQ(read(kept() / "lib" / "version.txt"), "0.1.0");
  EXPECT_TRUE(staging_leftovers().empty());
}

TEST_F(InstallTest, RollbackNeedsBothVersions) {
  ASSERT_TRUE(install("0.1.0").has_value());
  auto none = rollback(paths_, kId);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "插件「alarm-daily」没有上一版可回退");
  // The second install creates a kept version, so once the installed folder is removed it is the
  // only thing missing, and the message must say so.
  ASSERT_TRUE(install("0.2.0").has_value());
  fs::remove_all(installed());
  auto gone = rollback(paths_, kId);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "插件「alarm-daily」没有安装");
}

TEST_F(InstallTest, UninstallMovesEverythingToTheTrash) {
  ASSERT_TRUE(install("0.1.0").has_value());
  ASSERT_TRUE(install("0.2.0").has_value());
  testing::put(installed() / "state" / "jobs.db", "person's data");
  // An entry for another plug-in, to show that uninstalling takes out one entry and leaves the
  // rest of the file.
  ASSERT_TRUE(update_settings(paths_, [](Settings& s) { s.plugins["other"] = {}; }).has_value());

  auto trash = uninstall(paths_, kId);
  ASSERT_TRUE(trash.has_value()) << trash.error().full();
  EXPECT_EQ(trash->parent_path(), trash_dir(paths_));
  EXPECT_TRUE(trash->filename().string().starts_with("alarm-daily-")) << *trash;
  // The sample name only supplies the length; the digits after the id depend on the clock.
  EXPECT_EQ(trash->filename().string().size(), std::string("alarm-daily-20261217-134500").size());
  // Both versions go into one trash folder, the installed one as current/ with its state/ and the
  // kept one as prev/.
  EXPECT_EQ(read(*trash / "current" / "lib" / "version.txt"), "0.2.0");
  EXPECT_EQ(read(*trash / "current" / "state" / "jobs.db"), "person's data");
  EXPECT_EQ(read(*trash / "prev" / "lib" / "version.txt"), "0.1.0");
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_FALSE(fs::exists(kept()));
  // Compared as text, so the key order, the indentation and the defaults of an empty entry are
  // checked too.
  EXPECT_EQ(read(paths_.plugins / ".settings.json"), R"({
  "plugins": {
    "other": {
      "enabled": true,
      "tools": {},
      "data_access": [],
      "installed_at": "",
      "source": ""
    }
  }
})");

  auto again = uninstall(paths_, kId);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "插件「alarm-daily」没有安装");
}

TEST_F(InstallTest, ConcurrentTogglesAndInstallsLoseNoChange) {
  constexpr int kToggles = 40;
  // This thread and the installs below change the same settings file. If either wrote back a copy
  // read before the other's change, that change would vanish. Each toggle uses a name of its own,
  // so a lost one shows up as a missing entry.
  std::thread toggler([&] {
    for (int i = 0; i < kToggles; ++i) {
      auto r = update_settings(paths_, [&](Settings& s) { s.plugins[fmt::format("other-{}", i)].enabled = false; });
      ASSERT_TRUE(r.has_value()) << r.error().full();
    }
  });
  for (const char* version : {"0.1.0", "0.2.0", "0.3.0"}) {
    auto out = install(version);
    ASSERT_TRUE(out.has_value()) << out.error().full();
  }
  toggler.join();
  const Settings s = load_settings(paths_);
  // The 40 toggled names and the installed plug-in make 41 entries; three installs of the same id
  // still give one.
  EXPECT_EQ(s.plugins.size(), static_cast<std::size_t>(kToggles) + 1);
  EXPECT_EQ(s.plugins.at(std::string(kId)).source, "/dev/alarm-daily");
  for (int i = 0; i < kToggles; ++i) EXPECT_FALSE(s.plugins.at(fmt::format("other-{}", i)).enabled) << i;
}

TEST_F(InstallTest, MovesFallBackToCopying) {
  const fs::path from = dir_ / "from";
  testing::put(from / "a" / "b.txt", "b");
  testing::put(from / "c.txt", "c");
  fs::create_symlink("/etc/passwd", from / "link");
  ASSERT_TRUE(copy_tree(from, dir_ / "copy").has_value());
  EXPECT_EQ(read(dir_ / "copy" / "a" / "b.txt"), "b");
  EXPECT_EQ(read(dir_ / "copy" / "c.txt"), "c");
  // The link is left out without failing the copy. symlink_status looks at the entry itself, where
  // a plain exists() would follow the link to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "copy" / "link")));

  // None of the target's parent folders exist yet, so the move has to create them.
  ASSERT_TRUE(move_dir(from, dir_ / "deep" / "er" / "to").has_value());
  EXPECT_EQ(read(dir_ / "deep" / "er" / "to" / "a" / "b.txt"), "b");
  EXPECT_FALSE(fs::exists(from));
}

// An upgrade that the old code killed while it deleted the kept version in
// place left .prev holding part of its files; that folder is no version to
// go back to.
TEST_F(InstallTest, AKeptVersionLeftHalfDeletedIsNoRollback) {
  ASSERT_TRUE(install("0.1.0").has_value());
  ASSERT_TRUE(install("0.2.0").has_value());
  // Builds the torn folder by hand: one file is gone, and so is the marker that vouches for the
  // kept version. Its plugin.json is still readable, so only the missing marker can tell that it
  // is not whole.
  fs::remove(kept() / "lib" / "version.txt");
  fs::remove(kept_marker(paths_, kId));
  EXPECT_EQ(previous_manifest(paths_, kId), std::nullopt);
  auto r = rollback(paths_, kId);
  ASSERT_FALSE(r.has_value());
  // The kept folder does exist, so the refusal differs from the one for a plug-in that has no
  // previous version.
  EXPECT_EQ(r.error().message(), "插件「alarm-daily」的上一版不完整（上次升级或回退中途被打断），不能回退");
  EXPECT_EQ(read(installed() / "lib" / "version.txt"), "0.2.0");
}

// The process is killed at each folder step of an upgrade in turn; after the
// start-up sweep the installed folder is one whole version, a rollback is
// refused or installs one whole version, the plug-in's data is in the
// installed folder or in the one working folder kept for it, and no other
// working folder is left.
TEST_F(InstallTest, AnUpgradeKilledAtAnyStepLeavesNothingTorn) {
  const std::vector<std::string> versions{"0.1.0", "0.2.0", "0.3.0"};
  std::map<std::string, std::string> prints;  // fingerprint -> version
  for (const std::string& v : versions) {
    const fs::path dir = source(v);
    // Many files that name their version make a half-done removal, or a mix of two versions, show
    // in the fingerprint.
    for (int i = 0; i < 40; ++i) testing::put(dir / "lib" / fmt::format("part-{}.txt", i), v);
    // Taken from development folders, whose state/ differs from that of an installed one; the
    // lookups below rely on the fingerprint not depending on state/.
    prints[*fingerprint_folder(dir)] = v;
  }
  // Unlike install(), this does not write the development folder again, so the child process does
  // nothing but the upgrade.
  auto upgrade = [&](const std::string& v, FolderOps& ops) {
    const fs::path dir = dir_ / "src" / v;
    return install_staged(paths_, dir, *read_manifest_file(dir), "/dev/alarm-daily", ops);
  };
  bool completed = false;
  // Each round kills one step later, until the child has fewer steps than `at` asks for and exits
  // by itself. The bound of 20 only stops a loop that never gets there, which the check after it
  // reports.
  for (int at = 0; !completed && at < 20; ++at) {
    SCOPED_TRACE(fmt::format("killed at folder step {}", at));
    // Each round has its own data folder, so what one kill leaves behind cannot affect the next.
    paths_ = plugin_paths(dir_ / fmt::format("data-{}", at));
    ASSERT_TRUE(upgrade("0.1.0", FolderOps::system()).has_value());
    ASSERT_TRUE(upgrade("0.2.0", FolderOps::system()).has_value());
    testing::put(installed() / "state" / "jobs.db", "person's data");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // KillingOps ends the process it runs in, so the upgrade runs in a child and the parent lives
    // on to inspect the folders. ::_exit skips the exit handlers copied from the parent, so the
    // child does no clean-up or reporting of its own.
    if (child == 0) {
      KillingOps ops(at);
      (void)upgrade("0.3.0", ops);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    completed = WIFEXITED(status);
    if (!completed) {
      // Any other signal would be a crash of the upgrade itself and not the planned kill.
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
    }

    sweep_staging(paths_);
    const std::vector<std::string> left = staging_leftovers();
    // The data must be in one of two places: back in the installed folder, with staging empty, or
    // in the single working folder that the sweep spared.
    if (fs::exists(installed() / "state" / "jobs.db")) {
      EXPECT_TRUE(left.empty());
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(read(staging_dir(paths_) / left[0] / "state" / "jobs.db"), "person's data");
    }
    // A kill may fall between taking the old version away and placing the new one, so a missing
    // folder is accepted, but one that exists must match a whole version.
    if (fs::exists(installed())) {
      EXPECT_TRUE(prints.contains(*fingerprint_folder(installed())));
    }
    // Read before the rollback, which changes the kept folder. What is offered here and what
    // rollback() does must agree: no version means a refusal, and a version means that this very
    // one ends up installed.
    const std::optional<std::string> back_to = previous_manifest(paths_, kId);
    auto back = rollback(paths_, kId);
    ASSERT_EQ(back.has_value(), back_to.has_value());
    if (back) {
      EXPECT_EQ(prints.at(*fingerprint_folder(installed())), *back_to);
    }
  }
  EXPECT_TRUE(completed) << "the upgrade never ran to its end";
}

}  // namespace
}  // namespace vexa::plugins::store
