/*
 * Checks that private_dir uses the requested path when nothing is there or when it is a directory
 * of mode 0700, and otherwise returns a different new directory beside the name. Each case plants
 * something at the same path inside a random root, calls the function, inspects the result and
 * empties the root again.
 */
#include "vexa-core/src/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace vexa::core {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  // lstat does not follow links, so a returned link would show as a link and fail the directory
  // check.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// What stands at the path beforehand decides whether it is used.
TEST(PrivateDir, UsesOnlyAPrivateDirectoryOfItsOwn) {
  std::random_device rd;
  const auto root = std::filesystem::temp_directory_path() / ("vexa-private-test-" + std::to_string(rd()));
  std::filesystem::create_directories(root);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
    bool used;
  };
  // mkdir's mode is reduced by the umask, so the looser folders get their exact bits from a chmod
  // afterwards.
  const Case cases[] = {
      {"nothing", [](const std::filesystem::path&) {}, true},
      {"own 0700 folder", [](const std::filesystem::path& p) { ::mkdir(p.c_str(), 0700); }, true},
      {"0777 folder",
       [](const std::filesystem::path& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0777);
       },
       false},
      {"0750 folder",
       [](const std::filesystem::path& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0750);
       },
       false},
      {"link to a 0700 folder",
       [&root](const std::filesystem::path& p) {
         ::mkdir((root / "target").c_str(), 0700);
         std::filesystem::create_directory_symlink(root / "target", p);
       },
       false},
      {"plain file", [](const std::filesystem::path& p) { std::ofstream(p) << "x"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = root / "orvanta-hist-fallback-1";
    c.plant(path);
    const auto got = private_dir(path);
    ASSERT_TRUE(got) << got.error().full();
    // Equality in both directions: an accepted path must come back unchanged, and a refused one
    // must not come back at all.
    EXPECT_EQ(*got == path, c.used) << *got;
    const mode_t mode = mode_of(*got);
    EXPECT_TRUE(S_ISDIR(mode));
    // Holds for the substitute directory as well as for the requested one.
    EXPECT_EQ(mode & 0777, 0700u);
    if (!c.used) {
      EXPECT_TRUE(got->filename().string().starts_with("orvanta-hist-fallback-1-")) << *got;
    }
    // The next case plants at the same path, so nothing may remain. For a link, remove_all deletes
    // the link itself; its target goes as an entry of its own.
    for (const auto& entry : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(entry.path());
  }
  std::filesystem::remove_all(root);
}

TEST(PrivateDir, MissingParentIsAnError) {
  // A missing parent is not created on the way; the call fails and the message names the full
  // path.
  const auto got = private_dir("/nonexistent-vexa-parent/child");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "创建私有目录失败：/nonexistent-vexa-parent/child");
}

}  // namespace
}  // namespace vexa::core
