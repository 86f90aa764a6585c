#pragma once

#include <memory>
#include <utility>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-plugins/src/staging.hpp"

namespace vexa::server::plugins {

// A staged plug-in source held by a coroutine: removing the working folder
// of an unpacked zip is file work, so it happens on the blocking pool,
// awaited through release() or, when the coroutine is abandoned first,
// queued there by the destructor. Move-only; one owner.
class StagedPackage {
 public:
  StagedPackage(vexa::plugins::store::StagedSource staged, core::BlockingPool pool)
      : staged_(std::make_shared<vexa::plugins::store::StagedSource>(std::move(staged))), pool_(std::move(pool)) {}
  StagedPackage(StagedPackage&&) noexcept = default;
  StagedPackage& operator=(StagedPackage&&) = delete;
  StagedPackage(const StagedPackage&) = delete;
  StagedPackage& operator=(const StagedPackage&) = delete;
  ~StagedPackage();

  // The folder that holds plugin.json; valid until release().
  const std::filesystem::path& root() const { return staged_->root(); }
  const vexa::plugins::store::StagedSource& source() const { return *staged_; }

  // Removes the working folder (none for a folder source) and waits for it.
  asio::awaitable<void> release();

 private:
  std::shared_ptr<vexa::plugins::store::StagedSource> staged_;
  core::BlockingPool pool_;
};

}  // namespace vexa::server::plugins
