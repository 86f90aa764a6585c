#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"

// Where the realtime runtime takes the project from: the project file store,
// or a project held in memory (tests, benchmarks).
namespace vexa::project {

class ProjectSource {
 public:
  virtual ~ProjectSource() = default;
  // The project as it is now. May read the file system: call it off the
  // I/O threads. Thread-safe.
  virtual std::shared_ptr<const ProjectSnapshot> snapshot() const = 0;
  // What snapshot() would answer, when that is known without reading
  // anything; otherwise null. Never blocks. Thread-safe.
  virtual std::shared_ptr<const ProjectSnapshot> quiet_snapshot() const { return nullptr; }
  // Calls `listener` with the generation of every snapshot installed from
  // now on, on the installing thread, while the source's check lock is
  // held: it must be brief and must not take a snapshot. The listener is
  // removed when the returned handle is destroyed. A source that installs
  // nothing of its own calls nothing and returns null.
  virtual std::shared_ptr<void> on_install(std::function<void(std::uint64_t)> listener) const {
    (void)listener;
    return nullptr;
  }
};

// The store's snapshot (ProjectStore::snapshot()).
std::shared_ptr<const ProjectSource> store_source(ProjectStore store);

// A project held in memory, as the store's loaders would give it.
struct ProjectValues {
  std::vector<model::Screen> screens;
  // The screens folder cannot be listed: the listing error.
  std::optional<core::Error> listing_error;
  core::Result<std::vector<model::TagDef>> tags = std::vector<model::TagDef>{};
  core::Result<std::vector<model::AlarmRule>> alarm_rules = std::vector<model::AlarmRule>{};
  core::Result<std::vector<model::HistoryGroup>> history_groups = std::vector<model::HistoryGroup>{};
  core::Result<model::OeeProjectConfig> oee = model::OeeProjectConfig{};
  core::Result<model::CollectConfig> collect = model::CollectConfig{};
};

// The snapshot of that project, numbered `generation`; screens are listed in
// document-id order and found by their id.
std::shared_ptr<const ProjectSnapshot> snapshot_of(ProjectValues values, std::uint64_t generation);

}  // namespace vexa::project
