#include "vexa-project/src/project_watch.hpp"

#include <algorithm>

#include "vexa-project/src/project_store.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

// What a watched folder or file is to the store; a change reported on it
// counts when a look could see it.
enum Role : unsigned {
  kRootRole = 1u,          // the data root: only its entry "project" is looked at
  kProjectRole = 2u,       // project/: the configuration files and "screens"
  kScreensRole = 4u,       // screens/: every entry may be a screen folder
  kScreenFolderRole = 8u,  // screens/<folder>/: only its "screen.json"
  kFileRole = 16u,         // a configuration or screen file, through whichever link
};

enum FixedFolder : std::size_t { kRootFolder, kProjectFolder, kScreensFolder };

}  // namespace

ProjectWatch::ProjectWatch(std::span<const std::string_view> config_names)
    : config_names_(config_names), config_(config_names.size()) {}

ProjectWatch::~ProjectWatch() = default;

void ProjectWatch::start() {
  if (started_) return;
  started_ = true;
  watch_ = make_change_watch();
}

bool ProjectWatch::counts(unsigned roles, std::string_view name) const {
  // No name: the change is to the watched folder or file itself.
  if (name.empty() || (roles & (kScreensRole | kFileRole)) != 0) return true;
  if ((roles & kRootRole) != 0 && name == "project") return true;
  if ((roles & kScreenFolderRole) != 0 && name == "screen.json") return true;
  if ((roles & kProjectRole) != 0) {
    return name == "screens" || std::ranges::find(config_names_, name) != config_names_.end();
  }
  return false;
}

bool ProjectWatch::quiet() {
  start();
  if (!watch_) return false;
  bool changed = false;
  const bool complete = watch_->drain([&](const WatchEvent& e) {
    const auto it = watched_.find(e.id);
    // A watch removed here: no listed path uses it any more.
    if (it == watched_.end()) return;
    if (e.ended) {
      // The paths that held it are watched again at the next look.
      watched_.erase(it);
      changed = true;
    } else if (counts(it->second.roles, e.name)) {
      changed = true;
    }
  });
  if (!complete || changed) armed_ = false;
  return armed_;
}

void ProjectWatch::before_look(const ProjectStore& store) {
  start();
  clean_ = true;
  armed_ = false;
  folders_[kRootFolder] = watch_folder(store.root, kRootRole, folders_[kRootFolder], true);
  folders_[kProjectFolder] = watch_folder(store.project_dir(), kProjectRole, folders_[kProjectFolder], false);
  folders_[kScreensFolder] = watch_folder(store.screens_dir(), kScreensRole, folders_[kScreensFolder], false);
}

void ProjectWatch::after_look(const ProjectStore& store, const LookedAt& looked) {
  if (!watch_) return;
  if (looked.listing_failed) clean_ = false;
  const fs::path screens = store.screens_dir();

  // Each new table takes over the entries still listed; what stays behind in
  // the old one is no longer listed and is released.
  std::map<std::string, WatchId, std::less<>> folders;
  for (const std::string& name : looked.folders) {
    std::optional<WatchId> old;
    if (auto node = screen_folders_.extract(name)) old = node.mapped();
    if (auto id = watch_folder(screens / name, kScreenFolderRole, old, false)) folders.emplace(name, *id);
  }
  std::map<std::string, Held, std::less<>> files;
  for (const auto& [folder, identity] : looked.screens) {
    std::optional<Held> old;
    if (auto node = screen_files_.extract(folder)) old = node.mapped();
    if (auto held = watch_file(screens / folder / "screen.json", identity, old)) files.emplace(folder, *held);
  }
  for (std::size_t i = 0; i < config_names_.size() && i < looked.config.size(); ++i) {
    config_[i] = watch_file(store.file(config_names_[i]), looked.config[i], config_[i]);
  }
  if (!watch_) return;  // gave up on the way, dropping every table
  for (const auto& [name, id] : screen_folders_) release(id);
  for (const auto& [folder, held] : screen_files_) release(held.id);
  screen_folders_ = std::move(folders);
  screen_files_ = std::move(files);

  const auto recent = [](const FileIdentity& id) { return id.recent; };
  if (std::ranges::any_of(looked.config, recent)) clean_ = false;
  if (std::ranges::any_of(looked.screens, [&](const auto& entry) { return recent(entry.second); })) clean_ = false;
  if (!watch_->reports_all(store.root) || (folders_[kProjectFolder] && !watch_->reports_all(store.project_dir())) ||
      (folders_[kScreensFolder] && !watch_->reports_all(screens))) {
    clean_ = false;
  }
  armed_ = clean_;
}

std::optional<WatchId> ProjectWatch::watch_folder(const fs::path& path, unsigned role, std::optional<WatchId> old,
                                                  bool required) {
  if (!watch_) return std::nullopt;
  // A folder that is not there shows up in its parent's watch, except the
  // data root, which has none.
  const std::optional<WatchId> now = add(path, WatchKind::kFolder, role, !required);
  if (!watch_) return std::nullopt;
  release(old);
  return now;
}

std::optional<ProjectWatch::Held> ProjectWatch::watch_file(const fs::path& path, const FileIdentity& id,
                                                           std::optional<Held> old) {
  if (!watch_) return std::nullopt;
  // A file that is not there shows up in its folder's watch.
  if (!id.exists) {
    if (old) release(old->id);
    return std::nullopt;
  }
  // The same file as when its watch was added, and the kernel kept that watch.
  if (old && old->device == id.device && old->inode == id.inode && watched_.contains(old->id)) return old;
  const std::optional<WatchId> now = add(path, WatchKind::kFile, kFileRole, false);
  if (!watch_) return std::nullopt;
  if (old) release(old->id);
  if (!now) return std::nullopt;
  return Held{*now, id.device, id.inode};
}

std::optional<WatchId> ProjectWatch::add(const fs::path& path, WatchKind kind, unsigned role, bool may_be_absent) {
  const WatchAdd added = watch_->add(path, kind);
  switch (added.status) {
    case WatchAdd::Status::kWatched:
      // Taken before the caller lets the old one go, which may be the same.
      acquire(added.id, role);
      return added.id;
    case WatchAdd::Status::kAbsent:
      if (!may_be_absent) clean_ = false;
      return std::nullopt;
    case WatchAdd::Status::kFailed: clean_ = false; return std::nullopt;
    case WatchAdd::Status::kExhausted: give_up("已达到系统的监视数上限"); return std::nullopt;
  }
  return std::nullopt;
}

void ProjectWatch::acquire(WatchId id, unsigned role) {
  const auto [it, added] = watched_.try_emplace(id);
  // A watch that did not exist before this look cannot vouch for it.
  if (added) clean_ = false;
  it->second.roles |= role;
  ++it->second.uses;
}

void ProjectWatch::release(std::optional<WatchId> id) {
  if (!id || !watch_) return;
  const auto it = watched_.find(*id);
  if (it == watched_.end()) return;  // the kernel dropped it already
  if (--it->second.uses > 0) return;
  watch_->remove(*id);
  watched_.erase(it);
}

void ProjectWatch::give_up(std::string_view why) {
  note_watch_unavailable(why);
  // Closing the instance drops every watch it holds.
  watch_.reset();
  watched_.clear();
  folders_ = {};
  screen_folders_.clear();
  std::fill(config_.begin(), config_.end(), std::nullopt);
  screen_files_.clear();
  armed_ = false;
  clean_ = false;
}

}  // namespace vexa::project
