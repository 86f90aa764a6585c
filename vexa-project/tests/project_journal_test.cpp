/*
 * Checks that a save of several files cut off between its renames is finished at the next start,
 * and that unusable leftovers are cleared away. While a batch is being saved, a journal pairs
 * temporaries with their targets; recover_project_dir uses it to carry out the renames still due,
 * then drops it and the stale temporaries. JournalTest starts from an old screen a and a tag table
 * holding T1, so a test can tell by content which files were replaced.
 */
#include "vexa-project/src/project_journal.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/log.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

namespace fs = std::filesystem;
using testing::screen;
using testing::StoreTest;
using testing::write_file;

// The process dies after the first file of a save is renamed into place:
// the rename after it never happens and nothing is rolled back.
struct Crash {};
class CrashAfterFirstRename : public core::AtomicFileOps {
 public:
  int rename(const fs::path& from, const fs::path& to) override {
    // The name test comes first, so the journal's own rename is not counted. The first data file
    // sees 0 and goes through; the second sees 1 and throws.
    if (to.filename() != kSaveJournalFile && renamed_++ == 1) throw Crash{};
    return core::AtomicFileOps::rename(from, to);
  }

 private:
  int renamed_ = 0;
};

// The leftovers that never belong in a project folder after start-up.
std::vector<std::string> temporaries_and_journals(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Paths are given relative to `dir`, so a failed check names the leftover briefly.
    if (name.ends_with(".tmp") || name == kSaveJournalFile) found.push_back(e.path().lexically_relative(dir).string());
  }
  return found;
}

class JournalTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base set-up must run first, because project() is built from its dir_.
    StoreTest::SetUp();
    old_.title = "旧";
    new_.title = "新";
    write_file(project() / "screens/a/screen.json", model::screen_file_text(old_));
    write_file(project() / "tags.json", tags_file_text({tag("T1")}));
  }
  static model::TagDef tag(std::string name) {
    model::TagDef t;
    t.name = std::move(name);
    return t;
  }
  // Both screens have the id a, so saving new_ replaces the file of old_; SetUp gives them
  // different titles.
  model::Screen old_ = screen("a");
  model::Screen new_ = screen("a");
};

TEST_F(JournalTest, ACrashAfterTheFirstRenameIsCompletedAtTheNextStart) {
  ProjectBatch batch;
  // std::cref passes a reference to new_, which as a fixture member lives until the test ends.
  batch.screens = {std::cref(new_)};
  batch.tags = std::vector<model::TagDef>{tag("T1x")};
  CrashAfterFirstRename crashing;
  // Crash is no error result but an exception that leaves save_batch, so no later step of the save
  // runs.
  EXPECT_THROW((void)save_batch(store(), batch, crashing), Crash);
  ASSERT_EQ(project_file("screens/a/screen.json"), model::screen_file_text(new_));
  ASSERT_EQ(project_file("tags.json"), tags_file_text({tag("T1")})) << "torn: the crash left tags.json old";
  ASSERT_TRUE(exists(project() / kSaveJournalFile));

  core::log::ScopedCapture logs;
  recover_project_dir(project());
  EXPECT_EQ(project_file("tags.json"), tags_file_text({tag("T1x")}));
  EXPECT_EQ(project_file("screens/a/screen.json"), model::screen_file_text(new_));
  EXPECT_TRUE(temporaries_and_journals(project()).empty());
  // Of the two files the screen was already in place, so recovery reports one completed file,
  // tags.json.
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_NE(logs.events()[0].message.find("已补完其余 1 个文件"), std::string::npos) << logs.events()[0].message;
}

TEST_F(JournalTest, AJournalWithoutTemporariesOrUnreadableIsDiscarded) {
  const std::string before = project_file("tags.json");
  struct Case {
    const char* what;
    std::string text;
  };
  // After the header, a line holds a temporary, a tab and its target. The first case names a
  // temporary that does not exist, so nothing is left to rename. The second ends inside a target
  // name, the third leads out of the project folder, and the fourth pairs tags.json with a
  // temporary made for another file.
  const std::vector<Case> cases = {
      {"renames all done", "orvanta-save-journal 1\n.tags.json.1.2.tmp\ttags.json\n"},
      {"cut short", "orvanta-save-journal 1\n.tags.json.1.2.tmp\ttags.js"},
      {"outside the folder", "orvanta-save-journal 1\n../.x.1.2.tmp\t../x\n"},
      {"another file's temporary", "orvanta-save-journal 1\n.evil.4194305.2.tmp\ttags.json\n"},
  };
  for (const Case& c : cases) {
    write_file(project() / kSaveJournalFile, c.text);
    // Written again in each round because recovery removes it. In the last case the journal names
    // this file, so following it would put `evil` into tags.json.
    write_file(project() / ".evil.4194305.2.tmp", "evil");
    core::log::ScopedCapture logs;
    recover_project_dir(project());
    EXPECT_EQ(project_file("tags.json"), before) << c.what;
    EXPECT_FALSE(exists(project() / kSaveJournalFile)) << c.what;
    EXPECT_EQ(logs.events().size(), 2u) << c.what << ": the discarded journal and the stale temporary";
  }
}

TEST_F(JournalTest, OnlyTemporariesOfEndedProcessesAreRemoved) {
  // Pid 1 is always alive; a pid above the kernel's maximum never is; this
  // process's own pid at start-up belongs to an earlier process.
  const fs::path live = project() / ".tags.json.1.7.tmp";
  // The pid stands between the target's name and a further number. This one lies in a screen's
  // folder, so recovery has to look below the top folder too.
  const fs::path dead = project() / "screens/a/.screen.json.4194305.7.tmp";
  const fs::path own = project() / fmt::format(".tags.json.{}.3.tmp", ::getpid());
  const fs::path other = project() / ".notes.tmp";
  for (const auto& p : {live, dead, own, other}) write_file(p, "x");
  recover_project_dir(project());
  // Its process is still running and may yet rename the file.
  EXPECT_TRUE(exists(live));
  EXPECT_FALSE(exists(dead));
  EXPECT_FALSE(exists(own));
  EXPECT_TRUE(exists(other)) << "not of the atomic-write pattern";
}

TEST_F(JournalTest, ASuccessfulBatchLeavesNoJournal) {
  ProjectBatch batch;
  batch.screens = {std::cref(new_)};
  batch.tags = std::vector<model::TagDef>{tag("T2")};
  ASSERT_TRUE(save_batch(store(), batch));
  EXPECT_EQ(project_file("tags.json"), tags_file_text({tag("T2")}));
  // No recovery runs here: the save itself removes its journal once the renames are done.
  EXPECT_TRUE(temporaries_and_journals(project()).empty());
}

}  // namespace
}  // namespace vexa::project
