/*
 * Changes the tag table in two layers: synchronous steps that work on a snapshot and a sink, and
 * coroutines that hand such a step to write_step(). A step builds the new table in memory, checks
 * it and calls the sink last, so a refusal on the way leaves nothing to undo. A change of the
 * table alone goes through sink.tags(); a rename, which also rewrites the records naming the tag,
 * goes through sink.batch(). tag_impact() and batch_rename_preview() only read the snapshot and
 * take no writer.
 */
#include "vexa-project/src/tag_ops.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/change_steps.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/tag_project.hpp"
#include "vexa-tags/src/batch.hpp"
#include "vexa-tags/src/calc_check.hpp"
#include "vexa-tags/src/table_csv.hpp"
#include "vexa-tags/src/table_io.hpp"
#include "vexa-tags/src/table_xlsx.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {
namespace {

using core::ErrorKind;
using tags::batch::BatchRenamePlan;

constexpr std::string_view kNoSystemCreate = "系统内置变量（System_*）由引擎自动维护，不能手动新建";
constexpr std::string_view kNoSystemUpdate = "系统内置变量（System_*）为只读运行态变量，不允许修改";
constexpr std::string_view kNoSystemDelete = "系统内置变量（System_*）不允许删除";
// A single rename is what change plans propose; it logs as they do.
constexpr std::string_view kPlanLog = "orvanta::mcp_plan";

// A failure of the store: whatever its kind, it is no fault of the caller.
OpError storage(core::Error e) { return OpError(std::move(e.with_kind(ErrorKind::kInternal))); }

OpError invalid(std::string message) { return OpError(core::Error(std::move(message), ErrorKind::kInvalid)); }

OpError not_found(std::string_view name) {
  return OpError(core::Error(fmt::format("找不到变量：{}", name), ErrorKind::kNotFound));
}

// Either mark is enough: the kind, or the name prefix whatever the kind says. The name is taken as
// it stands, so callers trim it first; a leading blank would hide the prefix.
bool is_system(const model::TagDef& tag) {
  return tag.kind == model::TagKind::kSystem || tag.name.starts_with(model::kSystemTagPrefix);
}

// Exact, case-sensitive match; end() when absent. The iterator points into `table` and is lost
// once the vector grows, so use it before a push_back.
std::vector<model::TagDef>::iterator find_tag(std::vector<model::TagDef>& table, std::string_view name) {
  return std::find_if(table.begin(), table.end(), [&](const model::TagDef& t) { return t.name == name; });
}

bool has_tag(const std::vector<model::TagDef>& table, std::string_view name) {
  return std::any_of(table.begin(), table.end(), [&](const model::TagDef& t) { return t.name == name; });
}

// collect.json as the snapshot holds it, else the configuration in force.
const model::CollectConfig& collect_config(const ProjectSnapshot& snap, const TagChecks& checks) {
  const auto& file = snap.collect();
  return file ? *file : checks.collect;
}

// Dereferences `checks.drivers`, so the pointer must be set although its default is null.
std::vector<std::string> address_problems(const ProjectSnapshot& snap, const TagChecks& checks,
                                          const model::TagDef& tag) {
  return check_tag_address(tag, collect_config(snap, checks), *checks.drivers);
}

// Returns a copy, which the steps may edit freely while the snapshot keeps the old table.
core::Result<std::vector<model::TagDef>> table_of(const ProjectSnapshot& snap) {
  const auto& tags = snap.tags();
  if (!tags) return core::fail(tags.error());
  return *tags;
}

}  // namespace

