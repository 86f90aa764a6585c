#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "vexa-core/src/error.hpp"

namespace vexa::core {

// The file-system steps of an atomic save, behind an interface so that tests
// can make any step fail. Each call returns 0 (or a descriptor / byte count)
// on success and -errno on failure.
class AtomicFileOps {
 public:
  virtual ~AtomicFileOps() = default;
  // Creates `path` afresh with `mode` (the umask applies); a file of that
  // name left over from an earlier run is removed first, so that its mode
  // is not inherited.
  virtual int open_truncate(const std::filesystem::path& path, unsigned mode);
  // The permission bits of the regular file at `path`, or -errno (-ENOENT
  // also for anything that is not a regular file).
  virtual int mode_of(const std::filesystem::path& path);
  virtual int set_mode(int fd, unsigned mode);
  virtual long write(int fd, const char* data, std::size_t size);
  virtual int sync(int fd);
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual int link(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removes a file; 0 or -errno (clean-ups that cannot fail usefully ignore it).
  virtual int unlink(const std::filesystem::path& path);
  virtual void close(int fd);
  virtual void sync_dir(const std::filesystem::path& dir);

  // The operating system's implementation.
  static AtomicFileOps& system();
};

// Takes the next value of the process-wide save counter (0 first). Also used
// for the names of backup copies.
std::uint64_t next_save_counter();

// The mode of new files, and of new files that hold secrets (keys, pass
// phrases): owner only.
inline constexpr unsigned kFileMode = 0644;
inline constexpr unsigned kSecretFileMode = 0600;

// Writes `bytes` as the whole content of `path` so that a reader sees either
// the previous complete file or the new one: a temporary file
// ".<name>.<pid>.<counter>.tmp" in the same folder is written, synced and
// then renamed over the target (replace = true) or hard-linked to it
// (replace = false, create-only). Returns true when written, false when
// create-only found the target existing (nothing written). Creates no folders.
// A replaced file keeps its permission bits exactly; a new one gets
// `new_file_mode` less the umask (kSecretFileMode for secrets).
// Errors: "创建临时文件失败：{}", "写入临时文件失败：{}", "落盘失败：{}"
// (temporary path), "替换文件失败：{}", "写入文件失败：{}" (target path),
// each with the system error as cause; no temporary file is left behind.
// Any thread may call it; it takes no lock.
Result<bool> write_atomic(const std::filesystem::path& path, std::string_view bytes, bool replace,
                          unsigned new_file_mode = kFileMode, AtomicFileOps& ops = AtomicFileOps::system());
// The same with the default mode for new files and the steps of `ops`.
inline Result<bool> write_atomic(const std::filesystem::path& path, std::string_view bytes, bool replace,
                                 AtomicFileOps& ops) {
  return write_atomic(path, bytes, replace, kFileMode, ops);
}

// The steps of a save through a temporary file of a fixed name, for files
// whose format names that file: `temp` is created afresh with `mode`
// (less the umask), written whole and synced, then renamed over `target`,
// and the folder is synced. On failure, the step that failed and the
// system's error (kInternal): kWrite (creating, writing or syncing; the
// temporary file is removed) or kRename (the temporary file stays). Either
// way `target` is unchanged. Creates no folders and takes no lock.
enum class SaveStep : std::uint8_t { kWrite, kRename };
struct SaveFailure {
  SaveStep step = SaveStep::kWrite;
  Error error;
};
std::expected<void, SaveFailure> save_through(const std::filesystem::path& temp, const std::filesystem::path& target,
                                              std::string_view bytes, unsigned mode, AtomicFileOps& ops);

}  // namespace vexa::core
