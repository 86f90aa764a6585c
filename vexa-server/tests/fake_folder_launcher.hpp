#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "vexa-server/src/launch/folder_launcher.hpp"

namespace vexa::server::testing {

// Records the folders it is asked to open; fails with `failure` when set.
class FakeFolderLauncher : public FolderLauncher {
 public:
  explicit FakeFolderLauncher(std::optional<core::Error> failure = std::nullopt) : failure_(std::move(failure)) {}

  core::Result<void> open(const std::filesystem::path& folder) override {
    if (failure_) return core::fail(*failure_);
    std::lock_guard lock(mutex_);
    opened_.push_back(folder);
    return {};
  }

  std::vector<std::filesystem::path> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  const std::optional<core::Error> failure_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;  // guarded by mutex_
};

}  // namespace vexa::server::testing
