#include "vexa-plugins/src/settings_watch.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/inotify.h>
#include <unistd.h>

#include "vexa-plugins/src/store_paths.hpp"

namespace vexa::plugins::store {

namespace {

namespace fs = std::filesystem;

// Everything that can change what a read of the file gives, and the end of
// the folder itself.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The coming of the folder into its parent.
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

SettingsWatch::SettingsWatch(fs::path plugins)
    : folder_(std::move(plugins)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

SettingsWatch::~SettingsWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void SettingsWatch::arm() {
  {
    std::scoped_lock lock(mutex_);
    if (fd_ < 0) return;
    drain();
    if (watch_ >= 0) return;
  }
  // The paths are looked up without the lock, which version() takes on I/O
  // threads. A notice that comes before the watch is recorded below may be
  // read and skipped by version() meanwhile: it tells of a change before
  // arm() returned, which the caller's read of the file sees anyway.
  int watch = ::inotify_add_watch(fd_, folder_.c_str(), kFolderMask);
  bool on_parent = false;
  if (watch < 0 && errno == ENOENT) {
    watch = ::inotify_add_watch(fd_, folder_.parent_path().c_str(), kParentMask);
    on_parent = true;
    std::error_code ec;
    if (watch >= 0 && fs::exists(folder_, ec)) {
      // The folder came between the two looks: the next arm() watches it.
      ::inotify_rm_watch(fd_, watch);
      watch = -1;
    }
  }
  if (watch < 0) return;
  std::scoped_lock lock(mutex_);
  watch_ = watch;
  on_parent_ = on_parent;
  ++changes_;
}

std::optional<std::uint64_t> SettingsWatch::version() {
  std::scoped_lock lock(mutex_);
  if (fd_ < 0) return std::nullopt;
  drain();
  if (watch_ < 0) return std::nullopt;
  return changes_;
}

void SettingsWatch::drain() {
  alignas(inotify_event) char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing queued
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Notices were lost: what the watch is on may be wrong too.
        ++changes_;
        drop_watch();
        continue;
      }
      // Notices of an earlier watch told of changes that arm() counted.
      if (watch_ < 0 || event->wd != watch_) continue;
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        ++changes_;
        drop_watch();
        continue;
      }
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      if (on_parent_) {
        if (name == folder_.filename().native()) {
          ++changes_;
          drop_watch();
        }
      } else if (name == kSettingsFile) {
        ++changes_;
      }
    }
  }
}

void SettingsWatch::drop_watch() {
  if (watch_ >= 0) ::inotify_rm_watch(fd_, watch_);
  watch_ = -1;
  on_parent_ = false;
}

}  // namespace vexa::plugins::store
