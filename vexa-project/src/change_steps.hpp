#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-model/src/screen_set.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/change_sink.hpp"

// The steps behind project::apply and project::preview, one per kind of
// change: each checks the change on `snap` and hands what it writes to
// `sink` (the store's, or a preview's that keeps nothing). A step that
// writes runs under the project write lock, on a snapshot taken under it.
// Blocking; any thread but an I/O thread. Internal to the project library.
namespace vexa::project::steps {

// The tag table.
OpResult<TagWrite> create_tag(const ProjectSnapshot& snap, ChangeSink& sink, model::TagDef tag,
                              const TagChecks& checks);
OpResult<TagWrite> replace_tag(const ProjectSnapshot& snap, ChangeSink& sink, const std::string& old_name,
                               model::TagDef tag, const TagChecks& checks);
OpResult<tags::batch::TagImpact> delete_tag(const ProjectSnapshot& snap, ChangeSink& sink, const std::string& name);
OpResult<tags::batch::RenameOutcome> rename_tag(const ProjectSnapshot& snap, ChangeSink& sink,
                                                const change::RenameTag& change, const TagChecks& checks);
OpResult<BatchRenamed> batch_rename(const ProjectSnapshot& snap, ChangeSink& sink,
                                    const tags::batch::BatchRenameRequest& request, const TagChecks& checks);
OpResult<BatchCreated> batch_create(const ProjectSnapshot& snap, ChangeSink& sink,
                                    const tags::batch::BatchCreateRequest& request, const TagChecks& checks);
OpResult<ImportCounts> import_tags(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view bytes, bool xlsx,
                                   tags::table_io::ImportMode mode, const TagChecks& checks);
OpResult<change::TagsMerged> upsert_tags(const ProjectSnapshot& snap, ChangeSink& sink,
                                         const std::vector<model::TagDef>& tags, const TagChecks& checks);
// The tags that the points of `screens` bind and the table of `snap` lacks,
// appended; nothing is written when there are none.
OpResult<TagSyncOutcome> sync_tags(const ProjectSnapshot& snap, ChangeSink& sink, model::ScreenSet screens);

// The alarm rules and device bindings.
OpResult<model::AlarmRule> create_alarm_rule(const ProjectSnapshot& snap, ChangeSink& sink, model::AlarmRule rule);
OpResult<model::AlarmRule> update_alarm_rule(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view id,
                                             model::AlarmRule rule);
OpResult<change::RuleUpserted> upsert_alarm_rule(const ProjectSnapshot& snap, ChangeSink& sink, model::AlarmRule rule);
OpResult<model::AlarmRule> delete_alarm_rule(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view id);
OpResult<AlarmSeedOutcome> seed_alarm_rules(const ProjectSnapshot& snap, ChangeSink& sink);
OpResult<std::string> bind_device_status(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view screen_id,
                                         std::string_view unit_id, const std::optional<std::string>& status_tag,
                                         const std::map<std::string, std::string>& status_map);

// The history groups and the OEE settings.
OpResult<model::HistoryGroup> create_history_group(const ProjectSnapshot& snap, ChangeSink& sink,
                                                   model::HistoryGroup group);
OpResult<model::HistoryGroup> update_history_group(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view id,
                                                   model::HistoryGroup group);
OpResult<model::HistoryGroup> delete_history_group(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view id);
OpResult<model::OeeProjectConfig> replace_oee_config(const ProjectSnapshot& snap, ChangeSink& sink,
                                                     model::OeeProjectConfig config);
OpResult<OeeSeedResult> seed_oee_equipments(const ProjectSnapshot& snap, ChangeSink& sink);

// The collect configuration; `in_force` stands in for a collect.json that
// cannot be used.
OpResult<ChannelSaved> upsert_channel(const ProjectSnapshot& snap, ChangeSink& sink, model::ChannelConfig channel,
                                      model::CollectConfig in_force, const DriverProtocols& drivers);
OpResult<model::CollectConfig> delete_channel(const ProjectSnapshot& snap, ChangeSink& sink, const std::string& id,
                                              bool force, model::CollectConfig in_force);
OpResult<model::CollectConfig> save_collect_config(const ProjectSnapshot& snap, ChangeSink& sink,
                                                   model::CollectConfig config, model::CollectConfig in_force);

// The screens.
OpResult<ScreenWritten> save_screen(const ProjectSnapshot& snap, ChangeSink& sink, change::SaveScreen change);
OpResult<ScreenWritten> patch_screen(const ProjectSnapshot& snap, ChangeSink& sink, const change::PatchScreen& change);
OpResult<ScreenWritten> apply_binding(const ProjectSnapshot& snap, ChangeSink& sink,
                                      const change::ApplyBinding& change);

// The whole file set, within the change's steps when it has them; `snap` is
// not read.
OpResult<FileSetChanges> replace_file_set(const ProjectSnapshot& snap, ChangeSink& sink,
                                          change::ReplaceFileSet& change);
// The names of `files` that is_project_file() refuses, in order.
std::vector<std::string> refused_file_names(const ProjectFileSet& files);

// Runs `step(snapshot, sink)` under the write lock of `writer`, on the
// snapshot taken there, writing through the store.
template <typename Step>
asio::awaitable<std::invoke_result_t<Step&, const ProjectSnapshot&, ChangeSink&>> write_step(ProjectWriter writer,
                                                                                             Step step) {
  const ProjectStore& store = *writer.store;
  auto locked = [&store, &step] {
    StoreSink sink(store);
    return step(*store.snapshot(), sink);
  };
  co_return co_await under_write_lock(writer, locked);
}

}  // namespace vexa::project::steps
