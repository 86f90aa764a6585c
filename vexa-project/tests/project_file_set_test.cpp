#include "vexa-project/src/project_file_set.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_journal.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/tests/ops_fixture.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;
using testing::tree_of;
using testing::write_file;

TEST(ProjectFileNames, TheWhitelist) {
  const std::string id128(128, 'a');
  const std::string id129(129, 'a');
  struct Case {
    std::string name;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"tags.json", true},
      {"alarms.json", true},
      {"history.json", true},
      {"collect.json", true},
      {"oee.json", true},
      {"screens/Main_1/screen.json", true},
      {"screens/a.b-c/screen.json", true},
      {"screens/" + id128 + "/screen.json", true},
      {"screens/" + id129 + "/screen.json", false},
      {"screens/../screen.json", false},
      {"screens/./screen.json", false},
      {"screens//screen.json", false},
      {"screens/screen.json", false},
      {"screens/a/b/screen.json", false},
      {"screens\\Main_1\\screen.json", false},
      {"screens/Main_1\\screen.json", false},
      {"screens/a b/screen.json", false},
      {"screens/a/screen.json/", false},
      {"readme.txt", false},
      {"symbol-misses.json", false},
      {"Tags.json", false},
      {"/tags.json", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_project_file(c.name), c.passes) << c.name;
  EXPECT_FALSE(is_safe_name(".."));
  EXPECT_FALSE(is_safe_name("."));
  EXPECT_TRUE(is_safe_name("..."));
}

