#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexa-server/src/launch/folder_launcher.hpp"

namespace vexa::server::testing {

// Records the folders and addresses it is asked to open; fails with
// `failure` when set. An address open answers `address_end` (the opener's
// exit code, none: still running, or an error), 0 unless set.
class FakeFolderLauncher : public launch::FolderLauncher {
 public:
  explicit FakeFolderLauncher(std::optional<core::Error> failure = std::nullopt) : failure_(std::move(failure)) {}

  core::Result<void> open(const std::filesystem::path& folder) override {
    if (failure_) return core::fail(*failure_);
    std::lock_guard lock(mutex_);
    opened_.push_back(folder);
    return {};
  }

  core::Result<std::optional<int>> open_address(const std::string& address, std::chrono::milliseconds) override {
    if (failure_) return core::fail(*failure_);
    std::lock_guard lock(mutex_);
    addresses_.push_back(address);
    return address_end_;
  }

  std::vector<std::filesystem::path> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::string> addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
  }
  void set_address_end(std::optional<int> end) { set_address_answer(end); }
  // Any answer of the address open, an error included.
  void set_address_answer(core::Result<std::optional<int>> answer) {
    std::lock_guard lock(mutex_);
    address_end_ = std::move(answer);
  }

 private:
  const std::optional<core::Error> failure_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;                             // guarded by mutex_
  std::vector<std::string> addresses_;                                    // guarded by mutex_
  core::Result<std::optional<int>> address_end_ = std::optional<int>{0};  // guarded by mutex_
};

}  // namespace vexa::server::testing