namespace steps {

OpResult<TagWrite> create_tag(const ProjectSnapshot& snap, ChangeSink& sink, model::TagDef tag,
                              const TagChecks& checks) {
  // Trimming comes before the other checks, so the prefix test, the duplicate test and the saved
  // row all see the same name.
  tag.name = std::string(core::trim_unicode(tag.name));
  if (is_system(tag)) return refuse(invalid(std::string(kNoSystemCreate)));
  auto problems = tag_problems(snap, checks, tag);
  if (!problems.empty()) return refuse(OpError::rejected(std::move(problems)));
  auto table = table_of(snap);
  if (!table) return refuse(storage(std::move(table.error())));
  if (has_tag(*table, tag.name)) {
    return refuse(core::Error(fmt::format("变量「{}」已存在，不能重复创建", tag.name), ErrorKind::kConflict));
  }
  // Copied, not moved: the reply below still needs the tag.
  table->push_back(tag);
  // The whole table is checked with the new row in it, since a formula is sound or not only in
  // view of the tags it reads.
  auto formulas = check_calc_tags(*table, checks.system_tags);
  if (!formulas.empty()) return refuse(OpError::rejected(std::move(formulas)));
  if (auto saved = sink.tags(std::move(*table)); !saved) return refuse(storage(std::move(saved.error())));
  return TagWrite{std::move(tag), {}, 0};
}

OpResult<TagWrite> replace_tag(const ProjectSnapshot& snap, ChangeSink& sink, const std::string& old_name,
                               model::TagDef tag, const TagChecks& checks) {
  tag.name = std::string(core::trim_unicode(tag.name));
  // The old name is trimmed for this test alone; the lookup below compares it as given.
  const bool system_path = core::trim_unicode(old_name).starts_with(model::kSystemTagPrefix);
  if (system_path || is_system(tag)) return refuse(invalid(std::string(kNoSystemUpdate)));
  // The replacement is checked as a full definition, just as a new tag would be, before the table
  // is copied.
  auto problems = tag_problems(snap, checks, tag);
  if (!problems.empty()) return refuse(OpError::rejected(std::move(problems)));
  auto table = table_of(snap);
  if (!table) return refuse(storage(std::move(table.error())));
  const auto found = find_tag(*table, old_name);
  if (found == table->end()) return refuse(not_found(old_name));
  // Compares the trimmed new name, so replacing T1 by a tag sent as " T1 " is no rename.
  const bool renamed = tag.name != old_name;
  // Must run before the row is overwritten: afterwards the replacement itself would match and
  // every rename would look like a conflict.
  if (renamed && has_tag(*table, tag.name)) {
    return refuse(core::Error(fmt::format("目标变量名「{}」已存在", tag.name), ErrorKind::kConflict));
  }
  // The copying loader, because rename_tags() rewrites these records in place. It runs for a kept
  // name too, so unreadable screens or alarm rules refuse that replacement as well.
  auto uses = load_tag_uses(snap);
  if (!uses) return refuse(storage(std::move(uses.error())));
  *found = tag;

  // Stays as constructed when the name is kept; renamed_files() then finds nothing touched and the
  // batch carries the table alone.
  tags::batch::RenameOutcome outcome;
  if (renamed) {
    BatchRenamePlan plan;
    // A plan of one item lets the single rename share rename_map() and rename_tags() with the
    // batch rename.
    plan.items.push_back(tags::batch::BatchRenameItem{old_name, tag.name, 0, std::nullopt});
    auto done = tags::batch::rename_tags(tags::batch::rename_map(plan), *table, uses->screens, uses->alarm_rules,
                                         uses->history_groups, uses->oee.equipments);
    if (!done) return refuse(invalid(done.error().message()));
    outcome = std::move(*done);
  }
  // Comes after the rename, so formulas are judged with their references already moved to the new
  // name.
  auto formulas = check_calc_tags(*table, checks.system_tags);
  if (!formulas.empty()) return refuse(OpError::rejected(std::move(formulas)));

  // The batch refers to screens held in `uses`, which therefore has to stay alive until
  // sink.batch() has returned.
  const ProjectBatch batch = renamed_files(*uses, std::move(*table), outcome);
  if (auto saved = sink.batch(batch); !saved) {
    return refuse(core::Error(saved.error().full(), ErrorKind::kInternal));
  }
  // renamed_files() takes the outcome by const reference, so its list of screens is still there to
  // be moved into the reply.
  return TagWrite{std::move(tag), std::move(outcome.touched_screens), outcome.touched_alarms};
}

// Looks the tag up first and only then asks delete_check() for its uses, so an unknown name is
// reported as not found and never as blocked.
OpResult<tags::batch::TagImpact> delete_tag(const ProjectSnapshot& snap, ChangeSink& sink, const std::string& name) {
  if (core::trim_unicode(name).starts_with(model::kSystemTagPrefix))
    return refuse(invalid(std::string(kNoSystemDelete)));
  auto table = table_of(snap);
  if (!table) return refuse(storage(std::move(table.error())));
  const auto found = find_tag(*table, name);
  if (found == table->end()) return refuse(not_found(name));
  // The view is enough here, as a deletion rewrites none of the records that name tags.
  auto uses = view_tag_uses(snap);
  if (!uses) return refuse(storage(std::move(uses.error())));
  tags::batch::TagImpact impact = tags::batch::delete_check(name, *table, uses->screens, uses->alarm_rules,
                                                            uses->history_groups, uses->oee.equipments);
  if (impact.blocked) {
    // The reason is read out of `impact` before the next line moves the whole of it into the
    // refusal; the other order would lose the text.
    OpError refused(core::Error(impact.reason, ErrorKind::kConflict));
    refused.impact = std::move(impact);
    return refuse(std::move(refused));
  }
  // `found` is still valid because nothing has been added to or removed from the table since the
  // lookup.
  table->erase(found);
  if (auto saved = sink.tags(std::move(*table)); !saved) return refuse(storage(std::move(saved.error())));
  return impact;
}

// Works in three passes: make the copies, check the addresses of all of them, then append. The
// existing table goes to the generator along with the request.
OpResult<BatchCreated> batch_create(const ProjectSnapshot& snap, ChangeSink& sink,
                                    const tags::batch::BatchCreateRequest& request, const TagChecks& checks) {
  auto table = table_of(snap);
  if (!table) return refuse(storage(std::move(table.error())));
  auto made = tags::batch::batch_create(request, *table);
  if (!made) return refuse(OpError::rejected(std::move(made.error().problems), made.error().error.kind()));

  // Problems are gathered over all copies before refusing, so one answer lists them all. With
  // three copies of which the first and third have one bad address each, the refusal has two
  // lines.
  std::vector<std::string> problems;
  for (const model::TagDef& tag : *made) {
    auto found = address_problems(snap, checks, tag);
    problems.insert(problems.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  if (!problems.empty()) return refuse(OpError::rejected(std::move(problems)));

  BatchCreated created;
  for (model::TagDef& tag : *made) {
    // The name is taken before the next line moves the tag away.
    created.names.push_back(tag.name);
    table->push_back(std::move(tag));
  }
  // Runs once all copies are in the table, so that a formula may read a copy that was appended
  // after its own.
  if (auto unsound = check_calc_tags(*table, checks.system_tags); !unsound.empty()) {
    return refuse(OpError::rejected(std::move(unsound)));
  }
  if (auto saved = sink.tags(std::move(*table)); !saved) return refuse(storage(std::move(saved.error())));
  return created;
}

}  // namespace steps

namespace {

// The renames of the plan in item order (the map of rename_map() is sorted).
std::vector<std::pair<std::string, std::string>> rename_list(const BatchRenamePlan& plan) {
  // Items that keep their name are left out, so the size of the list is the number of real
  // renames. A→B, C→C, D→E gives two pairs.
  std::vector<std::pair<std::string, std::string>> out;
  for (const tags::batch::BatchRenameItem& item : plan.items) {
    if (item.old_name != item.new_name) out.emplace_back(item.old_name, item.new_name);
  }
  return out;
}

// How many rules a rename of `old_name` changes: those whose monitored tag or
// one of whose snapshot tags is `old_name` after trimming.
std::uint64_t rules_naming(std::string_view old_name, std::span<const model::AlarmRule> rules) {
  // Trims the text of the rule, not `old_name`. A rule counts once however often it names the tag:
  // one that monitors T1 and also lists " T1 " as a snapshot tag adds 1.
  const auto names = [old_name](const std::string& text) { return core::trim_unicode(text) == old_name; };
  return static_cast<std::uint64_t>(std::count_if(rules.begin(), rules.end(), [&](const model::AlarmRule& r) {
    return names(r.tag) || std::any_of(r.snapshot_tags.begin(), r.snapshot_tags.end(), names);
  }));
}

// For a plan that is not ok. Items without an error add no line; if no item has one, the general
// message stands in so that the refusal is not empty.
OpError refused_plan(const BatchRenamePlan& plan) {
  std::vector<std::string> lines;
  for (const tags::batch::BatchRenameItem& item : plan.items) {
    if (item.error) lines.push_back(fmt::format("{} → {}：{}", item.old_name, item.new_name, *item.error));
  }
  if (lines.empty()) return invalid("批量改名存在冲突");
  return OpError::rejected(std::move(lines));
}

// The separator goes in only once `out` has text: "a" and "b" give "a；b", while an empty first
// message leaves no separator in front of the second.
std::string join(std::span<const std::string> messages, std::string_view separator) {
  std::string out;
  for (const std::string& m : messages) {
    if (!out.empty()) out += separator;
    out += m;
  }
  return out;
}

}  // namespace

namespace steps {

OpResult<BatchRenamed> batch_rename(const ProjectSnapshot& snap, ChangeSink& sink,
                                    const tags::batch::BatchRenameRequest& request, const TagChecks& checks) {
  auto loaded = load_tag_project(snap);
  if (!loaded) return refuse(storage(std::move(loaded.error())));
  TagProject& p = *loaded;
  // The plan is drawn up against the loaded records before anything in them changes, and a plan
  // with conflicts ends the call here.
  const BatchRenamePlan plan =
      tags::batch::batch_rename(request, p.tags, p.screens, p.alarm_rules, p.history_groups, p.oee.equipments);
  if (!plan.ok) return refuse(refused_plan(plan));

  const auto renames = rename_list(plan);
  BatchRenamed done;
  done.renamed = renames.size();
  // Has to run before rename_tags(), which replaces the old names in the rules; counted later,
  // they would no longer be found. A rule naming both A and B adds 2 when both are renamed.
  for (const auto& [old_name, new_name] : renames) done.touched_alarms += rules_naming(old_name, p.alarm_rules);

  // All pairs in one pass: a chain (A->B, B->C) or an exchange within the
  // selection moves every reference by the name it had before the request.
  auto outcome = tags::batch::rename_tags(tags::batch::rename_map(plan), p.tags, p.screens, p.alarm_rules,
                                          p.history_groups, p.oee.equipments);
  if (!outcome) {
    return refuse(invalid(fmt::format("改名 {} → {} 失败，本次批量改名未保存：{}", renames.front().first,
                                      renames.front().second, outcome.error().message())));
  }
  // The records in `p` are already rewritten here, but they are copies, so refusing now still
  // leaves the project files as they were.
  if (auto unsound = check_calc_tags(p.tags, checks.system_tags); !unsound.empty()) {
    return refuse(invalid(fmt::format("批量改名后公式校验未通过，未保存：{}", join(unsound, "；"))));
  }

  // Moving `p.tags` in the same call is fine: renamed_files() sees `p` as a TagUses, which has no
  // tag table. The batch refers to screens in `p`, so `p` must outlive the save.
  const ProjectBatch batch = renamed_files(p, std::move(p.tags), *outcome);
  if (auto saved = sink.batch(batch); !saved) {
    return refuse(core::Error(saved.error().full(), ErrorKind::kInternal));
  }
  // The set sorts the names and drops repeats: "b", "a", "b" is reported as "a", "b".
  const std::set<std::string> touched(outcome->touched_screens.begin(), outcome->touched_screens.end());
  done.touched_screens.assign(touched.begin(), touched.end());
  return done;
}

namespace {

// Saves what an import read to: its table, or nothing when rows were
// refused, which the refusal lists.
struct SaveImport {
  ChangeSink& sink;

  // The count goes into the message before the next statement moves the errors away.
  OpResult<ImportCounts> operator()(std::vector<tags::table_io::RowError>&& errors) const {
    OpError refused = invalid(fmt::format("导入校验未通过，共 {} 处错误", errors.size()));
    refused.row_errors = std::move(errors);
    return refuse(std::move(refused));
  }
  // The counts are copied out first, since the table is then given to the sink and only the counts
  // are returned.
  OpResult<ImportCounts> operator()(tags::table_io::ImportOutcome&& outcome) const {
    const ImportCounts counts{outcome.mode, outcome.added, outcome.updated, outcome.removed, outcome.total};
    if (auto saved = sink.tags(std::move(outcome.tags)); !saved) return refuse(storage(std::move(saved.error())));
    return counts;
  }
};

}  // namespace

OpResult<ImportCounts> import_tags(const ProjectSnapshot& snap, ChangeSink& sink, std::string_view bytes, bool xlsx,
                                   tags::table_io::ImportMode mode, const TagChecks& checks) {
  // A reference is enough here: the import returns a table of its own in the outcome, and the one
  // in the snapshot is never edited.
  const auto& table = snap.tags();
  if (!table) return refuse(storage(table.error()));
  auto uses = view_tag_uses(snap);
  if (!uses) return refuse(storage(std::move(uses.error())));
  const tags::table_io::ImportContext context{
      *table, uses->screens, uses->alarm_rules, uses->history_groups, uses->oee.equipments, checks.system_tags};
  // Both readers give the same variant, so format matters no further than this line.
  auto result =
      xlsx ? tags::table_io::import_xlsx(bytes, mode, context) : tags::table_io::import_csv(bytes, mode, context);
  // Moving the variant makes visit() pass an rvalue, which is what both overloads of SaveImport
  // take.
  return std::visit(SaveImport{sink}, std::move(result));
}

// Unlike replace_tag(), works on names alone and keeps the rest of the definition. Equal names are
// accepted: the rewrite is skipped, but the formula check and the save still run.
OpResult<tags::batch::RenameOutcome> rename_tag(const ProjectSnapshot& snap, ChangeSink& sink,
                                                const change::RenameTag& change, const TagChecks& checks) {
  auto loaded = load_tag_project(snap);
  if (!loaded) return refuse(storage(std::move(loaded.error())));
  TagProject& p = *loaded;
  // Checked against the current snapshot, as the tag may have gone since the change was proposed.
  if (find_tag(p.tags, change.from) == p.tags.end()) {
    return refuse(OpError(core::Error(fmt::format("变量「{}」已不存在", change.from), ErrorKind::kNotFound)));
  }
  if (change.to != change.from && has_tag(p.tags, change.to)) {
    return refuse(OpError(core::Error(fmt::format("目标变量名「{}」已存在", change.to), ErrorKind::kConflict)));
  }
  tags::batch::RenameOutcome outcome;
  if (change.to != change.from) {
    BatchRenamePlan one;
    one.items.push_back(tags::batch::BatchRenameItem{change.from, change.to, 0, std::nullopt});
    auto renamed = tags::batch::rename_tags(tags::batch::rename_map(one), p.tags, p.screens, p.alarm_rules,
                                            p.history_groups, p.oee.equipments);
    if (!renamed) return refuse(OpError(std::move(renamed.error())));
    outcome = std::move(*renamed);
  }
  // Formulas may read the System_* tags, as everywhere else tags are saved.
  if (auto unsound = check_calc_tags(p.tags, checks.system_tags); !unsound.empty()) {
    return refuse(
        OpError(core::Error(fmt::format("改名后计算点校验失败：{}", join(unsound, "；")), ErrorKind::kConflict)));
  }
  // Every file the rename reads is saved, except one that could not be
  // read: it stood in as empty (or as the default) and is left alone.
  ProjectBatch batch = renamed_files(p, std::move(p.tags), outcome);
  // An unset entry means renamed_files() left the rules in `p`, so they can still be moved from
  // there. If it had taken them, this line must not replace them with the emptied vector.
  if (!batch.alarm_rules) batch.alarm_rules = std::move(p.alarm_rules);
  // Asks the snapshot again because `p` cannot tell an unreadable file from an empty one; saving
  // its empty list would wipe the file's contents.
  if (const auto& groups = snap.history_groups(); !groups) {
    core::log::warn(kPlanLog, "改名未写入 {}：该文件无法读取（{}）", kHistoryFile, groups.error().full());
  } else if (!batch.history_groups) {
    batch.history_groups = std::move(p.history_groups);
  }
  if (const auto& oee = snap.oee(); !oee) {
    core::log::warn(kPlanLog, "改名未写入 {}：该文件无法读取（{}）", kOeeFile, oee.error().full());
  } else if (!batch.oee) {
    batch.oee = std::move(p.oee);
  }
  if (auto saved = sink.batch(batch); !saved) return refuse(storage(std::move(saved.error())));
  return outcome;
}

// Merges by name: a known name has its row replaced in place, an unknown one is appended. One bad
// definition refuses the whole list.
OpResult<change::TagsMerged> upsert_tags(const ProjectSnapshot& snap, ChangeSink& sink,
                                         const std::vector<model::TagDef>& tags, const TagChecks& checks) {
  auto table = table_of(snap);
  if (!table) return refuse(storage(std::move(table.error())));
  change::TagsMerged merged;
  for (const model::TagDef& tag : tags) {
    if (auto problems = tag_problems(snap, checks, tag); !problems.empty()) {
      return refuse(OpError(core::Error(fmt::format("二次校验失败：{}", join(problems, "；")), ErrorKind::kConflict)));
    }
    // The search covers rows added earlier in this loop, so a name given twice is no duplicate
    // row: A, A into an empty table gives added 1, updated 1, total 1, and the later definition
    // stays.
    const auto same = find_tag(*table, tag.name);
    if (same != table->end()) {
      *same = tag;
      ++merged.updated;
    } else {
      table->push_back(tag);
      ++merged.added;
    }
  }
  // Waits until all definitions are merged, so they may read one another whatever their order in
  // the list.
  if (auto unsound = check_calc_tags(*table, checks.system_tags); !unsound.empty()) {
    return refuse(
        OpError(core::Error(fmt::format("二次校验计算点失败：{}", join(unsound, "；")), ErrorKind::kConflict)));
  }
  // Read before the table is moved into the sink; afterwards its size would mean nothing.
  merged.total = table->size();
  if (auto saved = sink.tags(std::move(*table)); !saved) return refuse(storage(std::move(saved.error())));
  return merged;
}

OpResult<TagSyncOutcome> sync_tags(const ProjectSnapshot& snap, ChangeSink& sink, model::ScreenSet screens) {
  auto table = table_of(snap);
  if (!table) return refuse(storage(std::move(table.error())));
  std::vector<model::TagDef> added = tags::batch::tags_from_screen_points(screens, *table);
  // The total is worked out before the insert: 10 rows and 3 proposals give 3 added, 13 in total.
  // With no proposals the step returns without calling the sink.
  TagSyncOutcome outcome{added.size(), table->size() + added.size()};
  if (added.empty()) return outcome;
  table->insert(table->end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  if (auto saved = sink.tags(std::move(*table)); !saved) return refuse(storage(std::move(saved.error())));
  return outcome;
}

}  // namespace steps

using steps::write_step;

std::vector<std::string> tag_problems(const ProjectSnapshot& snap, const TagChecks& checks, const model::TagDef& tag) {
  std::vector<std::string> problems = tags::table_io::validate_tag_def(tag);
  for (std::string& p : address_problems(snap, checks, tag)) problems.push_back(std::move(p));
  return problems;
}

std::vector<std::string> check_calc_tags(std::span<const model::TagDef> tags,
                                         std::span<const model::TagDef> system_tags) {
  // Joined in a temporary table, so the system tags are there for the formulas to read but never
  // reach the table that is saved.
  std::vector<model::TagDef> table(tags.begin(), tags.end());
  table.insert(table.end(), system_tags.begin(), system_tags.end());
  return tags::expr::validate_calc_tags(table);
}

asio::awaitable<OpResult<TagWrite>> create_tag(ProjectWriter writer, model::TagDef tag, TagChecks checks) {
  // Captures by reference are sound because the parameters were taken by value and live in the
  // coroutine frame until co_return. The call moves `tag` out, so the step is good for one run.
  auto step = [&tag, &checks](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::create_tag(snap, sink, std::move(tag), checks);
  };
  co_return co_await write_step(writer, step);
}

asio::awaitable<OpResult<TagWrite>> replace_tag(ProjectWriter writer, std::string old_name, model::TagDef tag,
                                                TagChecks checks) {
  auto step = [&old_name, &tag, &checks](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::replace_tag(snap, sink, old_name, std::move(tag), checks);
  };
  co_return co_await write_step(writer, step);
}

asio::awaitable<OpResult<tags::batch::TagImpact>> delete_tag(ProjectWriter writer, std::string name) {
  auto step = [&name](const ProjectSnapshot& snap, ChangeSink& sink) { return steps::delete_tag(snap, sink, name); };
  co_return co_await write_step(writer, step);
}

OpResult<tags::batch::TagImpact> tag_impact(const ProjectSnapshot& snap, std::string_view name, std::string_view action,
                                            std::string_view to) {
  const auto& table = snap.tags();
  if (!table) return refuse(storage(table.error()));
  // Tested before the uses are loaded, so an unknown name is answered without reading screens or
  // rules.
  if (!has_tag(*table, name)) return refuse(not_found(name));
  auto uses = view_tag_uses(snap);
  if (!uses) return refuse(storage(std::move(uses.error())));
  // `to` matters only in this branch; every other action, an empty one included, gets the deletion
  // check.
  if (action == "rename") {
    return tags::batch::rename_preview(name, to, *table, uses->screens, uses->alarm_rules, uses->history_groups,
                                       uses->oee.equipments);
  }
  return tags::batch::delete_check(name, *table, uses->screens, uses->alarm_rules, uses->history_groups,
                                   uses->oee.equipments);
}

asio::awaitable<OpResult<TagSyncOutcome>> sync_screen_tags(ProjectWriter writer) {
  auto step = [](const ProjectSnapshot& snap, ChangeSink& sink) -> OpResult<TagSyncOutcome> {
    // Screens that failed to load refuse the sync; treating them as empty would report that
    // nothing was missing.
    if (!snap.screens) return refuse(storage(snap.screens.error()));
    return steps::sync_tags(snap, sink, *snap.screens);
  };
  co_return co_await write_step(writer, step);
}

asio::awaitable<OpResult<BatchCreated>> batch_create(ProjectWriter writer, tags::batch::BatchCreateRequest request,
                                                     TagChecks checks) {
  auto step = [&request, &checks](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::batch_create(snap, sink, request, checks);
  };
  co_return co_await write_step(writer, step);
}

// Item conflicts are no refusal here: they come back inside the plan, so a preview can show them.
// Only a failed read refuses.
OpResult<tags::batch::BatchRenamePlan> batch_rename_preview(const ProjectSnapshot& snap,
                                                            const tags::batch::BatchRenameRequest& request) {
  const auto& table = snap.tags();
  if (!table) return refuse(storage(table.error()));
  auto uses = view_tag_uses(snap);
  if (!uses) return refuse(storage(std::move(uses.error())));
  return tags::batch::batch_rename(request, *table, uses->screens, uses->alarm_rules, uses->history_groups,
                                   uses->oee.equipments);
}

asio::awaitable<OpResult<BatchRenamed>> batch_rename(ProjectWriter writer, tags::batch::BatchRenameRequest request,
                                                     TagChecks checks) {
  auto step = [&request, &checks](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::batch_rename(snap, sink, request, checks);
  };
  co_return co_await write_step(writer, step);
}

asio::awaitable<OpResult<ImportCounts>> import_tags(ProjectWriter writer, std::string bytes, bool xlsx,
                                                    tags::table_io::ImportMode mode, TagChecks checks) {
  // The step reads `bytes` through a view, so the string must stay in this frame until
  // write_step() has finished.
  auto step = [&bytes, xlsx, mode, &checks](const ProjectSnapshot& snap, ChangeSink& sink) {
    return steps::import_tags(snap, sink, bytes, xlsx, mode, checks);
  };
  co_return co_await write_step(writer, step);
}

}  // namespace vexa::project
