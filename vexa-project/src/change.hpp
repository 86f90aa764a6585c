#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-design/src/autobind.hpp"
#include "vexa-design/src/layout_model.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/alarm_ops.hpp"
#include "vexa-project/src/channel_ops.hpp"
#include "vexa-project/src/driver_protocols.hpp"
#include "vexa-project/src/oee_ops.hpp"
#include "vexa-project/src/op_error.hpp"
#include "vexa-project/src/project_file_set.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_write.hpp"
#include "vexa-project/src/screen_ops.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-tags/src/batch_create.hpp"
#include "vexa-tags/src/batch_refs.hpp"
#include "vexa-tags/src/batch_rename.hpp"
#include "vexa-tags/src/table_import.hpp"

// The one way the project is written. A Change is one proposed write of the
// project, of one of the kinds below; every writer of the server (the REST
// endpoints, the MCP tools, the change plans) builds one and hands it to
// apply(), which takes the project write lock, checks the change again on
// the project as it is then, saves the files through the store and installs
// the next snapshot before it releases the lock. preview() runs the checks of
// a change over a snapshot without writing anything.
//
// A new kind of write is one member of Change with its outcome, one apply()
// and one preview() overload: the visits of the Change overloads do not
// compile until every kind has both.
namespace vexa::project {

// What the checks read besides the project: the runtime's System_* tags
// (formulas may read them), the collect configuration in force (used where
// collect.json cannot), the installed driver plug-ins, and the replaceable
// steps of a screen deletion. `drivers` must outlive the call.
struct ChangeInputs {
  std::vector<model::TagDef> system_tags;
  model::CollectConfig collect;
  const DriverProtocols* drivers = nullptr;
  DeleteSteps delete_steps;

