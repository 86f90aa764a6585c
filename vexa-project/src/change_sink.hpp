#pragma once

#include <cstdint>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_file_set.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_store.hpp"

// Where a checked change goes. The operations behind project::apply check a
// change on a snapshot and then hand what they would write to a sink: the
// store's sink writes it, the preview's sink keeps nothing, so a preview runs
// exactly the checks of the write. Not thread-safe; one per call.
namespace vexa::project {

class ChangeSink {
 public:
  virtual ~ChangeSink() = default;

  // False for a preview: nothing is written, every write below succeeds.
  virtual bool writes() const = 0;

  virtual core::Result<void> tags(std::vector<model::TagDef> tags) = 0;
  virtual core::Result<void> alarm_rules(std::vector<model::AlarmRule> rules) = 0;
  virtual core::Result<void> history_groups(std::vector<model::HistoryGroup> groups) = 0;
  virtual core::Result<void> oee(const model::OeeProjectConfig& config) = 0;
  // collect.json, normalised by the caller.
  virtual core::Result<void> collect(const model::CollectConfig& config) = 0;
  // Several files, all or nothing.
  virtual core::Result<void> batch(const ProjectBatch& batch) = 0;
  // One screen with a backup of its previous file; a preview saves nothing
  // and reports an empty path.
  virtual core::Result<SavedScreen> screen(const model::Screen& screen) = 0;
  // The symbol misses of a saved screen; a preview counts none.
  virtual core::Result<std::uint64_t> symbol_misses(const model::Screen& screen) = 0;
  // The whole project file set, replaced as one save (save_file_set(), with
  // `missing` for the defaults of the files it lacks) whose file steps go
  // through `ops`; a preview reports no changes.
  virtual core::Result<FileSetChanges> file_set(const ProjectFileSet& files, core::AtomicFileOps& ops,
                                                MissingDefaults missing) = 0;
};

// The sink that writes through the store's savers (project_save.hpp).
class StoreSink final : public ChangeSink {
 public:
  explicit StoreSink(const ProjectStore& store) : store_(store) {}
  bool writes() const override { return true; }
  core::Result<void> tags(std::vector<model::TagDef> tags) override;
  core::Result<void> alarm_rules(std::vector<model::AlarmRule> rules) override;
  core::Result<void> history_groups(std::vector<model::HistoryGroup> groups) override;
  core::Result<void> oee(const model::OeeProjectConfig& config) override;
  core::Result<void> collect(const model::CollectConfig& config) override;
  core::Result<void> batch(const ProjectBatch& batch) override;
  core::Result<SavedScreen> screen(const model::Screen& screen) override;
  core::Result<std::uint64_t> symbol_misses(const model::Screen& screen) override;
  core::Result<FileSetChanges> file_set(const ProjectFileSet& files, core::AtomicFileOps& ops,
                                        MissingDefaults missing) override;

 private:
  const ProjectStore& store_;
};

// The sink of a preview: writes nothing.
class DrySink final : public ChangeSink {
 public:
  bool writes() const override { return false; }
  core::Result<void> tags(std::vector<model::TagDef>) override { return {}; }
  core::Result<void> alarm_rules(std::vector<model::AlarmRule>) override { return {}; }
  core::Result<void> history_groups(std::vector<model::HistoryGroup>) override { return {}; }
  core::Result<void> oee(const model::OeeProjectConfig&) override { return {}; }
  core::Result<void> collect(const model::CollectConfig&) override { return {}; }
  core::Result<void> batch(const ProjectBatch&) override { return {}; }
  core::Result<SavedScreen> screen(const model::Screen&) override { return SavedScreen{}; }
  core::Result<std::uint64_t> symbol_misses(const model::Screen&) override { return 0; }
  core::Result<FileSetChanges> file_set(const ProjectFileSet&, core::AtomicFileOps&, MissingDefaults) override {
    return FileSetChanges{};
  }
};

}  // namespace vexa::project
