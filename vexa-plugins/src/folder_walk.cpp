/*
 * Lists the regular files of a plug-in folder in a fixed order and condenses their names and
 * contents into a 16-digit fingerprint. walk_tree opens each folder through FolderListing, refuses
 * links, special files and oversized trees, and sorts what it found. fingerprint_folder then feeds
 * those files to SipHash13 one after another. The skip rules, the path order and the byte layout
 * all enter the hash, so changing one of them can change the fingerprint of an unchanged folder.
 */
#include "vexa-plugins/src/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

namespace {

// SipHash-1-3 (one compression round, three finalisation rounds) over a
// stream of bytes, keyed with two zero words.
class SipHash13 {
 public:
  // Completes a pending word first, then takes whole words, then stores the remainder, so the
  // result does not depend on how the stream is cut up. With 3 bytes followed by 13, five complete
  // the first word and the other eight form the second.
  void update(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    length_ += n;
    while (tail_bytes_ != 0 && n != 0) {
      push_tail(*p++);
      --n;
    }
    for (; n >= 8; p += 8, n -= 8) compress(load_le(p));
    for (; n != 0; --n) push_tail(*p++);
  }

  // Alters the state as it goes, so it is to be called once, after the last update.
  std::uint64_t finish() {
    // At most 7 bytes are pending here, which leaves the top byte free. After 259 bytes, 3 are
    // pending and the top byte is 3 (259 mod 256).
    compress(tail_ | (length_ << 56));  // the length's low byte tops the last word
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t load_le(const unsigned char* p) {
    std::uint64_t m;
    std::memcpy(&m, p, sizeof m);
    // Swapping on big-endian machines gives the same word, and so the same hash, on every host.
    if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
    return m;
  }

  void push_tail(unsigned char b) {
    // Widened before the shift, since a shift of up to 56 bits would overflow an int.
    tail_ |= std::uint64_t{b} << (8 * tail_bytes_);
    if (++tail_bytes_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_bytes_ = 0;
    }
  }

  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13) ^ v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17) ^ v2_;
    v2_ = std::rotl(v2_, 32);
  }

  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_ = 0x736f6d6570736575;
  std::uint64_t v1_ = 0x646f72616e646f6d;
  std::uint64_t v2_ = 0x6c7967656e657261;
  std::uint64_t v3_ = 0x7465646279746573;
  std::uint64_t tail_ = 0;  // the bytes of an unfinished word, little-endian
  unsigned tail_bytes_ = 0;
  std::uint64_t length_ = 0;
};

// Path order: '/' ranks below every byte a name can hold, which compares
// the components one by one.
bool path_before(const fs::path& a, const fs::path& b) {
  // Adding 1 lifts all other bytes above the 0 of '/', and the unsigned cast keeps bytes from 0x80
  // up from turning negative. "a/b" thus sorts before "a-b", although '-' is the smaller byte in
  // ASCII.
  const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned char>(c) + 1u; };
  return std::lexicographical_compare(a.native().begin(), a.native().end(), b.native().begin(), b.native().end(),
                                      [&](char x, char y) { return rank(x) < rank(y); });
}

core::Error unreadable_folder(const fs::path& dir, int err) {
  core::Error e(fmt::format("读目录失败：{}", core::display_path(dir)), core::ErrorKind::kInternal);
  e.caused_by(core::Error::from_errno(err));
  return e;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// One folder open for listing: its entry names sorted by their bytes, and
// what lstat says of one of them.
class FolderListing {
 public:
  // A sub-folder is opened without following a link that took its place
  // after it was listed.
  static core::Result<FolderListing> open(const fs::path& dir, bool follow_link) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0) return core::fail(unreadable_folder(dir, errno));
    // On success the DIR owns the descriptor and closedir closes it. On failure it must be closed
    // by hand, with errno saved first because close may overwrite it.
    std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
    if (!d) {
      const int err = errno;
      ::close(fd);
      return core::fail(unreadable_folder(dir, err));
    }
    FolderListing listing(std::move(d));
    // readdir returns null both at the end and on error, and only errno tells them apart. It is
    // cleared again after each entry because storing the name may have changed it.
    errno = 0;
    while (const dirent* e = ::readdir(listing.dir_.get())) {
      const std::string_view name(e->d_name);
      if (name != "." && name != "..") listing.names_.emplace_back(name);
      errno = 0;
    }
    if (errno != 0) return core::fail(unreadable_folder(dir, errno));
    // Without sorting, which offending entry walk_tree reports first would depend on the file
    // system's listing order.
    std::sort(listing.names_.begin(), listing.names_.end());
    return listing;
  }

  const std::vector<std::string>& names() const { return names_; }

  // Links are described, never followed.
  int lstat(const std::string& name, struct stat& st) const {
    // Looked up relative to the open descriptor, so the answer concerns the folder that was listed
    // even if its path now leads elsewhere. Returns 0 or the errno.
    return ::fstatat(::dirfd(dir_.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }

 private:
  explicit FolderListing(std::unique_ptr<DIR, DirCloser> d) : dir_(std::move(d)) {}
  std::unique_ptr<DIR, DirCloser> dir_;
  std::vector<std::string> names_;
};

struct Pending {
  fs::path full;
  fs::path rel;  // empty for the walked folder
};

bool skipped_at(std::string_view name, bool at_root) {
  // These two names are skipped only at the top: "target" is left out, "src/target" is walked. The
  // match is on the name alone, so a file called so is skipped as well.
  if (name == "state" || name == "target") return at_root;
  return is_copy_skipped(name);
}

}  // namespace

