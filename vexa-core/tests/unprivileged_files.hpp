#pragma once

// Permission checks that hold for root too, for the tests of files that
// cannot be written or removed.

#include <sys/fsuid.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace vexa::testing {

// For one scope, what this thread does to files is checked as an
// unprivileged user's, also when the tests run as root, whom permissions do
// not stop: root's thread hands `tree` (the folder and all in it) to nobody
// and takes nobody's file-system user and group. Those are the calling
// thread's alone, and with them go the capabilities that pass over
// permissions, until the scope ends. Another user's thread stays as it is.
class UnprivilegedFiles {
 public:
  explicit UnprivilegedFiles(const std::filesystem::path& tree) {
    if (::geteuid() != 0) return;
    hand_over(tree);
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    active_ = true;
    // An invalid id changes nothing and answers the one in force.
    EXPECT_EQ(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))), kNobody) << "setfsuid did not take";
  }
  ~UnprivilegedFiles() {
    if (!active_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  UnprivilegedFiles(const UnprivilegedFiles&) = delete;
  UnprivilegedFiles& operator=(const UnprivilegedFiles&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;

  static void hand_over(const std::filesystem::path& tree) {
    EXPECT_EQ(::lchown(tree.c_str(), kNobody, kNobody), 0) << tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
      EXPECT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
  }

  bool active_ = false;
};

}  // namespace vexa::testing
