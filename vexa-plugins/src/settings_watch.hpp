#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "vexa-project/src/change_watch.hpp"

// Whether `<plugins>/.settings.json` may have changed, told without touching
// the file system, so that what was built from the file can be kept between
// changes and served from an I/O thread. The kernel queues a notice of every
// change of the file (a save through the store, an edit by hand, a removal)
// before the changing call returns, so a look after a change always sees it.
namespace vexa::plugins::store {

class SettingsWatch {
 public:
  // Watches the settings file of the plug-ins folder `plugins` once arm() has
  // run (project::ChangeWatch); until then, and where the system offers no
  // watch or the folder's file system does not report every change (a
  // network share), version() knows nothing.
  explicit SettingsWatch(std::filesystem::path plugins);
  ~SettingsWatch();
  SettingsWatch(const SettingsWatch&) = delete;
  SettingsWatch& operator=(const SettingsWatch&) = delete;

  // Puts the watch in place when there is none (the folder itself, or while
  // it is missing its parent folder, for the folder's creation). Call it
  // before reading the file: a change after arm() returns moves version().
  // Blocks on the file system; any thread that may block.
  void arm();

  // A number that moves whenever the file may have changed since the last
  // arm(); none while no watch is in place (then only a read of the file
  // tells). Never blocks (one read of the kernel's queue); any thread.
  std::optional<std::uint64_t> version();

 private:
  // Reads the queued notices; drops the watch when it ended or notices were
  // lost. Needs `mutex_`.
  void drain();
  void drop_watch();

  // constant after construction
  const std::filesystem::path folder_;
  // none where the system offers no watch
  const std::unique_ptr<project::ChangeWatch> changes_watch_;

  std::mutex mutex_;
  // guarded by `mutex_` (and the calls of `changes_watch_`)
  project::WatchId watch_ = -1;  // -1 when none
  bool on_parent_ = false;       // the watch is on the parent, waiting for the folder
  std::uint64_t changes_ = 0;
};

}  // namespace vexa::plugins::store
