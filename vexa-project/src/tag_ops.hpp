#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/driver_protocols.hpp"
#include "vexa-project/src/op_error.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_write.hpp"
#include "vexa-tags/src/batch_create.hpp"
#include "vexa-tags/src/batch_refs.hpp"
#include "vexa-tags/src/batch_rename.hpp"
#include "vexa-tags/src/table_import.hpp"

// The changes of the tag table: create, replace (a new name carried through
// every record that names the tag), delete, batch create, batch rename,
// table import and the tags that screens bind but the table lacks. Each
// writer takes the project write lock for its whole read-check-save, runs
// the file work on the writer's pool, and releases the lock before it
// returns; the runtime learns of the change afterwards. Errors: kInvalid
// for a rejected input (with `details` where every problem is listed),
// kNotFound for an unknown tag, kConflict for a name taken or a deletion
// refused by its uses (with `impact`), kInternal for the store's failures
// (their messages word for word).
namespace vexa::project {

// What the tag checks read besides the project files.
struct TagChecks {
  // The runtime's System_* tags: formulas may read them.
  std::vector<model::TagDef> system_tags;
  // The collect configuration in force; the address checks use collect.json
  // of the snapshot and this one only when that file cannot be used.
  model::CollectConfig collect;
  // The installed driver plug-ins; must outlive the operation.
  const DriverProtocols* drivers = nullptr;
};

// A tag as saved, and what the rename of a replacement rewrote (nothing for
// a create or a kept name).
struct TagWrite {
  model::TagDef tag;
  std::vector<std::string> touched_screens;
  std::uint64_t touched_alarms = 0;
};

struct TagSyncOutcome {
  std::uint64_t added = 0;  // definitions appended
  std::uint64_t total = 0;  // definitions in the table afterwards
};

struct BatchCreated {
  std::vector<std::string> names;  // in creation order
};

// An applied batch rename: the tags renamed, the screens rewritten (byte
// order, each once) and, summed over the renames, the alarm rules each one
// changed.
struct BatchRenamed {
  std::uint64_t renamed = 0;
  std::vector<std::string> touched_screens;
  std::uint64_t touched_alarms = 0;
};

// The counts of an import; the table it saved is not kept.
struct ImportCounts {
  tags::table_io::ImportMode mode = tags::table_io::ImportMode::kUpdate;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t total = 0;
};

// The problems of `tag` itself, then of its address on its channel (that of
// collect.json in `snap`, else of `checks.collect`); empty when sound.
std::vector<std::string> tag_problems(const ProjectSnapshot& snap, const TagChecks& checks, const model::TagDef& tag);

// The calculated-tag checks over `tags` followed by `system_tags`, so that
// formulas may read them; the messages, empty when the table passes.
std::vector<std::string> check_calc_tags(std::span<const model::TagDef> tags,
                                         std::span<const model::TagDef> system_tags);

// Adds `tag` (name trimmed). Refuses a System_* name or kind, the tag's own
// and address problems (`details`), a name taken (kConflict) and a table
// whose formulas fail with it (`details`).
asio::awaitable<OpResult<TagWrite>> create_tag(ProjectWriter writer, model::TagDef tag, TagChecks checks);

// Replaces the tag `old_name` by `tag` (name trimmed); a new name is carried
// through formulas, screens, alarm rules, history groups and OEE equipment,
// saved all or nothing. Refuses System_* names, the tag's problems, an
// unknown `old_name` (kNotFound), a new name taken (kConflict), a failed
// rename and failing formulas.
asio::awaitable<OpResult<TagWrite>> replace_tag(ProjectWriter writer, std::string old_name, model::TagDef tag,
                                                TagChecks checks);

// Removes the tag `name` when nothing uses it; the check that allowed it.
// Refuses a System_* name, an unknown name and, with the impact, a used tag.
asio::awaitable<OpResult<tags::batch::TagImpact>> delete_tag(ProjectWriter writer, std::string name);

// The deletion check (`action` other than "rename") or the rename preview to
// `to` of the tag `name` over `snap`. Reads only.
OpResult<tags::batch::TagImpact> tag_impact(const ProjectSnapshot& snap, std::string_view name, std::string_view action,
                                            std::string_view to);

// Appends a definition for every tag that the points of the project's
// screens bind and the table lacks (in the order proposed) and saves
// tags.json only when something was appended.
asio::awaitable<OpResult<TagSyncOutcome>> sync_screen_tags(ProjectWriter writer);

// The numbered copies of the request's template appended to the table.
// Refuses the request's problems, the copies' address problems and failing
// formulas, each with `details`.
asio::awaitable<OpResult<BatchCreated>> batch_create(ProjectWriter writer, tags::batch::BatchCreateRequest request,
                                                     TagChecks checks);

// The plan of a batch rename over `snap`, unapplied. Reads only.
OpResult<tags::batch::BatchRenamePlan> batch_rename_preview(const ProjectSnapshot& snap,
                                                            const tags::batch::BatchRenameRequest& request);

// Applies the plan of `request`: refuses any item error (`details`, one line
// per item), renames all pairs at once (chains and exchanges within the
// selection follow their tags), checks the formulas and saves the changed
// files all or nothing.
asio::awaitable<OpResult<BatchRenamed>> batch_rename(ProjectWriter writer, tags::batch::BatchRenameRequest request,
                                                     TagChecks checks);

// Reads `bytes` (a workbook when `xlsx`, else CSV) into the table with
// `mode`; refuses with `row_errors`, else replaces tags.json. Only tags.json
// is ever written.
asio::awaitable<OpResult<ImportCounts>> import_tags(ProjectWriter writer, std::string bytes, bool xlsx,
                                                    tags::table_io::ImportMode mode, TagChecks checks);

}  // namespace vexa::project