bool is_copy_skipped(std::string_view name) {
  return std::find(kCopySkippedNames.begin(), kCopySkippedNames.end(), name) != kCopySkippedNames.end();
}

core::Result<FileTree> walk_tree(const fs::path& folder) {
  FileTree tree;
  std::vector<Pending> pending{{folder, {}}};
  while (!pending.empty()) {
    // Taken out by value, because the push_back below may reallocate the vector and would
    // invalidate a reference into it.
    const Pending at = std::move(pending.back());
    pending.pop_back();
    // `rel` is empty only for the walked folder itself, which alone may be reached through a link.
    auto listing = FolderListing::open(at.full, at.rel.empty());
    if (!listing) return core::fail(std::move(listing.error()));
    for (const std::string& name : listing->names()) {
      if (skipped_at(name, at.rel.empty())) continue;
      fs::path rel = at.rel / name;
      struct stat st {};
      if (const int err = listing->lstat(name, st); err != 0) return core::fail(unreadable_folder(at.full, err));
      if (S_ISLNK(st.st_mode)) {
        return core::fail(fmt::format("插件里有符号链接，不装：{}", core::display_path(rel)),
                          core::ErrorKind::kInvalid);
      }
      if (S_ISDIR(st.st_mode)) {
        pending.push_back({at.full / name, std::move(rel)});
        continue;
      }
      if (!S_ISREG(st.st_mode)) {
        return core::fail(fmt::format("插件里有特殊文件，不装：{}", core::display_path(rel)),
                          core::ErrorKind::kInvalid);
      }
      tree.total_bytes += static_cast<std::uint64_t>(st.st_size);
      // Counts are raised before the comparison, so a tree exactly at either limit passes and the
      // next file or byte is refused. Folders and skipped entries do not count.
      if (++tree.file_count > kMaxPluginFiles || tree.total_bytes > kMaxPluginBytes) {
        return core::fail(std::string(kLimitMessage), core::ErrorKind::kInvalid);
      }
      tree.files.push_back(std::move(rel));
    }
  }
  // The stack visits the last folder pushed first, so the files are not in path order until this
  // sort.
  std::sort(tree.files.begin(), tree.files.end(), path_before);
  return tree;
}

core::Result<std::string> fingerprint_folder(const fs::path& folder) {
  auto tree = walk_tree(folder);
  if (!tree) return core::fail(std::move(tree.error()));
  SipHash13 hash;
  for (const fs::path& rel : tree->files) {
    std::string name = core::to_utf8_lossy(rel.native());
    std::replace(name.begin(), name.end(), '\\', '/');
    // The byte 0xFF occurs in no UTF-8 text, so it marks the end of the name unambiguously.
    name.push_back('\xFF');
    hash.update(name);
    auto content = core::read_file(folder / rel);
    if (!content) return core::fail(core::Error::from_system(content.error()));
    unsigned char length[8];
    // Written low byte first by shifting, whatever the host's byte order: 300 bytes (0x12C) gives
    // 2C 01 and six zeros. The length in front of the content shows where it stops and the next
    // name begins.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(content->size() >> (8 * i));
    hash.update(std::string_view(reinterpret_cast<const char*>(length), sizeof length));
    hash.update(*content);
  }
  return fmt::format("{:016x}", hash.finish());
}

}  // namespace vexa::plugins::store
