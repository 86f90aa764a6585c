#include "vexa-project/src/project_snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/screen_id.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_defaults.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-project/src/project_watch.hpp"
#include "vexa-core/src/thread_role.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

// A change this close before the read may be followed by another in the same
// tick of the file system's clock that keeps size and time.
constexpr std::int64_t kRecentNs = 100'000'000;

std::int64_t ns_of(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::int64_t now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

// The configuration files, each with its identity in a Identities record.
// The defaults marker is looked at like them: what a missing file loads as
// depends on it.
enum ConfigFile : std::size_t { kTags, kAlarms, kHistory, kOee, kCollect, kSymbolMisses, kDefaultsOff, kConfigFiles };

constexpr std::array<std::string_view, kConfigFiles> kConfigNames = {
    kTagsFile, kAlarmsFile, kHistoryFile, kOeeFile, kCollectFile, kSymbolMissesFile, kDefaultsOffFile};

// What one check saw of the files, before any is read.
struct Identities {
  std::array<FileIdentity, kConfigFiles> config;
  // Folder name -> identity of its screen.json, for the folders that have
  // one that is a regular file.
  std::map<std::string, FileIdentity, std::less<>> screens;
  // Every entry of the screens folder that may be a folder (for the watch).
  std::vector<std::string> folders;
  std::optional<core::Error> listing_error;
};

std::atomic<std::uint64_t> g_full_looks{0};

FileIdentity identity_at(int dir_fd, const char* name, std::int64_t now) {
  struct stat st {};
  FileIdentity id;
  if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return id;
  id.exists = true;
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_ns = ns_of(st.st_mtim);
  id.ctime_ns = ns_of(st.st_ctim);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.recent = now - id.mtime_ns < kRecentNs || now - id.ctime_ns < kRecentNs;
  return id;
}

// Closes the directory stream on every way out.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// One stat per file, each relative to its open folder: no path is built for
// a file, and the clock is read once per look.
Identities look(const ProjectStore& store) {
  g_full_looks.fetch_add(1, std::memory_order_relaxed);
  Identities ids;
  const std::int64_t now = now_ns();
  const fs::path project = store.project_dir();
  const std::unique_ptr<DIR, DirCloser> project_dir(::opendir(project.c_str()));
  const int project_fd = project_dir ? ::dirfd(project_dir.get()) : -1;
  for (std::size_t i = 0; i < kConfigFiles; ++i) {
    const std::string name(kConfigNames[i]);
    ids.config[i] = project_fd >= 0 ? identity_at(project_fd, name.c_str(), now)
                                    : identity_at(AT_FDCWD, store.file(name).c_str(), now);
  }
  const fs::path dir = store.screens_dir();
  const std::unique_ptr<DIR, DirCloser> screens(::opendir(dir.c_str()));
  if (!screens) {
    const std::error_code ec(errno, std::system_category());
    // A folder that is not there (or cannot be looked at) holds no screens;
    // one that is there but cannot be listed is a listing error.
    struct stat st {};
    if (ec == std::errc::no_such_file_or_directory || ::stat(dir.c_str(), &st) != 0) return ids;
    ids.listing_error =
        core::Error(fmt::format("读取工程画面目录失败：{}", core::display_path(dir)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(ec));
    return ids;
  }
  const int fd = ::dirfd(screens.get());
  std::string name;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(screens.get());
    if (entry == nullptr) {
      if (errno != 0) ids.listing_error = core::Error::from_system(std::error_code(errno, std::system_category()));
      break;
    }
    const std::string_view folder = entry->d_name;
    if (folder == "." || folder == "..") continue;
    if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      ids.folders.emplace_back(folder);
    }
    name.assign(folder);
    name += "/screen.json";
    FileIdentity id = identity_at(fd, name.c_str(), now);
    if (id.exists) ids.screens.emplace(std::string(folder), id);
  }
  return ids;
}

bool same(const FileIdentity& before, const FileIdentity& now) { return !before.recent && before == now; }

