#include "vexa-collect/src/collect_policy.hpp"

#include <algorithm>
#include <deque>

#include "vexa-model/src/screen_points.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/expr.hpp"

namespace vexa::collect {
namespace {

using model::CollectMode;
using model::TagKind;
using EP = model::EffectivePolicy;

struct ReferenceSets {
  NameSet alarm;
  NameSet history;
  NameSet statistics;
  NameSet device_status;
  NameSet screens;
};

void add_calc_refs(const model::TagDef& tag, NameSet& seen, std::deque<std::string>& queue) {
  auto tree = tags::expr::parse(tag.expression);
  if (!tree) return;
  std::set<std::string, std::less<>> refs;
  tags::expr::collect_tag_refs(*tree, refs);
  for (const std::string& r : refs) {
    if (seen.insert(r).second) queue.push_back(r);
  }
}

void push_opt(std::vector<std::string>& out, const std::optional<std::string>& v) {
  if (v) out.push_back(*v);
}

ReferenceSets gather_references(model::ScreenSet screens, std::span<const AlarmRuleRefs> alarms,
                                std::span<const HistoryGroupRefs> history, const std::optional<OeeRefs>& oee,
                                const TagIndex& index, CollectPolicies& out) {
  ReferenceSets sets;
  std::vector<std::string> names;
  for (const AlarmRuleRefs& a : alarms) {
    if (!a.enabled) continue;
    names.push_back(a.tag);
    names.insert(names.end(), a.snapshot_tags.begin(), a.snapshot_tags.end());
  }
  sets.alarm = expand_tag_refs(std::move(names), index);
  names = {};
  for (const HistoryGroupRefs& h : history) {
    if (h.enabled) names.insert(names.end(), h.tags.begin(), h.tags.end());
  }
  sets.history = expand_tag_refs(std::move(names), index);
  names = {};
  bool any_equipment = false;
  if (oee) {
    for (const OeeEquipmentRefs& e : oee->equipments) {
      if (!e.enabled) continue;
      any_equipment = true;
      for (const auto* t : {&e.run_tag, &e.stop_tag, &e.alarm_tag, &e.output_tag, &e.reject_tag}) push_opt(names, *t);
    }
  }
  sets.statistics = expand_tag_refs(std::move(names), index);
  std::vector<std::string> status_tags;
  for (const model::Screen& s : screens) {
    std::vector<std::string> bound;
    for (const model::ScreenPoint& p : model::screen_points(s)) push_opt(bound, p.point.tag);
    for (const model::Unit& u : s.units) {
      push_opt(bound, u.status_tag);
      push_opt(status_tags, u.status_tag);
    }
    NameSet set = expand_tag_refs(std::move(bound), index);
    sets.screens.insert(set.begin(), set.end());
    out.screen_tags.insert_or_assign(s.id, std::move(set));
  }
  const bool any_alarm = std::any_of(alarms.begin(), alarms.end(), [](const AlarmRuleRefs& a) { return a.enabled; });
  if (any_alarm || any_equipment) sets.device_status = expand_tag_refs(std::move(status_tags), index);
  return sets;
}

std::string reference_words(const std::string& name, const ReferenceSets& sets) {
  std::string words;
  auto add = [&](const NameSet& set, std::string_view word) {
    if (!set.contains(name)) return;
    if (!words.empty()) words += '/';
    words += word;
  };
  add(sets.alarm, "报警");
  add(sets.history, "历史");
  add(sets.statistics, "统计");
  if (words.empty() && sets.device_status.contains(name)) words = "设备状态";
  return words;
}

TagCollectPolicy decide(CollectMode mode, bool forced, bool on_screen, const std::string& refs) {
  if (!refs.empty()) {
    switch (mode) {
      case CollectMode::kAuto: return {mode, EP::kProactive, "自动·常采（" + refs + "引用）"};
      case CollectMode::kProactive: return {mode, EP::kProactive, "强制常采（" + refs + "引用）"};
      default: return {mode, EP::kProactive, "被" + refs + "引用，自动升为常采"};
    }
  }
  if (forced) {
    if (mode == CollectMode::kOnDemand) return {mode, EP::kOnDemand, "按需直读（不周期轮询）"};
    return {mode, EP::kProactive, "通道强制常采"};
  }
  switch (mode) {
    case CollectMode::kProactive: return {mode, EP::kProactive, "强制常采"};
    case CollectMode::kReactive: return {mode, EP::kReactive, "仅页面可见时采"};
    case CollectMode::kOnDemand: return {mode, EP::kOnDemand, "按需直读（不周期轮询）"};
    case CollectMode::kAuto: break;
  }
  if (on_screen) return {mode, EP::kReactive, "自动·按页采（仅画面引用）"};
  return {mode, EP::kIdle, "未引用（暂不轮询）"};
}

std::optional<TagCollectPolicy> fixed_policy(const model::TagDef& tag) {
  switch (tag.kind) {
    case TagKind::kInternal: return TagCollectPolicy{tag.collect_mode, EP::kInternal, "内部变量（不轮询外部设备）"};
    case TagKind::kCalc: return TagCollectPolicy{tag.collect_mode, EP::kCalc, "计算点（随源点实时求值）"};
    case TagKind::kSystem: return TagCollectPolicy{CollectMode::kAuto, EP::kSystem, "系统内置运行变量"};
    case TagKind::kIo: break;
  }
  return std::nullopt;
}

}  // namespace

NameSet expand_tag_refs(std::vector<std::string> names, const TagIndex& index) {
  NameSet seen;
  std::deque<std::string> queue;
  for (const std::string& n : names) {
    std::string t(core::trim_unicode(n));
    if (!t.empty() && seen.insert(t).second) queue.push_back(std::move(t));
  }
  NameSet out;
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    const auto it = index.find(name);
    if (it == index.end()) {
      if (!name.starts_with(model::kSystemTagPrefix)) out.insert(std::move(name));
    } else if (it->second->kind == TagKind::kIo) {
      out.insert(std::move(name));
    } else if (it->second->kind == TagKind::kCalc) {
      add_calc_refs(*it->second, seen, queue);
    }
  }
  return out;
}