  const DriverProtocols& driver_protocols() const { return drivers ? *drivers : no_driver_protocols(); }
  TagChecks tag_checks() const { return TagChecks{system_tags, collect, &driver_protocols()}; }
};

// Which checks of the screen document a screen save must pass before it is
// written.
enum class ScreenGate : std::uint8_t {
  kNone,                 // none: the caller accepts a document with topology errors
  kTopology,             // the topology check
  kTopologyAndGeometry,  // the topology check and the geometry of the layout
};

// What a screen write did.
struct ScreenWritten {
  model::Screen screen;  // as saved
  SavedScreen saved;     // empty path when nothing was saved
  design::TopologyReport topology;
  design::layout::GeometryReport geometry;
  std::uint64_t symbol_misses = 0;
  std::uint64_t synced_tags = 0;
  std::uint64_t applied_bindings = 0;  // ApplyBinding only
};

// The steps a restore of the whole file set (an import) runs under the
// project write lock around the save, so that no other write falls between
// them. Called on the writer's pool, one call at a time.
class FileSetSteps {
 public:
  virtual ~FileSetSteps() = default;
  // Runs first: may replace `files` (the set to write) and fills `previous`
  // with the set as it is now, to be written back after a failed save. A
  // failure ends the change with nothing written.
  virtual core::Result<void> before(ProjectFileSet& files, ProjectFileSet& previous) = 0;
  // After a failed save (`failure`, whose own roll-back already ran) and the
  // save of `previous` that follows it (`written_back`): the error the
  // change fails with.
  virtual core::Error after_failure(core::Error failure, const core::Result<FileSetChanges>& written_back) = 0;
  // Carries every file step of both saves.
  virtual core::AtomicFileOps& file_ops() { return core::AtomicFileOps::system(); }
};

namespace change {

// The tag table.

struct CreateTag {
  model::TagDef tag;
  using Outcome = TagWrite;
};

// Replaces the tag `old_name`; a new name is carried through every record
// that names the tag.
struct ReplaceTag {
  std::string old_name;
  model::TagDef tag;
  using Outcome = TagWrite;
};

// Removes a tag that nothing uses.
struct DeleteTag {
  std::string name;
  using Outcome = tags::batch::TagImpact;
};

// Renames one tag and every reference to it; `to` equal to `from` rewrites
// nothing and still saves every file the rename reads.
struct RenameTag {
  std::string from;
  std::string to;
  using Outcome = tags::batch::RenameOutcome;
};

struct BatchRename {
  tags::batch::BatchRenameRequest request;
  using Outcome = BatchRenamed;
};

struct BatchCreate {
  tags::batch::BatchCreateRequest request;
  using Outcome = BatchCreated;
};

struct ImportTable {
  std::string bytes;
  bool xlsx = false;
  tags::table_io::ImportMode mode = tags::table_io::ImportMode::kUpdate;
  using Outcome = ImportCounts;
};

struct TagsMerged {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t total = 0;  // tags in the table afterwards
};

// Adds or replaces (by name, whole) every tag of `tags`, in order.
struct UpsertTags {
  std::vector<model::TagDef> tags;
  using Outcome = TagsMerged;
};

// Adds the tags that the points of every screen bind and the table lacks.
struct SyncScreenTags {
  using Outcome = TagSyncOutcome;
};

// The alarm rules and device bindings.

struct CreateAlarmRule {
  model::AlarmRule rule;
  using Outcome = model::AlarmRule;
};

struct UpdateAlarmRule {
  std::string id;
  model::AlarmRule rule;
  using Outcome = model::AlarmRule;
};

struct RuleUpserted {
  model::AlarmRule rule;  // as saved
  bool updated = false;   // a rule of its id was replaced
};

// Replaces the rule of the same id, or adds the rule; checked as a create or
// an update is.
struct UpsertAlarmRule {
  model::AlarmRule rule;
  using Outcome = RuleUpserted;
};

struct DeleteAlarmRule {
  std::string id;
  using Outcome = model::AlarmRule;
};

struct SeedAlarmRules {
  using Outcome = AlarmSeedOutcome;
};

// Binds a screen unit to its running-status tag; the outcome is the device key.
struct BindDeviceStatus {
  std::string screen_id;
  std::string unit_id;
  std::optional<std::string> status_tag;
  std::map<std::string, std::string> status_map;
  using Outcome = std::string;
};

// The history archive groups and the OEE settings.

struct CreateHistoryGroup {
  model::HistoryGroup group;
  using Outcome = model::HistoryGroup;
};

struct UpdateHistoryGroup {
  std::string id;
  model::HistoryGroup group;
  using Outcome = model::HistoryGroup;
};

struct DeleteHistoryGroup {
  std::string id;
  using Outcome = model::HistoryGroup;
};

struct ReplaceOeeConfig {
  model::OeeProjectConfig config;
  using Outcome = model::OeeProjectConfig;
};

struct SeedOeeEquipments {
  using Outcome = OeeSeedResult;
};

// The collect configuration, collect.json.

struct UpsertChannel {
  model::ChannelConfig channel;
  using Outcome = ChannelSaved;
};

struct DeleteChannel {
  std::string id;
  bool force = false;  // also while tags name the channel
  using Outcome = model::CollectConfig;
};

struct SaveCollectConfig {
  model::CollectConfig config;
  using Outcome = model::CollectConfig;
};

// The process screens.

// Saves a whole screen document: checked by `gate`, saved with a backup of
// the previous file, its symbol misses recorded and, with `sync_tags`, the
// tags it binds that the table lacks added.
struct SaveScreen {
  model::Screen screen;
  bool sync_tags = false;
  ScreenGate gate = ScreenGate::kTopologyAndGeometry;
  using Outcome = ScreenWritten;
};

// Applies the patch operations to the stored screen `id` and saves it as
// SaveScreen does. With `save_unchanged` false a patch that leaves the
// screen as it was writes nothing (no file, no backup copy); the outcome
// then names the screen file with no backup.
struct PatchScreen {
  std::string id;
  std::vector<core::json::Value> ops;
  bool sync_tags = false;
  ScreenGate gate = ScreenGate::kTopologyAndGeometry;
  bool save_unchanged = true;
  using Outcome = ScreenWritten;
};

struct DeleteScreen {
  std::string id;
  bool cleanup_related = false;  // also the rules, equipment and links bound to it
  using Outcome = DeleteScreenResult;
};

// Writes the bindings of an automatic-binding report into the stored screen
// `id` and adds the tags it binds that the table lacks. With
// `save_unchanged` false a report that changes nothing writes nothing.
struct ApplyBinding {
  std::string id;
  design::autobind::AutoBindReport report;
  bool save_unchanged = true;
  using Outcome = ScreenWritten;
};

// The whole project.

// Makes the project folder's file set equal to `files`, byte for byte (a
// package restored as it was packed, also a project that loads only
// leniently): the files that are new or differ are written, the files the
// set lacks deleted, all or nothing; the generatable files it lacks then
// load empty instead of generated (project_defaults.hpp), so the project
// stays as the set says. Only the names are checked, each with
// is_project_file(). An equal set writes no project file.
struct ReplaceFileSet {
  ProjectFileSet files;
  // The steps of a restore around the save, run under the same lock; none:
  // the set is saved as given.
  std::shared_ptr<FileSetSteps> steps = nullptr;
  using Outcome = FileSetChanges;
};

}  // namespace change

using Change = std::variant<change::CreateTag, change::ReplaceTag, change::DeleteTag, change::RenameTag,
                            change::BatchRename, change::BatchCreate, change::ImportTable, change::UpsertTags,
                            change::SyncScreenTags, change::CreateAlarmRule, change::UpdateAlarmRule,
                            change::UpsertAlarmRule, change::DeleteAlarmRule, change::SeedAlarmRules,
                            change::BindDeviceStatus, change::CreateHistoryGroup, change::UpdateHistoryGroup,
                            change::DeleteHistoryGroup, change::ReplaceOeeConfig, change::SeedOeeEquipments,
                            change::UpsertChannel, change::DeleteChannel, change::SaveCollectConfig, change::SaveScreen,
                            change::PatchScreen, change::DeleteScreen, change::ApplyBinding, change::ReplaceFileSet>;

// The outcome of an applied change: the kind's Outcome, at the index of the
// kind in Change.
using Applied = std::variant<TagWrite, TagWrite, tags::batch::TagImpact, tags::batch::RenameOutcome, BatchRenamed,
                             BatchCreated, ImportCounts, change::TagsMerged, TagSyncOutcome, model::AlarmRule,
                             model::AlarmRule, change::RuleUpserted, model::AlarmRule, AlarmSeedOutcome, std::string,
                             model::HistoryGroup, model::HistoryGroup, model::HistoryGroup, model::OeeProjectConfig,
                             OeeSeedResult, ChannelSaved, model::CollectConfig, model::CollectConfig, ScreenWritten,
                             ScreenWritten, DeleteScreenResult, ScreenWritten, FileSetChanges>;

// What a change would do on a snapshot, for the person who confirms it: the
// problems that block it (none when it would apply as it stands), what only
// deserves a warning, what it touches and a one-line summary (the kinds that
// change plans propose; the others have only their problems). `change` is
// the change as checked (names trimmed, ids made), the form to apply later.
struct ChangePreview {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  core::json::Value impact = core::json::Object{};
  std::string summary;
  Change change;
};

// Applies `change` under the write lock of `writer`: reads the project from
// the store's snapshot, runs the kind's checks, saves the files it changes
// (several files all or nothing) and installs the next snapshot; the lock is
// released before the call returns, so the runtime's follow-up runs without
// it. A refusal or failure wrote nothing, except where the OpError says
// `written`. The file work runs on the writer's pool.
asio::awaitable<OpResult<Applied>> apply(ProjectWriter writer, Change change, ChangeInputs inputs);

asio::awaitable<OpResult<TagWrite>> apply(ProjectWriter writer, change::CreateTag change, ChangeInputs inputs);
asio::awaitable<OpResult<TagWrite>> apply(ProjectWriter writer, change::ReplaceTag change, ChangeInputs inputs);
asio::awaitable<OpResult<tags::batch::TagImpact>> apply(ProjectWriter writer, change::DeleteTag change,
                                                        ChangeInputs inputs);
asio::awaitable<OpResult<tags::batch::RenameOutcome>> apply(ProjectWriter writer, change::RenameTag change,
                                                            ChangeInputs inputs);
asio::awaitable<OpResult<BatchRenamed>> apply(ProjectWriter writer, change::BatchRename change, ChangeInputs inputs);
asio::awaitable<OpResult<BatchCreated>> apply(ProjectWriter writer, change::BatchCreate change, ChangeInputs inputs);
asio::awaitable<OpResult<ImportCounts>> apply(ProjectWriter writer, change::ImportTable change, ChangeInputs inputs);
asio::awaitable<OpResult<change::TagsMerged>> apply(ProjectWriter writer, change::UpsertTags change,
                                                    ChangeInputs inputs);
asio::awaitable<OpResult<TagSyncOutcome>> apply(ProjectWriter writer, change::SyncScreenTags change,
                                                ChangeInputs inputs);
asio::awaitable<OpResult<model::AlarmRule>> apply(ProjectWriter writer, change::CreateAlarmRule change,
                                                  ChangeInputs inputs);
asio::awaitable<OpResult<model::AlarmRule>> apply(ProjectWriter writer, change::UpdateAlarmRule change,
                                                  ChangeInputs inputs);
asio::awaitable<OpResult<change::RuleUpserted>> apply(ProjectWriter writer, change::UpsertAlarmRule change,
                                                      ChangeInputs inputs);
asio::awaitable<OpResult<model::AlarmRule>> apply(ProjectWriter writer, change::DeleteAlarmRule change,
                                                  ChangeInputs inputs);
asio::awaitable<OpResult<AlarmSeedOutcome>> apply(ProjectWriter writer, change::SeedAlarmRules change,
                                                  ChangeInputs inputs);
asio::awaitable<OpResult<std::string>> apply(ProjectWriter writer, change::BindDeviceStatus change,
                                             ChangeInputs inputs);
asio::awaitable<OpResult<model::HistoryGroup>> apply(ProjectWriter writer, change::CreateHistoryGroup change,
                                                     ChangeInputs inputs);
asio::awaitable<OpResult<model::HistoryGroup>> apply(ProjectWriter writer, change::UpdateHistoryGroup change,
                                                     ChangeInputs inputs);
asio::awaitable<OpResult<model::HistoryGroup>> apply(ProjectWriter writer, change::DeleteHistoryGroup change,
                                                     ChangeInputs inputs);
asio::awaitable<OpResult<model::OeeProjectConfig>> apply(ProjectWriter writer, change::ReplaceOeeConfig change,
                                                         ChangeInputs inputs);
asio::awaitable<OpResult<OeeSeedResult>> apply(ProjectWriter writer, change::SeedOeeEquipments change,
                                               ChangeInputs inputs);
asio::awaitable<OpResult<ChannelSaved>> apply(ProjectWriter writer, change::UpsertChannel change, ChangeInputs inputs);
asio::awaitable<OpResult<model::CollectConfig>> apply(ProjectWriter writer, change::DeleteChannel change,
                                                      ChangeInputs inputs);
asio::awaitable<OpResult<model::CollectConfig>> apply(ProjectWriter writer, change::SaveCollectConfig change,
                                                      ChangeInputs inputs);
asio::awaitable<OpResult<ScreenWritten>> apply(ProjectWriter writer, change::SaveScreen change, ChangeInputs inputs);
asio::awaitable<OpResult<ScreenWritten>> apply(ProjectWriter writer, change::PatchScreen change, ChangeInputs inputs);
asio::awaitable<OpResult<DeleteScreenResult>> apply(ProjectWriter writer, change::DeleteScreen change,
                                                    ChangeInputs inputs);
asio::awaitable<OpResult<ScreenWritten>> apply(ProjectWriter writer, change::ApplyBinding change, ChangeInputs inputs);
asio::awaitable<OpResult<FileSetChanges>> apply(ProjectWriter writer, change::ReplaceFileSet change,
                                                ChangeInputs inputs);

// The preview of `change` on `snap`. Pure but for the snapshot's lazy loads
// (run it off the I/O threads). Fails, with the loader's message, only where
// the kind cannot be judged without a project file that cannot be read, or
// without its screen ("找不到画面：{}"); problems of the change itself are
// never failures.
core::Result<ChangePreview> preview(const ProjectSnapshot& snap, Change change, const ChangeInputs& inputs);

}  // namespace vexa::project