bool same_screens(const ProjectSnapshot& prev, const Identities& ids) {
  if (prev.listing_error.has_value() != ids.listing_error.has_value()) return false;
  if (prev.screen_files.size() != ids.screens.size()) return false;
  auto a = prev.screen_files.begin();
  for (auto b = ids.screens.begin(); b != ids.screens.end(); ++a, ++b) {
    if (a->first != b->first || !same(a->second.identity, b->second)) return false;
  }
  return true;
}

ScreenFile read_screen(const fs::path& file, const FileIdentity& id) {
  ScreenFile out{id, std::shared_ptr<const model::Screen>{}};
  auto screen = read_screen_file(file);
  if (!screen) {
    out.screen = core::fail(std::move(screen.error()));
  } else {
    out.screen = std::make_shared<const model::Screen>(std::move(*screen));
  }
  return out;
}

// Below this many screens to read, the threads cost more than they save.
constexpr std::size_t kScreensPerReader = 8;
constexpr std::size_t kMaxScreenReaders = 4;

// A screen folder to read and the identity its screen.json was seen with.
using ScreenToRead = std::pair<const std::string*, const FileIdentity*>;

// The screens of `wanted` read from the folders of `dir`, by up to
// kMaxScreenReaders threads side by side (the calling one among them):
// parsing a screen takes far longer than reading it. The results in the
// order of `wanted`.
std::vector<ScreenFile> read_screens(const fs::path& dir, const std::vector<ScreenToRead>& wanted) {
  std::vector<ScreenFile> out(wanted.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < wanted.size(); i = next++) {
      out[i] = read_screen(dir / *wanted[i].first / "screen.json", *wanted[i].second);
    }
  };
  const std::size_t readers = std::min(kMaxScreenReaders, wanted.size() / kScreensPerReader);
  std::vector<std::jthread> helpers;
  try {
    for (std::size_t i = 1; i < readers; ++i) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Without a further thread the ones there read the rest.
  }
  work();
  return out;
}

// The screen folders, their listing in document-id order and every screen
// loaded by that id, reusing the parsed screens whose files kept their
// identity.
void fill_screens(ProjectSnapshot& next, const ProjectSnapshot* prev, const ProjectStore& store,
                  const Identities& ids) {
  if (ids.listing_error) {
    next.listing_error = ids.listing_error;
    next.screen_list = core::fail(*ids.listing_error);
    next.screens = core::fail(*ids.listing_error);
    return;
  }
  const auto before_of = [prev](const std::string& folder) -> const ScreenFile* {
    if (!prev) return nullptr;
    const auto it = prev->screen_files.find(folder);
    return it == prev->screen_files.end() ? nullptr : &it->second;
  };
  std::vector<ScreenToRead> to_read;
  for (const auto& [folder, id] : ids.screens) {
    const ScreenFile* before = before_of(folder);
    if (!before || !same(before->identity, id)) to_read.emplace_back(&folder, &id);
  }
  std::vector<ScreenFile> read = read_screens(store.screens_dir(), to_read);
  auto fresh = read.begin();
  std::vector<model::ScreenSummary> list;
  for (const auto& [folder, id] : ids.screens) {
    const ScreenFile* before = before_of(folder);
    ScreenFile file;
    if (before && same(before->identity, id)) {
      file = *before;
    } else {
      file = std::move(*fresh++);
      if (!file.screen) {
        core::log::warn(kLogTarget, "跳过损坏的画面文件 {}：{}",
                        core::display_path(store.screens_dir() / folder / "screen.json"),
                        file.screen.error().message());
      }
      // A file read again only because it was written a moment ago mostly
      // holds what it held: its readers keep sharing the screen they have.
      if (before && before->screen && *before->screen && file.screen && **before->screen == **file.screen) {
        file.screen = before->screen;
      }
    }
    if (file.screen) list.push_back(model::screen_summary(**file.screen));
    next.screen_files.emplace(folder, std::move(file));
  }
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<std::shared_ptr<const model::Screen>> all;
  std::optional<core::Error> failure;
  for (const model::ScreenSummary& s : list) {
    auto screen = next.screen(s.id);
    if (!screen) {
      failure = std::move(screen.error());
      break;
    }
    if (*screen) all.push_back(std::move(*screen));
  }
  next.screen_list = std::move(list);
  if (failure) {
    next.screens = core::fail(std::move(*failure));
  } else {
    next.screens = std::move(all);
  }
}

