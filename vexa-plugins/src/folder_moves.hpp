#pragma once

#include <filesystem>

#include "vexa-core/src/error.hpp"

// Moving and copying whole folders, as installation, rollback and
// uninstallation do. Blocking file work; any thread that may block.
namespace vexa::plugins::store {

// Renames `from` to `to`, creating the parents of `to`; when the rename
// fails (another volume, say), copies the tree and then removes `from`,
// only after the whole copy succeeded. Errors: the system's, of the first
// step that failed.
core::Result<void> move_dir(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the tree `from` into `to` (created with its parents): folders
// recursively, symbolic links skipped silently, every other entry as a file
// (replacing one of that name). Errors: the system's, of the first listing,
// examination or copy that failed.
core::Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// The folder moves and removals of the store behind an interface, so that tests can make
// one of them fail.
class FolderOps {
 public:
  virtual ~FolderOps() = default;
  virtual core::Result<void> move_dir(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removes `dir` with everything in it (std::filesystem::remove_all).
  virtual core::Result<void> remove_tree(const std::filesystem::path& dir);

  // The file system's (store::move_dir()).
  static FolderOps& system();
};

}  // namespace vexa::plugins::store
