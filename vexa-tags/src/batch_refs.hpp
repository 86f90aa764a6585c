#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"
#include "vexa-model/src/tag_def.hpp"

// Where tags are used: the reference index over the project's records and
// the delete check built on it. Pure functions over records the caller owns;
// nothing is cached, every call scans what it is given. Any thread.
namespace vexa::tags::batch {

// What kind of record names a tag. A unit's status tag counts as a unit
// point, a snapshot tag of an alarm rule as the rule.
enum class TagReferenceKind : std::uint8_t {
  kScreenUnitPoint,
  kScreenLinkPoint,
  kCalcTag,
  kAlarmRule,
  kHistoryGroup,
  kOeeConfig,
};

inline constexpr std::string_view kTagReferenceKindWords[] = {
    "screen_unit_point", "screen_link_point", "calc_tag", "alarm_rule", "history_group", "oee_config",
};
inline std::span<const std::string_view> json_words(std::type_identity<TagReferenceKind>) {
  return kTagReferenceKindWords;
}

// One place that names a tag: the referring record (screen id, calc tag
// name, rule id, group id or equipment id), its display name and, in
// Chinese, where inside it.
struct TagReference {
  TagReferenceKind kind = TagReferenceKind::kScreenUnitPoint;
  std::string target_id;
  std::string target_name;
  std::string location;

  friend bool operator==(const TagReference&, const TagReference&) = default;

  // Writes the member `references`: the list as an array of reference
  // objects, in the given order.
  static void serialize_references_field(core::json::Sink& sink, std::span<const TagReference> refs);
};

const core::json::RecordOf<TagReference>& json_record(std::type_identity<TagReference>);

// The answer of a delete check (`action` "delete") or a rename preview
// ("rename"): whether the action is refused and why, with the references
// of `tag` (none when refused for another reason).
struct TagImpact {
  std::string tag;
  std::string action;
  bool blocked = false;
  std::string reason;
  std::vector<TagReference> references;

  friend bool operator==(const TagImpact&, const TagImpact&) = default;
};

const core::json::RecordOf<TagImpact>& json_record(std::type_identity<TagImpact>);

// Tag name -> its references in scan order, names in byte order. Only names
// that something refers to are present, whether or not a tag carries them.
using ReferenceIndex = std::map<std::string, std::vector<TagReference>, std::less<>>;

// The reference index over the records given. Texts naming a tag in
// screens, rules, groups and equipment are trimmed of Unicode white space
// and then compared byte for byte; absent or blank texts name nothing;
// enabled flags are not looked at. Formulas of calc tags that do not parse
// contribute nothing. Scan order: screens (per screen each unit's points then
// its status tag, then each link's points), calc tags in table order (the
// names each formula reads, in byte order), alarm rules (monitored tag, then
// snapshot tags other than the monitored one), history groups, OEE
// equipment (run, stop, alarm, output, reject). Never fails.
ReferenceIndex tag_references(std::span<const model::TagDef> tags, model::ScreenSet screens,
                              std::span<const model::AlarmRule> alarm_rules,
                              std::span<const model::HistoryGroup> history_groups,
                              std::span<const model::EquipmentOeeConfig> oee_equipment);

// The references of `name` (exact, not trimmed) in `index`; empty when none.
std::span<const TagReference> references_of(const ReferenceIndex& index, std::string_view name);

// Whether the tag `name`, looked up exactly as given, may be deleted: it is
// blocked while anything refers to it. Never fails.
TagImpact delete_check(std::string_view name, std::span<const model::TagDef> tags, model::ScreenSet screens,
                       std::span<const model::AlarmRule> alarm_rules,
                       std::span<const model::HistoryGroup> history_groups,
                       std::span<const model::EquipmentOeeConfig> oee_equipment);

}  // namespace vexa::tags::batch
