/*
 * Covers the way from a downloaded zip to a program that has proved its version: judging entry
 * names, unpacking into a staging folder, finding the program there and running it once. The steps
 * are tested separately first, then together through the test run, which unpacks, searches and
 * starts the program itself. Small shell scripts stand in for the program. The staging folder is
 * shared by the cases of a test, so each case clears it before it starts.
 */
#include "vexa-server/src/update/package_unpack.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-core/tests/process_state.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-core/tests/zip_fixture.hpp"
#include "vexa-server/tests/update_packages.hpp"

namespace vexa::server::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vexa::testing::build_zip;
using vexa::testing::folder_item;
using vexa::testing::item;

TEST(EntryNames, TheWindowsReadingDecidesWhatIsSafe) {
  struct Case {
    std::string name;
    std::optional<std::string> path;  // none: unsafe
  };
  // Names are read by Windows rules even here: a backslash separates folders, and drive letters
  // and network paths are refused. What counts is whether the path climbs above its start:
  // `a/../x` goes one down, one up and stays inside, while `a/../../x` ends one level too high.
  // Accepted paths keep their `..` and `./` parts.
  const Case cases[] = {
      {"../x", std::nullopt},
      {"/x", std::nullopt},
      {"\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a/../x", "a/../x"},
      {"./x", "./x"},
      {"bin\\", "bin"},
      {"a\\b\\c\\orvanta", "a/b/c/orvanta"},
      {"a/b:c", "a/b:c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = safe_entry_path(c.name);
    // Must stop the test on a mismatch, since the path is dereferenced below.
    ASSERT_EQ(path.has_value(), c.path.has_value());
    if (c.path) {
      EXPECT_EQ(path->generic_string(), *c.path);
    }
  }
}

// An archive without entries: only its end record.
std::string empty_zip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

class UnpackTest : public vexa::testing::TempDirTest {
 protected:
  // Lies one level below the test's folder, so an entry that climbs out would turn up in `dir_`,
  // where the tests look for it.
  fs::path staging() const { return dir_ / "staging"; }
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(staging());
  }
};

