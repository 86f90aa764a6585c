#pragma once

// Whether anything a store looks at may have changed since its last full
// look at the project files, as the kernel's change watch tells.

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexa-project/src/change_watch.hpp"
#include "vexa-project/src/project_snapshot.hpp"

namespace vexa::project {

struct ProjectStore;

// What one full look saw, as the watch needs it.
struct LookedAt {
  // The configuration files' identities, in the order of the names the
  // watch was made with.
  std::span<const FileIdentity> config;
  // Every entry of the screens folder that may be a folder.
  std::span<const std::string> folders;
  // Folder name -> identity of its screen.json, for the folders that have one.
  const std::map<std::string, FileIdentity, std::less<>>& screens;
  // The screens folder could not be listed in full.
  bool listing_failed = false;
};

// Watches the data root, the project folder, the screens folder, every
// screen folder and every configuration and screen file of one store. The
// watch is armed once a full look added no watch that was not there before
// it, saw no file changed so shortly before that a change in the same clock
// tick could hide, and every path was watched on a file system that reports
// every change; while armed and no change was reported, the last look still
// holds. Without a platform watch, or once the system's watch limit is hit,
// every check looks. Not thread-safe: its keeper calls it under its lock.
class ProjectWatch {
 public:
  // `config_names`: the configuration files in the project folder, which
  // must outlive the watch.
  explicit ProjectWatch(std::span<const std::string_view> config_names);
  ~ProjectWatch();
  ProjectWatch(const ProjectWatch&) = delete;
  ProjectWatch& operator=(const ProjectWatch&) = delete;

  // Reads every change reported since the last call; true when the watch is
  // armed and none of them can change what a look would see.
  bool quiet();
  // Right before a full look: renews the watches of the fixed folders, so
  // that a change made during the look is reported.
  void before_look(const ProjectStore& store);
  // Right after it: watches what the look found, drops what it no longer
  // lists, and arms the watch or not.
  void after_look(const ProjectStore& store, const LookedAt& looked);

 private:
  // One watched file or folder: which of the roles below it has, and how
  // many paths hold it.
  struct Watched {
    unsigned roles = 0;
    int uses = 0;
  };
  // The watch of a file with the identity the look saw when it was added.
  struct Held {
    WatchId id = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };

  void start();
  bool counts(unsigned roles, std::string_view name) const;
  std::optional<WatchId> watch_folder(const std::filesystem::path& path, unsigned role, std::optional<WatchId> old,
                                      bool required);
  std::optional<Held> watch_file(const std::filesystem::path& path, const FileIdentity& id, std::optional<Held> old);
  // Watches `path` for `role`: its id, or none when it is not there (which
  // disarms unless `may_be_absent`) or cannot be watched (which disarms).
  std::optional<WatchId> add(const std::filesystem::path& path, WatchKind kind, unsigned role, bool may_be_absent);
  void acquire(WatchId id, unsigned role);
  void release(std::optional<WatchId> id);
  void give_up(std::string_view why);

  const std::span<const std::string_view> config_names_;  // constant after construction
  bool started_ = false;
  std::unique_ptr<ChangeWatch> watch_;  // null: look every time
  bool armed_ = false;
  bool clean_ = false;  // during a look: nothing new, nothing missed so far
  std::unordered_map<WatchId, Watched> watched_;
  std::array<std::optional<WatchId>, 3> folders_;  // the data root, project/, screens/
  std::map<std::string, WatchId, std::less<>> screen_folders_;
  std::vector<std::optional<Held>> config_;                // by configuration file
  std::map<std::string, Held, std::less<>> screen_files_;  // by screen folder
};

}  // namespace vexa::project
