#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-tags/src/batch_refs.hpp"
#include "vexa-tags/src/expr.hpp"

// Renaming tags: the preview of one rename, the plan of a batch rename, and
// the rewriting of every record that names a renamed tag. Pure functions
// over records the caller owns (the rewriters change the caller's copies in
// place); the caller saves the changed files all or nothing. Any thread.
//
// Rewriting rule: a reference text that is present is trimmed of Unicode
// white space; when the trimmed text is an old name (byte for byte), the
// whole text becomes the new name. Renames given as an expr::RenameMap are
// made in one pass, each text looked up once, so a plan that exchanges or
// chains names (A->B with B->A, or A->B with B->C) moves every reference by
// its original name. Pairs whose old and new names are equal change nothing.
namespace vexa::tags::batch {

using expr::RenameMap;

// Whether `old_name` may be renamed to `new_name` (trimmed here), and which
// references the rename would update. Blocked when the new name breaks the
// tag name rule or, unless it equals the old name, is a tag of the table.
// Does not check that the old name exists. Never fails.
TagImpact rename_preview(std::string_view old_name, std::string_view new_name, std::span<const model::TagDef> tags,
                         model::ScreenSet screens, std::span<const model::AlarmRule> alarm_rules,
                         std::span<const model::HistoryGroup> history_groups,
                         std::span<const model::EquipmentOeeConfig> oee_equipment);

// Rewrites the bound tags of screen points and the status tags of units,
// then the formula of every calc tag whose expression is not blank (only
// identifier tokens change). Returns the ids of the screens that changed,
// each once in screen order, or the first formula's tokenizer error; on an
// error the texts rewritten so far stay rewritten.
core::Result<std::vector<std::string>> rename_in_formulas(const RenameMap& names, std::span<model::TagDef> tags,
                                                          std::span<model::Screen> screens);
// The monitored and snapshot tags; returns the number of rules changed.
std::size_t rename_in_alarm_rules(const RenameMap& names, std::span<model::AlarmRule> alarm_rules);
// The five signal tags; returns the number of equipment records changed.
std::size_t rename_in_oee_equipment(const RenameMap& names, std::span<model::EquipmentOeeConfig> oee_equipment);
// The archived tags (not de-duplicated); returns the number of groups changed.
std::size_t rename_in_history_groups(const RenameMap& names, std::span<model::HistoryGroup> history_groups);

// The same for one rename, names taken exactly as passed.
core::Result<std::vector<std::string>> rename_in_formulas(std::string_view old_name, std::string_view new_name,
                                                          std::span<model::TagDef> tags,
                                                          std::span<model::Screen> screens);
std::size_t rename_in_alarm_rules(std::string_view old_name, std::string_view new_name,
                                  std::span<model::AlarmRule> alarm_rules);
std::size_t rename_in_oee_equipment(std::string_view old_name, std::string_view new_name,
                                    std::span<model::EquipmentOeeConfig> oee_equipment);
std::size_t rename_in_history_groups(std::string_view old_name, std::string_view new_name,
                                     std::span<model::HistoryGroup> history_groups);

// What a rename changed besides the tag records.
struct RenameOutcome {
  std::vector<std::string> touched_screens;
  std::size_t touched_alarms = 0;
  std::size_t touched_history_groups = 0;
  std::size_t touched_oee_equipment = 0;
};

// Renames the tags of the table named exactly as an old name of `names`,
// then rewrites formulas and screens, alarm rules, history groups and OEE
// equipment in this order, all in one pass over the whole map. Fails with
// the formula rewriter's message; the caller then saves nothing. The caller
// checks the calculated tags of the result before saving.
core::Result<RenameOutcome> rename_tags(const RenameMap& names, std::span<model::TagDef> tags,
                                        std::span<model::Screen> screens, std::span<model::AlarmRule> alarm_rules,
                                        std::span<model::HistoryGroup> history_groups,
                                        std::span<model::EquipmentOeeConfig> oee_equipment);

// The request of a batch rename: each selected name gets every occurrence
// of `find` replaced by `replace` (when `find` is not empty), then the
// trimmed prefix in front and the trimmed suffix behind.
struct BatchRenameRequest {
  std::vector<std::string> names;
  std::string prefix;
  std::string suffix;
  std::string find;
  std::string replace;

  friend bool operator==(const BatchRenameRequest&, const BatchRenameRequest&) = default;

  // The request body (raw bytes): one object (or the positional array of
  // the five members), `names` required, strings taken as sent, other keys
  // skipped; null, wrong types and a key given twice are refused.
  static core::json::ReadResult<BatchRenameRequest> deserialize(std::string_view body);
};

const core::json::RecordOf<BatchRenameRequest>& json_record(std::type_identity<BatchRenameRequest>);

// One line of a batch rename plan; `error` is null when the line is fine.
struct BatchRenameItem {
  std::string old_name;
  std::string new_name;
  std::uint64_t ref_count = 0;
  std::optional<std::string> error;

  friend bool operator==(const BatchRenameItem&, const BatchRenameItem&) = default;
};

const core::json::RecordOf<BatchRenameItem>& json_record(std::type_identity<BatchRenameItem>);

// The plan of a batch rename: one item per selected name, in order. It may
// be applied only when `ok` (no item has an error).
struct BatchRenamePlan {
  bool ok = true;
  std::vector<BatchRenameItem> items;
  std::uint64_t total_refs_affected = 0;

  friend bool operator==(const BatchRenamePlan&, const BatchRenamePlan&) = default;
};

const core::json::RecordOf<BatchRenamePlan>& json_record(std::type_identity<BatchRenamePlan>);

// The plan of `request` over the records given; problems are lines of the
// plan ("源变量不存在", "新变量名格式无效", "与未选中的已有变量重名",
// "批量改名后出现重名冲突"). Reads only; never fails.
BatchRenamePlan batch_rename(const BatchRenameRequest& request, std::span<const model::TagDef> tags,
                             model::ScreenSet screens, std::span<const model::AlarmRule> alarm_rules,
                             std::span<const model::HistoryGroup> history_groups,
                             std::span<const model::EquipmentOeeConfig> oee_equipment);

// The renames of a plan that is `ok`, as one map for rename_tags(): every
// item whose name changes. Needs plan.ok (the names are then distinct).
RenameMap rename_map(const BatchRenamePlan& plan);

}  // namespace vexa::tags::batch