CollectPolicies resolve_collect_policies(std::span<const model::TagDef> tags, model::ScreenSet screens,
                                         std::span<const AlarmRuleRefs> alarms,
                                         std::span<const HistoryGroupRefs> history, const std::optional<OeeRefs>& oee,
                                         const model::CollectConfig& config) {
  TagIndex index;
  for (const model::TagDef& t : tags) index.insert_or_assign(t.name, &t);
  const std::vector<model::ChannelConfig> channels = model::effective_channels(config);
  std::unordered_map<std::string_view, const model::ChannelConfig*> by_id;
  for (const model::ChannelConfig& c : channels) by_id.insert_or_assign(c.id, &c);
  const std::string default_id = model::default_channel_id(config);

  CollectPolicies out;
  const ReferenceSets sets = gather_references(screens, alarms, history, oee, index, out);
  NameSet considered;
  for (const auto& [name, tag] : index) {
    if (auto fixed = fixed_policy(*tag)) {
      out.policies.insert_or_assign(name, std::move(*fixed));
    } else {
      considered.insert(name);
    }
  }
  for (const NameSet* s : {&sets.alarm, &sets.history, &sets.statistics, &sets.screens}) {
    considered.insert(s->begin(), s->end());
  }
  for (const std::string& name : considered) {
    const auto it = index.find(name);
    const model::TagDef* tag = it == index.end() ? nullptr : it->second;
    const CollectMode mode = tag ? tag->collect_mode : CollectMode::kAuto;
    std::string channel = tag ? std::string(core::trim_unicode(tag->channel_id)) : std::string();
    if (channel.empty() || !by_id.contains(channel)) channel = default_id;
    const auto ch = by_id.find(channel);
    const bool forced = ch != by_id.end() && ch->second->collect_mode_override == CollectMode::kProactive;
    TagCollectPolicy p = decide(mode, forced, sets.screens.contains(name), reference_words(name, sets));
    NameSet* bucket = p.effective == EP::kProactive  ? &out.proactive
                      : p.effective == EP::kReactive ? &out.reactive
                      : p.effective == EP::kOnDemand ? &out.on_demand
                                                     : nullptr;
    if (bucket) bucket->insert(name);
    out.tag_channels.insert_or_assign(name, std::move(channel));
    out.policies.insert_or_assign(name, std::move(p));
  }
  return out;
}

}  // namespace vexa::collect