TEST_F(UnpackTest, EntriesBecomeFoldersAndFilesInsideTheStagingFolder) {
  // Folders come from three sources: a name ending in a backslash, an entry marked as a folder,
  // and the parents of `z.txt`, which have no entries of their own.
  const std::string zip = build_zip({item("a/../x", "1"), item("./y", "2"), item("bin\\", ""),
                                     vexa::testing::stored_item("sub\\deep\\z.txt", "3"), folder_item("empty/")});
  ASSERT_TRUE(unpack_package(zip, staging()));
  EXPECT_EQ(read(staging() / "x"), "1");
  EXPECT_EQ(read(staging() / "y"), "2");
  EXPECT_TRUE(fs::is_directory(staging() / "bin"));
  EXPECT_EQ(read(staging() / "sub" / "deep" / "z.txt"), "3");
  EXPECT_TRUE(fs::is_directory(staging() / "empty"));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(UnpackTest, RefusalsKeepWhatCameBefore) {
  std::string crc = build_zip({item("first.txt", "1"), item("bad.txt", "payload")});
  // The stored check sum is overwritten after the archive is built, so the data is intact and only
  // the comparison fails.
  vexa::testing::set_entry_field(crc, "bad.txt", vexa::testing::zip_layout::kCrc, 0x12345678);
  std::string method = build_zip({item("first.txt", "1"), item("m.txt", "2")});
  vexa::testing::set_entry_field(method, "m.txt", vexa::testing::zip_layout::kMethod, 12);
  std::string header = build_zip({item("first.txt", "1"), item("h.txt", "2")});
  vexa::testing::with_entry_headers(header, "h.txt", [&](std::size_t, std::size_t local) {
    // Offset 26 of a local header holds the length of the name, and 0xffff claims 65535 bytes. The
    // archive can still be opened, so the damage shows only when this entry is reached.
    vexa::testing::zip_layout::put(header, local + 26, 2, 0xffff);  // a name running past the archive
  });
  struct Case {
    std::string what;
    std::string zip;
    std::string error;  // the start of the full text; empty: the reader's description alone
    bool first_written;
  };
  // Entries are written in order and nothing is rolled back, so `first.txt` remains after a later
  // entry fails. Text that is no archive fails before any entry is written.
  const Case cases[] = {
      {"not a zip", "this is not an archive", "安装包不是合法的 zip: invalid Zip archive: ", false},
      {"climbing name", build_zip({item("first.txt", "1"), item("../x.txt", "2")}), "安装包里有不安全的路径：../x.txt",
       true},
      {"rooted name", build_zip({item("first.txt", "1"), item("/x.txt", "2")}), "安装包里有不安全的路径：/x.txt", true},
      {"encrypted entry", build_zip({item("first.txt", "1"), vexa::testing::encrypted_item("e.txt", "2")}),
       "unsupported Zip archive: ", true},
      {"unknown method", method, "unsupported Zip archive: ", true},
      {"damaged local header", header, "invalid Zip archive: ", true},
      {"check sum", crc, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this a `first.txt` from the case before would satisfy `first_written`.
    fs::remove_all(staging());
    fs::create_directories(staging());
    const auto done = unpack_package(c.zip, staging());
    ASSERT_FALSE(done);
    const std::string full = done.error().full();
    // The check sum error is passed on without a lead, so it may start with none of the known
    // ones.
    if (c.error.empty()) {
      for (const char* lead : {"安装包", "invalid Zip archive", "unsupported Zip archive"}) {
        EXPECT_FALSE(full.starts_with(lead)) << full;
      }
    } else {
      EXPECT_TRUE(full.starts_with(c.error)) << full;
      // A lead ending in a colon and a blank promises a description, which must not be empty.
      if (c.error.ends_with(": ")) {
        EXPECT_GT(full.size(), c.error.size()) << "the reader's description follows";
      }
    }
    EXPECT_EQ(fs::exists(staging() / "first.txt"), c.first_written);
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
}

TEST_F(UnpackTest, TheProgramIsFoundByExactNameWithinThreeLevelsRootFirst) {
  struct Case {
    std::string what;
    std::vector<std::string> files;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"three levels down", {"a/b/c/orvanta"}, "a/b/c/orvanta"},
      {"four levels down", {"a/b/c/d/orvanta"}, std::nullopt},
      {"other case", {"Orvanta", "a/ORVANTA"}, std::nullopt},
      {"root first", {"a/orvanta", "b/c/orvanta", "orvanta"}, "orvanta"},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the staging folder itself. The case without files does not create it again, so the
    // search must also answer with nothing when the folder is missing.
    fs::remove_all(staging());
    for (const auto& f : c.files) {
      fs::create_directories((staging() / f).parent_path());
      std::ofstream(staging() / f) << "x";
    }
    const auto found = find_new_exe(staging(), kProgramSearchDepth);
    ASSERT_EQ(found.has_value(), c.found.has_value());
    if (c.found) {
      EXPECT_EQ(*found, staging() / *c.found);
    }
  }
  fs::create_directories(staging() / "real");
  std::ofstream(staging() / "real" / "orvanta") << "x";
  fs::create_directory_symlink(staging() / "real", staging() / "link");
  // A link given as the starting folder is followed, and at depth 0 the search looks directly
  // inside it.
  EXPECT_EQ(find_new_exe(staging() / "link", 0), staging() / "link" / "orvanta");
  // Leaves the program behind the new link as the only one there is, so finding anything below
  // would mean that a link inside the tree was entered.
  fs::remove_all(staging() / "real");
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "orvanta") << "x";
  fs::remove(staging() / "link");
  fs::create_directory_symlink(dir_ / "outside", staging() / "link");
  EXPECT_EQ(find_new_exe(staging(), kProgramSearchDepth), std::nullopt);
}

TEST_F(UnpackTest, TheTestRunChecksTheVersionWord) {
  struct Case {
    std::string what;
    std::string zip;
    std::string error;  // empty: passes
  };
  const std::string mismatch = "新程序版本对不上：期望 0.3.0，实际输出「{}」";
  const Case cases[] = {
      {"right version", testing::program_package(testing::script("echo 'orvanta 0.3.0'")), ""},
      {"leading v", testing::program_package(testing::script("echo 'orvanta v0.3.0'")),
       "新程序版本对不上：期望 0.3.0，实际输出「orvanta v0.3.0」"},
      {"stderr only", testing::program_package(testing::script("echo 'orvanta 0.3.0' >&2")),
       "新程序版本对不上：期望 0.3.0，实际输出「」"},
      {"exit code 1", testing::program_package(testing::script("echo 'orvanta 0.3.0'; exit 1")),
       "新程序版本对不上：期望 0.3.0，实际输出「orvanta 0.3.0」"},
      {"a longer version", testing::program_package(testing::script("echo 'orvanta 0.3.0.1'")),
       "新程序版本对不上：期望 0.3.0，实际输出「orvanta 0.3.0.1」"},
      {"no entries", empty_zip(), "安装包里没找到 orvanta"},
      {"deep program", build_zip({item("a/b/c/d/orvanta", testing::script("echo 0.3.0"))}), "安装包里没找到 orvanta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(staging());
    fs::create_directories(staging());
    const auto ran = test_run_new_exe(staging(), c.zip, "0.3.0", 20s);
    if (c.error.empty()) {
      ASSERT_TRUE(ran) << ran.error().full();
      EXPECT_EQ(*ran, staging() / "orvanta");
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().full(), c.error);
    }
  }
}

TEST_F(UnpackTest, AFolderNamedLikeTheProgramFailsToStart) {
  // The search accepts the folder by its name; the failure comes from starting it, and the
  // system's reason is kept as a cause.
  const auto ran = test_run_new_exe(staging(), build_zip({folder_item("orvanta/")}), "0.3.0", 20s);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "新程序跑不起来：" + (staging() / "orvanta").string());
  EXPECT_FALSE(ran.error().causes().empty());
}

// The whole process group of a program that never ends is killed at the bound.
TEST_F(UnpackTest, AProgramThatNeverExitsIsKilledAtTheBound) {
  // The script starts a child that would sleep for 600 seconds, writes down its process id and
  // waits for it. Killing the script alone would leave that child running.
  const std::string never = testing::script(R"(sleep 600 &
echo $! > "$(dirname "$0")/child.pid"
wait)");
  const auto started = std::chrono::steady_clock::now();
  const auto ran = test_run_new_exe(staging(), testing::program_package(never), "0.3.0", 1s);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().full(), "新程序试跑超时（1 秒没结束），没升级");
  // Far below the 600 seconds of the sleep, yet with ample room above the bound of 1 second for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  // The staging folder is still there after the failure, so the id written by the script can be
  // read.
  const pid_t child = std::stoi(read(staging() / "child.pid"));
  // Gone, or a zombie waiting for its new parent.
  const auto gone = [child] { return vexa::testing::process_ended(child); };
  // Allows up to 5 seconds, as a killed process does not vanish at once.
  for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone());
}

}  // namespace
}  // namespace vexa::server::update
