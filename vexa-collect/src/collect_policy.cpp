#include "vexa-collect/src/collect_policy.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "vexa-model/src/screen_points.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/expr.hpp"

namespace vexa::collect {
namespace {

using model::CollectMode;
using model::TagKind;
using EP = model::EffectivePolicy;

// Every name met while resolving, numbered: first the names of the table
// (the last tag of a name is the one looked up), then names only referred to,
// in the order met. The names are views into the records being resolved,
// which outlive the resolution; the work below files numbers, not strings.
class NameTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t size() const { return static_cast<std::uint32_t>(names_.size()); }
  std::string_view name(std::uint32_t id) const { return names_[id]; }
  const model::TagDef* tag(std::uint32_t id) const { return tags_[id]; }

  // Files `tag` under its name; a later tag of the same name takes its place.
  void add_tag(std::string_view name, const model::TagDef* tag) {
    const auto [it, added] = ids_.try_emplace(name, size());
    if (added) {
      names_.push_back(name);
      tags_.push_back(tag);
    } else {
      tags_[it->second] = tag;
    }
  }
  std::uint32_t find_or_add(std::string_view name) {
    const auto [it, added] = ids_.try_emplace(name, size());
    if (added) {
      names_.push_back(name);
      tags_.push_back(nullptr);
    }
    return it->second;
  }
  void reserve(std::size_t n) {
    ids_.reserve(n);
    names_.reserve(n);
    tags_.reserve(n);
  }

 private:
  boost::unordered_flat_map<std::string_view, std::uint32_t, model::TextHash, std::equal_to<>> ids_;
  std::vector<std::string_view> names_;
  std::vector<const model::TagDef*> tags_;
};

// Follows references to the names that must be acquired: io tags and names
// outside the table (but not "System_" ones), through the formulas of
// calculated tags, each formula read once however many expansions pass it.
class Expander {
 public:
  explicit Expander(NameTable& names) : names_(names) {}

  // Starts an expansion; each name is visited once until the next start.
  void start() {
    if (++visit_ == 0) {
      std::fill(visited_.begin(), visited_.end(), 0);
      visit_ = 1;
    }
    pending_.clear();
  }
  // Visits `text` trimmed; blank texts name nothing.
  void add_text(std::string_view text) {
    const std::string_view t = core::trim_unicode(text);
    if (!t.empty()) visit(names_.find_or_add(t));
  }
  // Calls found(id) once per name to acquire, in no particular order.
  template <typename Found>
  void finish(Found&& found) {
    while (!pending_.empty()) {
      const std::uint32_t id = pending_.back();
      pending_.pop_back();
      const model::TagDef* tag = names_.tag(id);
      if (tag == nullptr) {
        if (!names_.name(id).starts_with(model::kSystemTagPrefix)) found(id);
      } else if (tag->kind == TagKind::kIo) {
        found(id);
      } else if (tag->kind == TagKind::kCalc) {
        for (const std::uint32_t ref : formula_refs(id, *tag)) visit(ref);
      }
    }
  }

 private:
  void visit(std::uint32_t id) {
    if (visited_.size() <= id) visited_.resize(std::max<std::size_t>(id + 1, names_.size()), 0);
    if (visited_[id] == visit_) return;
    visited_[id] = visit_;
    pending_.push_back(id);
  }
  // The names the formula of calculated tag `id` reads; none when it does not parse.
  const std::vector<std::uint32_t>& formula_refs(std::uint32_t id, const model::TagDef& tag) {
    auto [it, added] = formulas_.try_emplace(id);
    if (added && tags::expr::parse_refs(tag.expression, scratch_, views_)) {
      for (const std::string_view v : views_) it->second.push_back(names_.find_or_add(v));
    }
    return it->second;
  }