core::Result<model::CollectConfig> load_collect(const ProjectStore& store) {
  const fs::path path = store.file(kCollectFile);
  if (!is_file(path)) return model::default_collect_config();
  count_file_read();
  if (auto config = model::read_collect_file(path)) return std::move(*config);
  return core::fail(fmt::format("采集配置文件 {} 无法解析", core::display_path(path)), core::ErrorKind::kInternal);
}

bool unchanged(const ProjectSnapshot& prev, const Identities& ids) {
  for (std::size_t i = 0; i < kConfigFiles; ++i) {
    if (!same(prev.config_identities[i], ids.config[i])) return false;
  }
  return same_screens(prev, ids);
}

}  // namespace

FileIdentity identity_of(const fs::path& path) { return identity_at(AT_FDCWD, path.c_str(), now_ns()); }

std::uint64_t full_looks() { return g_full_looks.load(std::memory_order_relaxed); }

core::Result<std::shared_ptr<const model::Screen>> ProjectSnapshot::screen(std::string_view id) const {
  const auto trimmed = design::checked_screen_id(id, design::ScreenIdRule::kStore);
  if (!trimmed) return std::shared_ptr<const model::Screen>{};
  const auto it = screen_files.find(*trimmed);
  if (it == screen_files.end()) return std::shared_ptr<const model::Screen>{};
  return it->second.screen;
}

// Hands out and renews the snapshot of one store.
class SnapshotKeeper {
 public:
  std::shared_ptr<const ProjectSnapshot> check(const ProjectStore& store) {
    const std::uint64_t arrived = checks_started_.load();
    std::lock_guard lock(mutex_);
    std::shared_ptr<const ProjectSnapshot> prev = current_.load();
    // A check that began after this call arrived saw every change made
    // before it: its result serves this call too, and callers that queued
    // behind one check do not repeat it.
    if (prev && last_finished_ > arrived) return prev;
    const std::uint64_t started = ++checks_started_;
    // Nothing reported since a look that every watch was in place for: that
    // look's result stands.
    if (watch_.quiet() && prev) {
      last_finished_ = started;
      return prev;
    }
    watch_.before_look(store);
    const Identities ids = look(store);
    watch_.after_look(store, LookedAt{ids.config, ids.folders, ids.screens, ids.listing_error.has_value()});
    if (prev && unchanged(*prev, ids)) {
      last_finished_ = started;
      return prev;
    }
    std::shared_ptr<ProjectSnapshot> next = build(store, prev.get(), ids);
    next->generation = ++generation_;
    current_.store(next);
    last_finished_ = started;
    std::lock_guard listening(listeners_mutex_);
    for (const auto& [id, listener] : listeners_) listener(next->generation);
    return next;
  }

