#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_set.hpp"
#include "vexa-model/src/tag_def.hpp"

// The effective collect policy of every tag: read on every cycle, only while
// a screen shows it, only on demand, or not at all, with the reason shown to
// people and the channel that serves it. Pure functions; any thread.
namespace vexa::collect {

// What the policies need of an alarm rule, a history group and the OEE
// configuration; their owners fill these from their own records.
struct AlarmRuleRefs {
  bool enabled = true;
  std::string tag;
  std::vector<std::string> snapshot_tags;
};

struct HistoryGroupRefs {
  bool enabled = true;
  std::vector<std::string> tags;
};

struct OeeEquipmentRefs {
  bool enabled = true;
  std::optional<std::string> run_tag;
  std::optional<std::string> stop_tag;
  std::optional<std::string> alarm_tag;
  std::optional<std::string> output_tag;
  std::optional<std::string> reject_tag;
};

struct OeeRefs {
  std::vector<OeeEquipmentRefs> equipments;
};

struct TagCollectPolicy {
  model::CollectMode mode = model::CollectMode::kAuto;  // as configured
  model::EffectivePolicy effective = model::EffectivePolicy::kIdle;
  std::string reason;

  friend bool operator==(const TagCollectPolicy&, const TagCollectPolicy&) = default;
};

using NameSet = std::set<std::string, std::less<>>;

struct CollectPolicies {
  std::unordered_map<std::string, std::string> tag_channels;  // name -> serving channel id
  std::unordered_map<std::string, NameSet> screen_tags;       // screen id -> source tags
  std::map<std::string, TagCollectPolicy, std::less<>> policies;
  NameSet proactive;
  NameSet reactive;
  NameSet on_demand;
};

using TagIndex = std::unordered_map<std::string, const model::TagDef*>;

// The names that must be acquired so that `names` have values: io tags and
// names outside the tag table (but not "System_" ones), following the
// formulas of calculated tags; each name visited once.
NameSet expand_tag_refs(std::vector<std::string> names, const TagIndex& index);

// The policies of all tags and referenced names. `config` must be normalised.
CollectPolicies resolve_collect_policies(std::span<const model::TagDef> tags, model::ScreenSet screens,
                                         std::span<const AlarmRuleRefs> alarms,
                                         std::span<const HistoryGroupRefs> history, const std::optional<OeeRefs>& oee,
                                         const model::CollectConfig& config);

}  // namespace vexa::collect
