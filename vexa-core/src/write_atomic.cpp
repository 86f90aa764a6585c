#include "vexa-core/src/write_atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"

namespace vexa::core {

namespace fs = std::filesystem;

int AtomicFileOps::open_truncate(const fs::path& path, unsigned mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
  if (fd < 0 && errno == EEXIST) {
    ::unlink(path.c_str());
    fd = ::open(path.c_str(), kFlags, static_cast<mode_t>(mode));
  }
  return fd < 0 ? -errno : fd;
}

int AtomicFileOps::mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) < 0) return -errno;
  return S_ISREG(st.st_mode) ? static_cast<int>(st.st_mode & 07777) : -ENOENT;
}

int AtomicFileOps::set_mode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) < 0 ? -errno : 0; }

long AtomicFileOps::write(int fd, const char* data, std::size_t size) {
  const ssize_t n = ::write(fd, data, size);
  return n < 0 ? -errno : static_cast<long>(n);
}

int AtomicFileOps::sync(int fd) { return ::fsync(fd) < 0 ? -errno : 0; }

int AtomicFileOps::rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) < 0 ? -errno : 0;
}

int AtomicFileOps::link(const fs::path& from, const fs::path& to) {
  return ::link(from.c_str(), to.c_str()) < 0 ? -errno : 0;
}

int AtomicFileOps::unlink(const fs::path& path) { return ::unlink(path.c_str()) < 0 ? -errno : 0; }

void AtomicFileOps::close(int fd) { ::close(fd); }

void AtomicFileOps::sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

AtomicFileOps& AtomicFileOps::system() {
  static AtomicFileOps ops;
  return ops;
}

std::uint64_t next_save_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

namespace {

Error step_error(const char* message_format, const fs::path& shown, int neg_errno) {
  Error e(fmt::format(fmt::runtime(message_format), display_path(shown)), ErrorKind::kInternal);
  e.caused_by(Error::from_errno(-neg_errno));
  return e;
}

// Closes and removes the temporary file unless released.
struct TempFile {
  AtomicFileOps& ops;
  fs::path path;
  int fd = -1;
  bool keep_name = false;
  ~TempFile() {
    if (fd >= 0) ops.close(fd);
    if (!keep_name) ops.unlink(path);
  }
};

}  // namespace

Result<bool> write_atomic(const fs::path& path, std::string_view bytes, bool replace, unsigned new_file_mode,
                          AtomicFileOps& ops) {
  assert_may_block();
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::uint64_t counter = next_save_counter();
  const std::string name = to_utf8_lossy(path.filename().native());
  const fs::path temp_path = folder / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), counter);

  const int fd = ops.open_truncate(temp_path, new_file_mode);
  if (fd < 0) return fail(step_error("创建临时文件失败：{}", temp_path, fd));
  TempFile temp{ops, temp_path, fd};
  // The file that is replaced keeps its mode exactly (a 0600 key file stays
  // 0600, whatever the umask); fchmod, unlike open, ignores the umask.
  if (const int old_mode = replace ? ops.mode_of(path) : -ENOENT; old_mode >= 0) {
    if (const int rc = ops.set_mode(fd, static_cast<unsigned>(old_mode)); rc < 0) {
      return fail(step_error("创建临时文件失败：{}", temp_path, rc));
    }
  }

  for (std::size_t done = 0; done < bytes.size();) {
    const long n = ops.write(fd, bytes.data() + done, bytes.size() - done);
    if (n == -EINTR) continue;
    if (n < 0) return fail(step_error("写入临时文件失败：{}", temp_path, static_cast<int>(n)));
    if (n == 0) {
      Error e(fmt::format("写入临时文件失败：{}", display_path(temp_path)), ErrorKind::kInternal);
      return fail(e.caused_by("failed to write whole buffer"));
    }
    done += static_cast<std::size_t>(n);
  }
  if (const int rc = ops.sync(fd); rc < 0) return fail(step_error("落盘失败：{}", temp_path, rc));

  if (replace) {
    if (const int rc = ops.rename(temp_path, path); rc < 0) {
      return fail(step_error("替换文件失败：{}", path, rc));
    }
    temp.keep_name = true;  // the temporary name is now the target
  } else {
    const int rc = ops.link(temp_path, path);
    if (rc == -EEXIST) return false;
    if (rc < 0) return fail(step_error("写入文件失败：{}", path, rc));
  }
  ops.sync_dir(folder);
  return true;
}

std::expected<void, SaveFailure> save_through(const fs::path& temp, const fs::path& target, std::string_view bytes,
                                              unsigned mode, AtomicFileOps& ops) {
  const auto failed = [](SaveStep step, long rc) {
    return std::unexpected(SaveFailure{step, Error::from_errno(rc < 0 ? static_cast<int>(-rc) : EIO)});
  };
  const int fd = ops.open_truncate(temp, mode);
  if (fd < 0) return failed(SaveStep::kWrite, fd);
  long rc = 0;
  for (std::size_t done = 0; done < bytes.size();) {
    const long n = ops.write(fd, bytes.data() + done, bytes.size() - done);
    if (n == -EINTR) continue;
    if (n <= 0) {
      rc = n < 0 ? n : -EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (rc == 0) rc = ops.sync(fd);
  ops.close(fd);
  if (rc < 0) {
    ops.unlink(temp);
    return failed(SaveStep::kWrite, rc);
  }
  if (const int moved = ops.rename(temp, target); moved < 0) return failed(SaveStep::kRename, moved);
  fs::path folder = target.parent_path();
  ops.sync_dir(folder.empty() ? fs::path(".") : folder);
  return {};
}

}  // namespace vexa::core
