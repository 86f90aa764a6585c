/*
 * Passes each write of a checked change to the saver for its kind, all on the one store that the
 * sink refers to. The saver's result goes back unchanged, so a step sees the failure just as the
 * saver worded it. Only collect.json is written by path from here, which is why that method also
 * has to take a snapshot itself.
 */
#include "vexa-project/src/change_sink.hpp"

#include <utility>

#include "vexa-model/src/collect_file.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {

core::Result<void> StoreSink::tags(std::vector<model::TagDef> tags) { return save_tags(store_, std::move(tags)); }

core::Result<void> StoreSink::alarm_rules(std::vector<model::AlarmRule> rules) {
  return save_alarm_rules(store_, std::move(rules));
}

core::Result<void> StoreSink::history_groups(std::vector<model::HistoryGroup> groups) {
  return save_history_groups(store_, std::move(groups));
}

core::Result<void> StoreSink::oee(const model::OeeProjectConfig& config) { return save_oee_config(store_, config); }

core::Result<void> StoreSink::collect(const model::CollectConfig& config) {
  auto saved = write_collect_file(collect_file_path(store_.root), config);
  // The next snapshot holds the new file before the write lock is released.
  if (saved) (void)store_.snapshot();
  // The caller gets the result of the write alone; what the snapshot call returned is dropped.
  return saved;
}

core::Result<void> StoreSink::batch(const ProjectBatch& batch) { return save_batch(store_, batch); }

core::Result<SavedScreen> StoreSink::screen(const model::Screen& screen) { return save_screen(store_, screen); }

core::Result<std::uint64_t> StoreSink::symbol_misses(const model::Screen& screen) {
  return record_symbol_misses(store_, screen);
}

core::Result<FileSetChanges> StoreSink::file_set(const ProjectFileSet& files, core::AtomicFileOps& ops,
                                                 MissingDefaults missing) {
  return save_file_set(store_, files, ops, missing);
}

}  // namespace vexa::project
