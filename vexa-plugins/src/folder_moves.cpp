/*
 * Moves a folder by renaming it, with copy and delete as the fallback, and turns each system error
 * into a core::Error through failed(). FolderOps offers the same work through virtual methods, so
 * code given a FolderOps& can run against a substitute.
 */
#include "vexa-plugins/src/folder_moves.hpp"

#include <system_error>

namespace vexa::plugins::store {

namespace fs = std::filesystem;

namespace {

core::Result<void> failed(const std::error_code& ec) { return core::fail(core::Error::from_system(ec)); }

}  // namespace

core::Result<void> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return failed(ec);
  fs::directory_iterator listing(from, ec);
  if (ec) return failed(ec);
  // A failed increment turns the iterator into the end iterator, so the loop simply stops; the
  // check after it tells that apart from a finished listing.
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    const fs::path& p = listing->path();
    const fs::file_status st = listing->symlink_status(ec);
    if (ec) return failed(ec);
    // Uses the status of the link itself, so a link to a folder is never entered and cannot lead
    // the recursion in circles.
    if (fs::is_symlink(st)) continue;
    const fs::path into = to / p.filename();
    if (fs::is_directory(st)) {
      if (auto copied = copy_tree(p, into); !copied) return copied;
    } else if (!fs::copy_file(p, into, fs::copy_options::overwrite_existing, ec) || ec) {
      return failed(ec ? ec : std::make_error_code(std::errc::io_error));
    }
  }
  if (ec) return failed(ec);
  return {};
}

core::Result<void> move_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (to.has_parent_path()) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return failed(ec);
  }
  fs::rename(from, to, ec);
  if (!ec) return {};
  // Any rename error leads here and is dropped in favour of the copy's result. If the copy fails,
  // `from` is untouched and `to` may hold part of the tree.
  if (auto copied = copy_tree(from, to); !copied) return copied;
  fs::remove_all(from, ec);
  if (ec) return failed(ec);
  return {};
}

// Without `store::` the name would find this member and call itself endlessly.
core::Result<void> FolderOps::move_dir(const fs::path& from, const fs::path& to) { return store::move_dir(from, to); }

core::Result<void> FolderOps::remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return failed(ec);
  return {};
}

FolderOps& FolderOps::system() {
  static FolderOps ops;
  return ops;
}

}  // namespace vexa::plugins::store
