/*
 * Renames tags across the project's records: it previews one rename, plans a batch, and applies a
 * map of old to new names. Planning changes no record; it builds candidate names, checks them
 * against the table and each other, and counts references. A plan becomes a map, and applying it
 * rewrites tag names, screens and formulas, then alarm rules, history groups and equipment. Each
 * field that holds a tag name is looked up once, so chains and swaps work from the old names.
 * Formulas are the one step that can fail, and changes made before a failure stay in the records.
 */
#include "vexa-tags/src/batch_rename.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/table_io.hpp"

namespace vexa::tags::batch {
namespace {

// The map without the pairs that rename a tag to its own name.
RenameMap effective(const RenameMap& names) {
  // Without identity pairs, an empty map means there is nothing to do, which the callers use to
  // return early. It also keeps unchanged records out of the touched counts, since rewrite()
  // reports a match, not a difference.
  RenameMap out;
  for (const auto& [from, to] : names) {
    if (from != to) out.emplace(from, to);
  }
  return out;
}

// Takes both names as given; the trimming of the new name done in rename_preview() does not happen
// here.
RenameMap single(std::string_view old_name, std::string_view new_name) {
  RenameMap out;
  if (old_name != new_name) out.emplace(std::string(old_name), std::string(new_name));
  return out;
}

// Replaces `text` by the new name when its trimmed form is an old name.
bool rewrite(std::string& text, const RenameMap& names) {
  // The lookup uses the trimmed text but the whole field is replaced, so a padded T1 loses its
  // spaces along with its name. One lookup per field makes a swap work: with A to B and B to A, a
  // field A becomes B and is not looked up again.
  const auto it = names.find(core::trim_unicode(text));
  if (it == names.end()) return false;
  text = it->second;
  return true;
}

// An absent name stays absent and counts as unchanged.
bool rewrite(std::optional<std::string>& text, const RenameMap& names) { return text && rewrite(*text, names); }

bool rewrite_points(std::vector<model::PointDef>& points, const RenameMap& names) {
  bool changed = false;
  // |= runs rewrite() for each point; a short-circuiting || would stop rewriting after the first
  // hit.
  for (model::PointDef& p : points) changed |= rewrite(p.tag, names);
  return changed;
}

bool rewrite_screen(model::Screen& s, const RenameMap& names) {
  bool changed = false;
  for (model::Unit& u : s.units) {
    changed |= rewrite_points(u.points, names);
    changed |= rewrite(u.status_tag, names);
  }
  for (model::Link& l : s.links) changed |= rewrite_points(l.points, names);
  return changed;
}

std::string trimmed_copy(std::string_view s) { return std::string(core::trim_unicode(s)); }

}  // namespace

TagImpact rename_preview(std::string_view old_name, std::string_view new_name, std::span<const model::TagDef> tags,
                         model::ScreenSet screens, std::span<const model::AlarmRule> alarm_rules,
                         std::span<const model::HistoryGroup> history_groups,
                         std::span<const model::EquipmentOeeConfig> oee_equipment) {
  const std::string_view target = core::trim_unicode(new_name);
  TagImpact out;
  out.tag = std::string(old_name);
  out.action = "rename";
  // Both refusals return before the index is built, so they carry no references.
  if (!table_io::is_valid_tag_name(target)) {
    out.blocked = true;
    out.reason = fmt::format("新变量名「{}」格式无效", target);
    return out;
  }
  const bool taken = std::any_of(tags.begin(), tags.end(), [&](const model::TagDef& t) { return t.name == target; });
  // Renaming to the same name passes although the tag itself holds it, as when the new name
  // differs only by outer spaces.
  if (target != old_name && taken) {
    out.blocked = true;
    out.reason = fmt::format("目标变量名「{}」已存在", target);
    return out;
  }
  const ReferenceIndex index = tag_references(tags, screens, alarm_rules, history_groups, oee_equipment);
  const std::span<const TagReference> refs = references_of(index, old_name);
  // `blocked` keeps its default of false from here on: references are places to update, not
  // obstacles as in a delete check.
  out.reason = refs.empty() ? fmt::format("变量「{}」将改名为「{}」，无外部引用需要联动更新", old_name, target)
                            : fmt::format("变量「{}」改名为「{}」后，将自动联动更新以下 {} 处引用", old_name, target,
                                          refs.size());
  out.references.assign(refs.begin(), refs.end());
  return out;
}

core::Result<std::vector<std::string>> rename_in_formulas(const RenameMap& names, std::span<model::TagDef> tags,
                                                          std::span<model::Screen> screens) {
  const RenameMap map = effective(names);
  std::vector<std::string> touched;
  if (map.empty()) return touched;
  // Screens come first, so they are already rewritten if a formula below fails. An id is added
  // once per screen, however many of its points changed.
  for (model::Screen& s : screens) {
    if (rewrite_screen(s, map)) touched.push_back(s.id);
  }
  for (model::TagDef& t : tags) {
    // A blank calc formula is skipped and cannot fail the call.
    if (t.kind != model::TagKind::kCalc || core::trim_unicode(t.expression).empty()) continue;
    auto renamed = expr::rename_identifiers(t.expression, map);
    // Stops at the first formula that fails; earlier screens and formulas keep their new names, so
    // a caller that needs all or nothing must work on copies.
    if (!renamed) return std::unexpected(std::move(renamed.error()));
    t.expression = std::move(*renamed);
  }
  return touched;
}

std::size_t rename_in_alarm_rules(const RenameMap& names, std::span<model::AlarmRule> alarm_rules) {
  const RenameMap map = effective(names);
  std::size_t count = 0;
  if (map.empty()) return count;
  // Counts rules, not fields: a rule with its monitored tag and two snapshots renamed adds 1.
  for (model::AlarmRule& r : alarm_rules) {
    bool changed = rewrite(r.tag, map);
    for (std::string& snap : r.snapshot_tags) changed |= rewrite(snap, map);
    count += changed ? 1 : 0;
  }
  return count;
}

std::size_t rename_in_oee_equipment(const RenameMap& names, std::span<model::EquipmentOeeConfig> oee_equipment) {
  const RenameMap map = effective(names);
  std::size_t count = 0;
  if (map.empty()) return count;
  for (model::EquipmentOeeConfig& e : oee_equipment) {
    bool changed = rewrite(e.run_tag, map);
    changed |= rewrite(e.stop_tag, map);
    changed |= rewrite(e.alarm_tag, map);
    changed |= rewrite(e.output_tag, map);
    changed |= rewrite(e.reject_tag, map);
    count += changed ? 1 : 0;
  }
  return count;
}

std::size_t rename_in_history_groups(const RenameMap& names, std::span<model::HistoryGroup> history_groups) {
  const RenameMap map = effective(names);
  std::size_t count = 0;
  if (map.empty()) return count;
  for (model::HistoryGroup& g : history_groups) {
    bool changed = false;
    for (std::string& tag : g.tags) changed |= rewrite(tag, map);
    count += changed ? 1 : 0;
  }
  return count;
}

core::Result<std::vector<std::string>> rename_in_formulas(std::string_view old_name, std::string_view new_name,
                                                          std::span<model::TagDef> tags,
                                                          std::span<model::Screen> screens) {
  return rename_in_formulas(single(old_name, new_name), tags, screens);
}

std::size_t rename_in_alarm_rules(std::string_view old_name, std::string_view new_name,
                                  std::span<model::AlarmRule> alarm_rules) {
  return rename_in_alarm_rules(single(old_name, new_name), alarm_rules);
}

std::size_t rename_in_oee_equipment(std::string_view old_name, std::string_view new_name,
                                    std::span<model::EquipmentOeeConfig> oee_equipment) {
  return rename_in_oee_equipment(single(old_name, new_name), oee_equipment);
}

std::size_t rename_in_history_groups(std::string_view old_name, std::string_view new_name,
                                     std::span<model::HistoryGroup> history_groups) {
  return rename_in_history_groups(single(old_name, new_name), history_groups);
}

core::Result<RenameOutcome> rename_tags(const RenameMap& names, std::span<model::TagDef> tags,
                                        std::span<model::Screen> screens, std::span<model::AlarmRule> alarm_rules,
                                        std::span<model::HistoryGroup> history_groups,
                                        std::span<model::EquipmentOeeConfig> oee_equipment) {
  const RenameMap map = effective(names);
  RenameOutcome out;
  if (map.empty()) return out;
  // Tag records match their old name exactly: a table name is never trimmed.
  for (model::TagDef& t : tags) {
    // The map is read once per tag, so each tag moves one step: with A to B and B to C, the old A
    // ends as B and the old B as C.
    if (const auto it = map.find(t.name); it != map.end()) t.name = it->second;
  }
  // Alarm rules, history groups and equipment follow only after the formulas went through, so an
  // error leaves those three as they were, while tag names are already changed.
  auto screens_touched = rename_in_formulas(map, tags, screens);
  if (!screens_touched) return std::unexpected(std::move(screens_touched.error()));
  out.touched_screens = std::move(*screens_touched);
  out.touched_alarms = rename_in_alarm_rules(map, alarm_rules);
  out.touched_history_groups = rename_in_history_groups(map, history_groups);
  out.touched_oee_equipment = rename_in_oee_equipment(map, oee_equipment);
  return out;
}

core::json::ReadResult<BatchRenameRequest> BatchRenameRequest::deserialize(std::string_view body) {
  return core::json::read_bytes<BatchRenameRequest>(body);
}

const core::json::RecordOf<BatchRenameRequest>& json_record(std::type_identity<BatchRenameRequest>) {
  static const auto r =
      core::json::Record::of<BatchRenameRequest>("BatchRenameRequest",
                                                 {
                                                     core::json::required<&BatchRenameRequest::names>("names"),
                                                     core::json::field<&BatchRenameRequest::prefix>("prefix"),
                                                     core::json::field<&BatchRenameRequest::suffix>("suffix"),
                                                     core::json::field<&BatchRenameRequest::find>("find"),
                                                     core::json::field<&BatchRenameRequest::replace>("replace"),
                                                 })
          .positional();
  return r;
}

const core::json::RecordOf<BatchRenameItem>& json_record(std::type_identity<BatchRenameItem>) {
  static const auto r = core::json::Record::of<BatchRenameItem>(
      "BatchRenameItem", {
                             core::json::field<&BatchRenameItem::old_name>("old_name"),
                             core::json::field<&BatchRenameItem::new_name>("new_name"),
                             core::json::field<&BatchRenameItem::ref_count>("ref_count"),
                             core::json::field<&BatchRenameItem::error>("error").null_when_absent(),
                         });
  return r;
}

const core::json::RecordOf<BatchRenamePlan>& json_record(std::type_identity<BatchRenamePlan>) {
  static const auto r = core::json::Record::of<BatchRenamePlan>(
      "BatchRenamePlan", {
                             core::json::field<&BatchRenamePlan::ok>("ok"),
                             core::json::field<&BatchRenamePlan::items>("items"),
                             core::json::field<&BatchRenamePlan::total_refs_affected>("total_refs_affected"),
                         });
  return r;
}

namespace {

// `name` with every occurrence of `find` (not empty) replaced, from the left,
// occurrences not overlapping.
std::string replace_all(std::string_view name, std::string_view find, std::string_view replace) {
  std::string out;
  std::size_t at = 0;
  // The search resumes after the last hit in `name`, so inserted text is not searched: aaa with aa
  // replaced by b gives ba.
  for (std::size_t hit = name.find(find); hit != std::string_view::npos; hit = name.find(find, at)) {
    out.append(name.substr(at, hit - at));
    out.append(replace);
    at = hit + find.size();
  }
  out.append(name.substr(at));
  return out;
}

}  // namespace

BatchRenamePlan batch_rename(const BatchRenameRequest& request, std::span<const model::TagDef> tags,
                             model::ScreenSet screens, std::span<const model::AlarmRule> alarm_rules,
                             std::span<const model::HistoryGroup> history_groups,
                             std::span<const model::EquipmentOeeConfig> oee_equipment) {
  const ReferenceIndex index = tag_references(tags, screens, alarm_rules, history_groups, oee_equipment);
  const std::set<std::string_view> selected(request.names.begin(), request.names.end());
  std::set<std::string_view> all;
  std::set<std::string_view> others;
  for (const model::TagDef& t : tags) {
    all.insert(t.name);
    // Names of selected tags do not count as taken, since the same batch may free them: with
    // prefix A and both T1 and AT1 selected, T1 can become AT1 because AT1 becomes AAT1.
    if (!selected.contains(t.name)) others.insert(t.name);
  }
  const std::string prefix = trimmed_copy(request.prefix);
  const std::string suffix = trimmed_copy(request.suffix);
  // Owns its strings, because the items are moved into the plan.
  std::set<std::string> produced;
  BatchRenamePlan plan;
  for (const std::string& name : request.names) {
    // new_name starts as the old name, so rename_map() leaves out an item whose source is missing.
    BatchRenameItem item{name, name, 0, std::nullopt};
    if (!all.contains(name)) {
      item.error = "源变量不存在";
    } else {
      // replace_all() would not advance on an empty search text, so that case is handled here.
      // `find` and `replace` are used untrimmed, unlike prefix and suffix.
      const std::string body = request.find.empty() ? name : replace_all(name, request.find, request.replace);
      // Pump1 with find Pump, replace P, prefix A_ and suffix _X gives A_P1_X.
      item.new_name = prefix + body + suffix;
      item.ref_count = references_of(index, name).size();
      // The first check that hits sets the error. A name listed twice in the request is caught by
      // the last check if not before, since its second item yields the same new name.
      if (!table_io::is_valid_tag_name(item.new_name)) {
        item.error = "新变量名格式无效";
      } else if (others.contains(item.new_name)) {
        item.error = "与未选中的已有变量重名";
      } else if (!produced.insert(item.new_name).second) {
        item.error = "批量改名后出现重名冲突";
      }
    }
    // One failed item keeps the plan not ok from then on, yet the references of a failed item with
    // an existing source still count in the total.
    plan.ok = plan.ok && !item.error;
    plan.total_refs_affected += item.ref_count;
    plan.items.push_back(std::move(item));
  }
  return plan;
}

RenameMap rename_map(const BatchRenamePlan& plan) {
  RenameMap out;
  for (const BatchRenameItem& item : plan.items) {
    // Skips unchanged names but looks at neither plan.ok nor item.error, so the caller must check
    // plan.ok before applying the map.
    if (item.old_name != item.new_name) out.emplace(item.old_name, item.new_name);
  }
  return out;
}

}  // namespace vexa::tags::batch
