#include "vexa-plugins/src/settings_watch.hpp"

#include <string_view>
#include <system_error>
#include <utility>

#include "vexa-plugins/src/store_paths.hpp"

namespace vexa::plugins::store {

namespace fs = std::filesystem;

SettingsWatch::SettingsWatch(fs::path plugins)
    : folder_(std::move(plugins)), changes_watch_(project::make_change_watch()) {}

SettingsWatch::~SettingsWatch() = default;

void SettingsWatch::arm() {
  if (!changes_watch_) return;
  {
    std::scoped_lock lock(mutex_);
    drain();
    if (watch_ >= 0) return;
  }
  // The file system is asked without the lock, which version() takes on
  // I/O threads. Where it does not report every change (a network share),
  // only a read of the file tells.
  std::error_code ec;
  const bool folder_there = fs::is_directory(folder_, ec);
  if (!changes_watch_->reports_all(folder_there ? folder_ : folder_.parent_path())) return;
  std::scoped_lock lock(mutex_);
  project::WatchAdd added = changes_watch_->add(folder_, project::WatchKind::kFolder);
  bool on_parent = false;
  if (added.status == project::WatchAdd::Status::kAbsent) {
    added = changes_watch_->add(folder_.parent_path(), project::WatchKind::kFolder);
    on_parent = true;
    if (added.status == project::WatchAdd::Status::kWatched && fs::exists(folder_, ec)) {
      // The folder came between the two looks: the next arm() watches it.
      changes_watch_->remove(added.id);
      return;
    }
  }
  if (added.status != project::WatchAdd::Status::kWatched) return;
  // Notices queued before this point told of changes before arm() returned,
  // which the caller's read of the file sees anyway.
  watch_ = added.id;
  on_parent_ = on_parent;
  ++changes_;
}

std::optional<std::uint64_t> SettingsWatch::version() {
  if (!changes_watch_) return std::nullopt;
  std::scoped_lock lock(mutex_);
  drain();
  if (watch_ < 0) return std::nullopt;
  return changes_;
}

void SettingsWatch::drain() {
  bool drop = false;
  const bool complete = changes_watch_->drain([&](const project::WatchEvent& event) {
    // Notices of an earlier watch told of changes that arm() counted.
    if (watch_ < 0 || drop || event.id != watch_) return;
    if (event.ended || event.name.empty()) {
      // The watched folder itself went, moved or changed: what the watch is
      // on may no longer be the folder.
      ++changes_;
      drop = true;
    } else if (on_parent_) {
      if (event.name == folder_.filename().native()) {
        ++changes_;
        drop = true;
      }
    } else if (event.name == kSettingsFile) {
      ++changes_;
    }
  });
  if (!complete) {
    // Notices were lost: what the watch is on may be wrong too.
    ++changes_;
    drop = true;
  }
  if (drop) drop_watch();
}

void SettingsWatch::drop_watch() {
  if (watch_ >= 0) changes_watch_->remove(watch_);
  watch_ = -1;
  on_parent_ = false;
}

}  // namespace vexa::plugins::store