  NameTable& names_;
  std::vector<std::uint32_t> visited_;  // per id: the expansion that visited it last
  std::uint32_t visit_ = 0;
  std::vector<std::uint32_t> pending_;
  boost::unordered_flat_map<std::uint32_t, std::vector<std::uint32_t>> formulas_;
  tags::expr::ParseScratch scratch_;
  std::vector<std::string_view> views_;
};

// The reference sets a name is in, one bit each.
enum RefBits : std::uint8_t {
  kAlarm = 1,
  kHistory = 2,
  kStatistics = 4,
  kDeviceStatus = 8,
  kScreens = 16,
};

// `ids` as names in byte order.
NameSet name_set(const NameTable& names, std::vector<std::uint32_t>& ids) {
  std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return names.name(a) < names.name(b); });
  NameSet out;
  for (const std::uint32_t id : ids) out.emplace_hint(out.end(), names.name(id));
  return out;
}

void push_opt(Expander& ex, const std::optional<std::string>& v) {
  if (v) ex.add_text(*v);
}

// Marks with `bit` the names to acquire for what `add` names.
template <typename Add>
void mark(Expander& ex, std::vector<std::uint8_t>& bits, std::uint8_t bit, Add&& add) {
  ex.start();
  add();
  ex.finish([&](std::uint32_t id) {
    if (bits.size() <= id) bits.resize(id + 1, 0);
    bits[id] |= bit;
  });
}

std::vector<std::uint8_t> gather_references(model::ScreenSet screens, std::span<const AlarmRuleRefs> alarms,
                                            std::span<const HistoryGroupRefs> history,
                                            const std::optional<OeeRefs>& oee, NameTable& names, CollectPolicies& out) {
  std::vector<std::uint8_t> bits(names.size(), 0);
  Expander ex(names);
  mark(ex, bits, kAlarm, [&] {
    for (const AlarmRuleRefs& a : alarms) {
      if (!a.enabled) continue;
      ex.add_text(a.tag);
      for (const std::string& t : a.snapshot_tags) ex.add_text(t);
    }
  });
  mark(ex, bits, kHistory, [&] {
    for (const HistoryGroupRefs& h : history) {
      if (!h.enabled) continue;
      for (const std::string& t : h.tags) ex.add_text(t);
    }
  });
  bool any_equipment = false;
  mark(ex, bits, kStatistics, [&] {
    if (!oee) return;
    for (const OeeEquipmentRefs& e : oee->equipments) {
      if (!e.enabled) continue;
      any_equipment = true;
      for (const auto* t : {&e.run_tag, &e.stop_tag, &e.alarm_tag, &e.output_tag, &e.reject_tag}) push_opt(ex, *t);
    }
  });
  std::vector<std::uint32_t> ids;
  for (const model::Screen& s : screens) {
    ex.start();
    model::for_each_screen_point(s, [&](const model::PointDef& p, auto&&...) { push_opt(ex, p.tag); });
    for (const model::Unit& u : s.units) push_opt(ex, u.status_tag);
    ids.clear();
    ex.finish([&](std::uint32_t id) { ids.push_back(id); });
    for (const std::uint32_t id : ids) {
      if (bits.size() <= id) bits.resize(id + 1, 0);
      bits[id] |= kScreens;
    }
    out.screen_tags.insert_or_assign(s.id, name_set(names, ids));
  }
  const bool any_alarm = std::any_of(alarms.begin(), alarms.end(), [](const AlarmRuleRefs& a) { return a.enabled; });
  if (any_alarm || any_equipment) {
    mark(ex, bits, kDeviceStatus, [&] {
      for (const model::Screen& s : screens) {
        for (const model::Unit& u : s.units) push_opt(ex, u.status_tag);
      }
    });
  }
  bits.resize(names.size(), 0);
  return bits;
}

