/*
 * Turns the kernel's inotify queue into WatchEvents; on other platforms than Linux there is no
 * watch. make_change_watch() opens one non-blocking instance and gives its descriptor to an
 * InotifyWatch, which closes it on destruction. add() and remove() edit the watches on that
 * descriptor, and drain() empties its queue through a callback. A null watch, or false from
 * drain() or reports_all(), means that silence does not prove the files unchanged.
 */
#include "vexa-project/src/change_watch.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "vexa-core/src/log.hpp"
#include "vexa-project/src/project_store.hpp"

#ifdef __linux__
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

namespace vexa::project {

void note_watch_unavailable(std::string_view why) {
  static std::atomic<bool> noted{false};
  // exchange() tests and sets in one step, so threads arriving together still log once; the
  // reasons of later calls are dropped.
  if (!noted.exchange(true)) core::log::debug(kLogTarget, "工程文件变更监视不可用，每次检查文件：{}", why);
}

#ifdef __linux__

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                      IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

// Not in <linux/magic.h>: the file system lives outside the kernel tree.
constexpr std::uint32_t kZfsMagic = 0x2fc12fc1;

bool local_file_system(std::uint32_t magic) {
  switch (magic) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case kZfsMagic: return true;
    default: return false;
  }
}

class InotifyWatch final : public ChangeWatch {
 public:
  explicit InotifyWatch(int fd) : fd_(fd) {}
  ~InotifyWatch() override { ::close(fd_); }
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  WatchAdd add(const std::filesystem::path& path, WatchKind kind) override {
    // With IN_ONLYDIR a path that is no folder fails with ENOTDIR, reported below as kAbsent,
    // instead of being watched as a file.
    const std::uint32_t mask = kind == WatchKind::kFolder ? kFolderMask | IN_ONLYDIR : kFileMask;
    const int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
    if (wd >= 0) return {WatchAdd::Status::kWatched, wd};
    switch (errno) {
      case ENOENT:
      case ENOTDIR: return {WatchAdd::Status::kAbsent};
      case ENOSPC:
      case ENOMEM: return {WatchAdd::Status::kExhausted};
      default: return {WatchAdd::Status::kFailed};
    }
  }

  void remove(WatchId id) override { (void)::inotify_rm_watch(fd_, id); }

  bool drain(const std::function<void(const WatchEvent&)>& seen) override {
    // Room for at least one event with the longest name.
    alignas(struct inotify_event) char buffer[8192];
    bool complete = true;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // An empty queue is the normal way out of the loop.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return complete;
      if (n <= 0) return false;
      for (const char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(p);
        // An overflow record belongs to no watch, so it is not handed on. Reading continues, and
        // the false result comes once the queue is empty.
        if ((e->mask & IN_Q_OVERFLOW) != 0) {
          complete = false;
        } else {
          // The name points into the buffer, so the callback must copy it to keep it beyond the
          // call.
          seen(WatchEvent{e->wd, e->len > 0 ? std::string_view(e->name) : std::string_view{},
                          (e->mask & IN_IGNORED) != 0});
        }
        // len counts the name with its zero padding: a 16-byte header with len 16 moves on 32
        // bytes.
        p += sizeof(struct inotify_event) + e->len;
      }
    }
  }

  bool reports_all(const std::filesystem::path& path) const override {
    struct statfs st {};
    // A failed statfs() counts as not reporting. The cast keeps magics with the top bit set
    // comparable where f_type is signed.
    return ::statfs(path.c_str(), &st) == 0 && local_file_system(static_cast<std::uint32_t>(st.f_type));
  }

 private:
  const int fd_;  // the inotify instance, non-blocking; constant after construction
};

}  // namespace

std::unique_ptr<ChangeWatch> make_change_watch() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    note_watch_unavailable(std::error_code(errno, std::system_category()).message());
    return nullptr;
  }
  return std::make_unique<InotifyWatch>(fd);
}

#else

std::unique_ptr<ChangeWatch> make_change_watch() { return nullptr; }

#endif

}  // namespace vexa::project