  // The quiet case of check(), taken only when the lock is free.
  std::shared_ptr<const ProjectSnapshot> quiet_check() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return nullptr;
    std::shared_ptr<const ProjectSnapshot> prev = current_.load();
    if (!prev) return nullptr;
    const std::uint64_t started = ++checks_started_;
    if (!watch_.quiet()) return nullptr;
    last_finished_ = started;
    return prev;
  }

  // Takes only the listeners' lock, so that a listener made while a check
  // runs (the project's first load) does not wait for it.
  std::shared_ptr<void> listen(std::function<void(std::uint64_t)> listener, std::shared_ptr<SnapshotKeeper> self) {
    std::lock_guard lock(listeners_mutex_);
    const std::uint64_t id = ++next_listener_;
    listeners_.emplace(id, std::move(listener));
    // The handle keeps the keeper alive, so it can always remove its entry.
    SnapshotKeeper* const keeper = self.get();
    return std::shared_ptr<void>(keeper, [self = std::move(self), id](void*) {
      std::lock_guard inner(self->listeners_mutex_);
      self->listeners_.erase(id);
    });
  }

  std::shared_ptr<const ProjectSnapshot> current(const ProjectStore& store) {
    if (auto snap = current_.load()) return snap;
    return check(store);
  }

 private:
  template <typename T>
  using Slot = std::shared_ptr<const Lazy<T>>;

  // A slot that loads through `load(store)` of a store on the same folder.
  // It holds the folder, not the store, whose snapshots hold the slot.
  template <typename T>
  static Slot<T> slot(const ProjectStore& store, T (*load)(const ProjectStore&)) {
    return std::make_shared<const Lazy<T>>([root = store.root, load] { return load(ProjectStore{root}); });
  }

  // The next snapshot after `prev` (none at the first load) for what `ids`
  // saw. A configuration file is loaded again when it changed, and also when
  // what its loader derives from the screens or the tags may have: the
  // screen of a rule's device unit, and the defaults of a missing file.
  static std::shared_ptr<ProjectSnapshot> build(const ProjectStore& store, const ProjectSnapshot* prev,
                                                const Identities& ids) {
    auto next = std::make_shared<ProjectSnapshot>();
    next->project_dir = store.project_dir();
    fill_screens(*next, prev, store, ids);
    next->config_identities.assign(ids.config.begin(), ids.config.end());
    const bool screens_changed = !prev || !same_screens(*prev, ids);
    const auto changed = [&](ConfigFile f) { return !prev || !same(prev->config_identities[f], ids.config[f]); };
    const auto missing = [&](ConfigFile f) { return !ids.config[f].exists; };

    const bool off_changed = changed(kDefaultsOff);
    const bool tags_changed = changed(kTags) || ((screens_changed || off_changed) && missing(kTags));
    next->tags_ = tags_changed ? slot(store, &disk::load_tags) : prev->tags_;
    next->alarm_rules_ = changed(kAlarms) || screens_changed || ((tags_changed || off_changed) && missing(kAlarms))
                             ? slot(store, &disk::load_alarm_rules)
                             : prev->alarm_rules_;
    next->history_groups_ = changed(kHistory) || ((tags_changed || off_changed) && missing(kHistory))
                                ? slot(store, &disk::load_history_groups)
                                : prev->history_groups_;
    next->oee_ = changed(kOee) || ((screens_changed || off_changed) && missing(kOee))
                     ? slot(store, &disk::load_oee_config)
                     : prev->oee_;
    next->collect_ = changed(kCollect) ? slot(store, &load_collect) : prev->collect_;
    next->symbol_misses_ = changed(kSymbolMisses) ? slot(store, &disk::load_symbol_misses) : prev->symbol_misses_;
    return next;
  }

  std::mutex mutex_;                              // one check at a time
  std::uint64_t generation_ = 0;                  // guarded by mutex_
  std::atomic<std::uint64_t> checks_started_{0};  // changed under mutex_
  std::uint64_t last_finished_ = 0;               // number of the last check done; guarded by mutex_
  std::mutex listeners_mutex_;                    // taken after mutex_ when both are
  std::uint64_t next_listener_ = 0;               // guarded by listeners_mutex_
  std::map<std::uint64_t, std::function<void(std::uint64_t)>> listeners_;  // guarded by listeners_mutex_
  std::atomic<std::shared_ptr<const ProjectSnapshot>> current_;
  ProjectWatch watch_{kConfigNames};  // guarded by mutex_
};

ProjectStore::ProjectStore(fs::path data_dir)
    : root(std::move(data_dir)), keeper_(std::make_shared<SnapshotKeeper>()) {}

std::shared_ptr<const ProjectSnapshot> ProjectStore::snapshot() const {
  core::assert_may_block();
  return keeper_->check(*this);
}

std::shared_ptr<const ProjectSnapshot> ProjectStore::quiet_snapshot() const { return keeper_->quiet_check(); }

std::shared_ptr<const ProjectSnapshot> ProjectStore::current() const { return keeper_->current(*this); }

std::shared_ptr<void> ProjectStore::on_install(std::function<void(std::uint64_t)> listener) const {
  return keeper_->listen(std::move(listener), keeper_);
}

}  // namespace vexa::project