class FileSetTest : public testing::OpsTest {
 protected:
  void lay_out(const ProjectFileSet& set) {
    for (const auto& [name, bytes] : set) write_file(project() / name, bytes);
  }
  ProjectFileSet collected() {
    auto set = collect_project_files(dir_);
    EXPECT_TRUE(set.has_value()) << set.error().full();
    return set ? *set : ProjectFileSet{};
  }
  unsigned mode_of(std::string_view name) const {
    struct stat st {};
    EXPECT_EQ(::stat((project() / name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }

  const ProjectFileSet old_{
      {"alarms.json", "[]\n"},
      {"oee.json", "{}\n"},
      {"screens/a/screen.json", "{\"id\":\"a\"}"},
      {"screens/b/screen.json", "{\"id\":\"b\"}"},
      {"tags.json", "[1]\n"},
  };
  // a kept, b deleted, c new; tags.json changed, oee.json deleted.
  const ProjectFileSet new_{
      {"alarms.json", "[]\n"},
      {"screens/a/screen.json", "{\"id\":\"a\"}"},
      {"screens/c/screen.json", "{\"id\":\"c\"}"},
      {"tags.json", "[2]\n"},
  };
};

TEST_F(FileSetTest, GathersOnlyTheWhitelistedFiles) {
  EXPECT_TRUE(collected().empty()) << "no project folder";
  lay_out(old_);
  fs::create_directories(project() / "history.json");  // a folder where a file belongs
  write_file(project() / "symbol-misses.json", "[]\n");
  write_file(project() / "readme.txt", "x");
  write_file(project() / "screens/a/backups/screen-1.json", "old");
  write_file(project() / "screens/stray.json", "{}");
  fs::create_directories(project() / "screens/empty");
  write_file(project() / ("screens/" + std::string(129, 'x') + "/screen.json"), "{}");
  write_file(project() / "screens/a b/screen.json", "{}");
  fs::create_directories(dir_ / "elsewhere");
  write_file(dir_ / "elsewhere/screen.json", "{}");
  fs::create_directory_symlink(dir_ / "elsewhere", project() / "screens/linked");

  const std::uint64_t reads = files_read();
  EXPECT_EQ(collected(), old_);
  EXPECT_EQ(files_read() - reads, old_.size()) << "every read of the store is counted";
}

TEST_F(FileSetTest, AnEqualSetWritesNothing) {
  lay_out(old_);
  const auto before = identity_of(project() / "tags.json");
  auto r = save_file_set(store(), old_);
  ASSERT_TRUE(r.has_value()) << r.error().full();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(identity_of(project() / "tags.json"), before);
}

TEST_F(FileSetTest, WritesWhatDiffersAndDeletesWhatTheSetLacks) {
  lay_out(old_);
  write_file(project() / "screens/b/backups/screen-1.json", "old");
  auto r = save_file_set(store(), new_);
  ASSERT_TRUE(r.has_value()) << r.error().full();
  EXPECT_EQ(r->written, (std::vector<std::string>{"screens/c/screen.json", "tags.json"}));
  EXPECT_EQ(r->deleted, (std::vector<std::string>{"oee.json", "screens/b/screen.json"}));
  EXPECT_EQ(collected(), new_);
  EXPECT_TRUE(exists(project() / "screens/b/backups/screen-1.json")) << "only the file itself is deleted";
  EXPECT_FALSE(exists(project() / kSaveJournalFile));
}

TEST_F(FileSetTest, CollectJsonIsAlwaysOwnerOnly) {
  const ::mode_t old_mask = ::umask(022);
  lay_out({{"tags.json", "[]\n"}});
  ASSERT_TRUE(save_file_set(store(), {{"tags.json", "[1]\n"}, {"collect.json", "{\"a\":1}"}}));
  EXPECT_EQ(mode_of("collect.json"), 0600u) << "created owner-only where it was missing";
  EXPECT_EQ(mode_of("tags.json"), 0644u);
  ASSERT_EQ(::chmod((project() / "collect.json").c_str(), 0644), 0);
  ASSERT_TRUE(save_file_set(store(), {{"tags.json", "[1]\n"}, {"collect.json", "{\"a\":2}"}}));
  EXPECT_EQ(mode_of("collect.json"), 0600u) << "a looser file is replaced owner-only";
  ::umask(old_mask);
}

// A set put back is the whole project: the generatable files it lacks are
// not derived again from its screens and tags, now or after a restart (a
// new store), until a set carries them; a save that keeps the defaults (a
// write-back) leaves the store deriving them as before.
TEST_F(FileSetTest, WhatAPutBackSetLacksLoadsEmptyInsteadOfGenerated) {
  model::TagDef hot;
  hot.name = "T1";
  hot.hi = 90;
  const ProjectFileSet set{{"tags.json", model::TagDef::write_pretty_list(std::vector<model::TagDef>{hot})},
                           {"screens/main/screen.json", model::screen_file_text(testing::screen("main"))}};
  auto derived = [](const ProjectSnapshot& snap) {
    return fmt::format("rules {} groups {} equipment {} shifts {}", snap.alarm_rules()->size(),
                       snap.history_groups()->size(), snap.oee()->equipments.size(), snap.oee()->shifts.size());
  };
  lay_out(set);
  EXPECT_EQ(derived(*store().snapshot()), "rules 1 groups 1 equipment 1 shifts 2") << "a project laid out by hand";

  ASSERT_TRUE(save_file_set(store(), set));
  EXPECT_EQ(derived(*store().snapshot()), "rules 0 groups 0 equipment 0 shifts 0");
  EXPECT_EQ(derived(*ProjectStore(dir_).snapshot()), "rules 0 groups 0 equipment 0 shifts 0");
  EXPECT_EQ(collected(), set) << "nothing was written back";

  ProjectFileSet with_oee = set;
  with_oee.emplace("oee.json", "{}\n");
  ASSERT_TRUE(save_file_set(store(), with_oee));
  EXPECT_EQ(derived(*store().snapshot()), "rules 0 groups 0 equipment 0 shifts 2") << "oee.json read as written";

  fs::remove_all(project());
  lay_out(set);
  ASSERT_TRUE(save_file_set(store(), set, core::AtomicFileOps::system(), MissingDefaults::kKept));
  EXPECT_EQ(derived(*ProjectStore(dir_).snapshot()), "rules 1 groups 1 equipment 1 shifts 2");
}

// A file step fails after the first rename: the save is undone, deletions
// included, and reports the file it could not write or delete.
TEST_F(FileSetTest, AFailedStepPutsThePreviousSetBack) {
  struct FailingOps : core::AtomicFileOps {
    std::string rename_onto;
    std::string unlink_of;  // a path ending so, e.g. "b/screen.json"
    int rename(const fs::path& from, const fs::path& to) override {
      if (to.filename() == rename_onto) return -EIO;
      return core::AtomicFileOps::rename(from, to);
    }
    int unlink(const fs::path& path) override {
      if (!unlink_of.empty() && path.string().ends_with("/" + unlink_of)) return -EACCES;
      return core::AtomicFileOps::unlink(path);
    }
  };
  struct Case {
    const char* rename_onto;
    const char* unlink_of;
    const char* message;
  };
  for (const Case& c : {Case{"tags.json", "", "写入 {}/tags.json 失败"},
                        Case{"", "b/screen.json", "删除 {}/screens/b/screen.json 失败"}}) {
    fs::remove_all(project());
    lay_out(old_);
    const auto before = tree_of(project());
    FailingOps ops;
    ops.rename_onto = c.rename_onto;
    ops.unlink_of = c.unlink_of;
    auto r = save_file_set(store(), new_, ops);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), fmt::format(fmt::runtime(c.message), project().string()));
    EXPECT_EQ(tree_of(project()), before) << c.message;
  }
}

// The process dies in the middle of the save: the next start-up's journal
// step makes the whole new set, deletions included.
TEST_F(FileSetTest, ACrashIsCompletedAtTheNextStart) {
  struct Crash {};
  struct CrashingOps : core::AtomicFileOps {
    bool at_deletion = false;
    int renamed = 0;
    int rename(const fs::path& from, const fs::path& to) override {
      if (!at_deletion && to.filename() != kSaveJournalFile && renamed++ == 1) throw Crash{};
      return core::AtomicFileOps::rename(from, to);
    }
    int unlink(const fs::path& path) override {
      if (at_deletion && path.filename() == "oee.json") throw Crash{};
      return core::AtomicFileOps::unlink(path);
    }
  };
  for (const bool at_deletion : {false, true}) {
    fs::remove_all(project());
    lay_out(old_);
    CrashingOps ops;
    ops.at_deletion = at_deletion;
    EXPECT_THROW((void)save_file_set(store(), new_, ops), Crash);
    ASSERT_NE(collected(), new_) << "torn before the start-up";
    core::log::ScopedCapture logs;
    recover_project_dir(project());
    EXPECT_EQ(collected(), new_) << "crash at " << (at_deletion ? "the first deletion" : "the second rename");
    EXPECT_FALSE(exists(project() / kSaveJournalFile));
  }
}

TEST_F(FileSetTest, TheChangeChecksTheNamesAndInstallsTheNextSnapshot) {
  lay_out(old_);
  const ProjectStore& store = *writer_.store;
  const std::uint64_t generation = store.snapshot()->generation;
  ProjectFileSet bad = new_;
  bad.emplace("screens/../screen.json", "{}");
  const ChangePreview previewed = project::preview(*store.snapshot(), change::ReplaceFileSet{bad}, {}).value();
  EXPECT_EQ(previewed.problems, (std::vector<std::string>{"「screens/../screen.json」不是工程文件，不能写进工程目录"}));
  auto refused = run(project::apply(writer_, change::ReplaceFileSet{bad}, {}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error.kind(), core::ErrorKind::kInvalid);
  EXPECT_EQ(collected(), old_);

  const ChangePreview good = project::preview(*store.snapshot(), change::ReplaceFileSet{new_}, {}).value();
  EXPECT_TRUE(good.problems.empty());
  EXPECT_EQ(core::json::to_compact(good.impact),
            R"({"deleted":["oee.json","screens/b/screen.json"],"written":["screens/c/screen.json","tags.json"]})");
  EXPECT_EQ(collected(), old_) << "a preview writes nothing";
  auto applied = run(project::apply(writer_, Change(change::ReplaceFileSet{new_}), {}));
  ASSERT_TRUE(applied.has_value()) << applied.error().error.full();
  EXPECT_EQ(std::get<FileSetChanges>(*applied).deleted.size(), 2u);
  EXPECT_EQ(collected(), new_);
  const auto snap = store.current();
  EXPECT_GT(snap->generation, generation);
  EXPECT_TRUE(snap->screen_files.contains("c")) << "the installed snapshot holds the written files";
}

}  // namespace
}  // namespace vexa::project