std::string reference_words(std::uint8_t bits) {
  std::string words;
  auto add = [&](std::uint8_t bit, std::string_view word) {
    if ((bits & bit) == 0) return;
    if (!words.empty()) words += '/';
    words += word;
  };
  add(kAlarm, "报警");
  add(kHistory, "历史");
  add(kStatistics, "统计");
  if (words.empty() && (bits & kDeviceStatus) != 0) words = "设备状态";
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

// decide() of a name's mode, channel override and reference sets, each
// combination worked out once.
class Decisions {
 public:
  const TagCollectPolicy& of(CollectMode mode, bool forced, std::uint8_t bits) {
    const std::size_t key = (static_cast<std::size_t>(mode) * 2 + (forced ? 1 : 0)) * 32 + bits;
    if (key >= made_.size()) made_.resize(key + 1);
    std::optional<TagCollectPolicy>& slot = made_[key];
    if (!slot) slot = decide(mode, forced, (bits & kScreens) != 0, reference_words(bits));
    return *slot;
  }

 private:
  std::vector<std::optional<TagCollectPolicy>> made_;
};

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
  NameTable table;
  table.reserve(index.size() + names.size());
  for (const auto& [name, tag] : index) table.add_tag(name, tag);
  Expander ex(table);
  ex.start();
  for (const std::string& n : names) ex.add_text(n);
  std::vector<std::uint32_t> ids;
  ex.finish([&](std::uint32_t id) { ids.push_back(id); });
  return name_set(table, ids);
}

CollectPolicies resolve_collect_policies(std::span<const model::TagDef> tags, model::ScreenSet screens,
                                         std::span<const AlarmRuleRefs> alarms,
                                         std::span<const HistoryGroupRefs> history, const std::optional<OeeRefs>& oee,
                                         const model::CollectConfig& config) {
  NameTable names;
  names.reserve(tags.size());
  for (const model::TagDef& t : tags) names.add_tag(t.name, &t);
  const std::vector<model::ChannelConfig> channels = model::effective_channels(config);
  boost::unordered_flat_map<std::string_view, const model::ChannelConfig*, model::TextHash, std::equal_to<>> by_id;
  for (const model::ChannelConfig& c : channels) by_id.insert_or_assign(c.id, &c);
  const std::string default_id = model::default_channel_id(config);

  CollectPolicies out;
  const std::vector<std::uint8_t> bits = gather_references(screens, alarms, history, oee, names, out);
  // Every table name has a policy, and so has every name a reference set
  // holds (io tags and names outside the table; a unit's status tag is
  // bound on its screen too); filed in byte order.
  std::vector<std::uint32_t> listed;
  listed.reserve(names.size());
  for (std::uint32_t id = 0; id < names.size(); ++id) {
    if (names.tag(id) != nullptr || bits[id] != 0) listed.push_back(id);
  }
  const auto by_name = [&](std::uint32_t a, std::uint32_t b) { return names.name(a) < names.name(b); };
  if (!std::is_sorted(listed.begin(), listed.end(), by_name)) std::sort(listed.begin(), listed.end(), by_name);

  Decisions decisions;
  out.tag_channels.reserve(listed.size());
  for (const std::uint32_t id : listed) {
    const model::TagDef* tag = names.tag(id);
    const std::string_view name = names.name(id);
    if (tag != nullptr) {
      if (auto fixed = fixed_policy(*tag)) {
        out.policies.emplace_hint(out.policies.end(), name, std::move(*fixed));
        continue;
      }
    }
    const CollectMode mode = tag ? tag->collect_mode : CollectMode::kAuto;
    std::string_view channel = tag ? core::trim_unicode(tag->channel_id) : std::string_view();
    auto ch = channel.empty() ? by_id.end() : by_id.find(channel);
    if (ch == by_id.end()) {
      channel = default_id;
      ch = by_id.find(channel);
    }
    const bool forced = ch != by_id.end() && ch->second->collect_mode_override == CollectMode::kProactive;
    const TagCollectPolicy& p = decisions.of(mode, forced, bits[id]);
    NameSet* bucket = p.effective == EP::kProactive  ? &out.proactive
                      : p.effective == EP::kReactive ? &out.reactive
                      : p.effective == EP::kOnDemand ? &out.on_demand
                                                     : nullptr;
    if (bucket) bucket->emplace_hint(bucket->end(), name);
    out.tag_channels.insert_or_assign(std::string(name), std::string(channel));
    out.policies.emplace_hint(out.policies.end(), name, p);
  }
  return out;
}

}  // namespace vexa::collect
