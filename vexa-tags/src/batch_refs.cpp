/*
 * Finds where tags are used by scanning screens, calc formulas, alarm rules, history groups and
 * equipment records, and decides from that whether a tag may be deleted. One scan function per
 * record type feeds a shared builder, which groups the references by tag name in a hash map and
 * finally moves them into an ordered index. The order of the scans sets the order of each name's
 * references. The builder's keys are views, so the records must stay unchanged until the index is
 * taken; the finished index owns its text.
 */
#include "vexa-tags/src/batch_refs.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "vexa-core/src/number_format.hpp"
#include "vexa-model/src/tag_value.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-tags/src/expr.hpp"

namespace vexa::tags::batch {
namespace {

using model::AlarmCondition;
using model::HistoryMode;

std::string_view condition_text(AlarmCondition c) {
  switch (c) {
    case AlarmCondition::kHigh: return "高于上限 (>)";
    case AlarmCondition::kLow: return "低于下限 (<)";
    case AlarmCondition::kEqual: return "等于 (=)";
    case AlarmCondition::kNotEqual: return "不等于 (!=)";
  }
  return "";
}

std::string_view mode_text(HistoryMode m) { return m == HistoryMode::kPeriodic ? "定时记录" : "变化记录"; }

// Collects references by key while the records are scanned, then files them
// into the ordered index in one sorted pass: keys are views into the records
// (which outlive the build), so each name is hashed per reference but copied
// and ordered once.
class IndexBuilder {
 public:
  // About one name per tag is referred to.
  explicit IndexBuilder(std::size_t tags) { lists_.reserve(tags); }

  // Files `ref` under the trimmed `text`; blank texts name nothing.
  void add(std::string_view text, TagReferenceKind kind, const std::string& id, const std::string& name,
           std::string location) {
    // The key is a view into the caller's text, not a copy, so `text` must outlive take().
    const std::string_view key = core::trim_unicode(text);
    if (key.empty()) return;
    add_exact(key, TagReference{kind, id, name, std::move(location)});
  }
  void add_signal(const std::optional<std::string>& text, TagReferenceKind kind, const std::string& id,
                  const std::string& name, std::string location) {
    if (text) add(*text, kind, id, name, std::move(location));
  }
  // Takes the key as given, with no trimming and no check for blank. A new key starts with an
  // empty list, and push_back keeps scan order within it.
  void add_exact(std::string_view key, TagReference ref) { lists_[key].push_back(std::move(ref)); }

  ReferenceIndex take() {
    std::vector<std::pair<std::string_view, std::vector<TagReference>*>> order;
    order.reserve(lists_.size());
    // The pointers into lists_ hold because nothing is inserted between here and the moves below.
    for (auto& [key, list] : lists_) order.emplace_back(key, &list);
    // Keys are unique in the map, so the unstable sort has no ties to shuffle. string_view
    // compares bytes as unsigned values, the same order the index uses, which makes the end hint
    // below right for each insertion.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ReferenceIndex index;
    // The lists are moved out, so take() is good for one call.
    for (auto& [key, list] : order) index.emplace_hint(index.end(), std::string(key), std::move(*list));
    return index;
  }

 private:
  boost::unordered_flat_map<std::string_view, std::vector<TagReference>, model::TextHash, std::equal_to<>> lists_;
};

void scan_screen(IndexBuilder& b, const model::Screen& s) {
  constexpr auto kUnit = TagReferenceKind::kScreenUnitPoint;
  for (const model::Unit& u : s.units) {
    for (const model::PointDef& p : u.points) {
      if (p.tag) b.add(*p.tag, kUnit, s.id, s.title, fmt::format("设备「{}」· 测点「{}」", u.name, p.label));
    }
    if (u.status_tag) b.add(*u.status_tag, kUnit, s.id, s.title, fmt::format("设备「{}」· 运行状态点", u.name));
  }
  std::size_t number = 0;
  for (const model::Link& l : s.links) {
    ++number;  // every link takes a number, with or without points
    // With points only on the second of three links, that link is still filed as #2.
    if (l.points.empty()) continue;
    // A link without a label is named by its ends: from P1 to T2 reads P1→T2.
    const std::string name = l.label.empty() ? fmt::format("{}→{}", l.from, l.to) : l.label;
    for (const model::PointDef& p : l.points) {
      if (!p.tag) continue;
      b.add(*p.tag, TagReferenceKind::kScreenLinkPoint, s.id, s.title,
            fmt::format("管线 #{}「{}」· 测点「{}」", number, name, p.label));
    }
  }
}

void scan_calc_tags(IndexBuilder& b, std::span<const model::TagDef> tags) {
  // Both are reused for the whole loop. The builder keeps the names as keys after they are gone,
  // so the names must be views of t.expression and not of the scratch memory.
  expr::ParseScratch scratch;
  std::vector<std::string_view> refs;
  for (const model::TagDef& t : tags) {
    if (t.kind != model::TagKind::kCalc) continue;
    if (!expr::parse_refs(t.expression, scratch, refs) || refs.empty()) continue;
    const std::string target = t.desc.empty() ? t.name : fmt::format("{}（{}）", t.name, t.desc);
    const std::string location = fmt::format("计算公式：{}", core::trim_unicode(t.expression));
    // Each name gets its own copy of the target and location texts, which are built once per
    // formula.
    for (std::string_view name : refs)
      b.add_exact(name, TagReference{TagReferenceKind::kCalcTag, t.name, target, location});
  }
}

void scan_alarm_rule(IndexBuilder& b, const model::AlarmRule& r) {
  constexpr auto kRule = TagReferenceKind::kAlarmRule;
  b.add(r.tag, kRule, r.id, r.name,
        fmt::format("报警监控点（{} {}）", condition_text(r.condition),
                    core::format_number(r.threshold, core::NumberForm::kPlain)));
  // Both sides are trimmed, so a snapshot of the monitored tag is dropped even when padded
  // differently. Repeats among the others stay: monitoring T1 with snapshots T1, T2 and T2 files
  // one reference for T1 and two for T2.
  const std::string_view monitored = core::trim_unicode(r.tag);
  for (const std::string& snap : r.snapshot_tags) {
    if (core::trim_unicode(snap) == monitored) continue;
    b.add(snap, kRule, r.id, r.name, "报警触发快照关联点");
  }
}

void scan_history_group(IndexBuilder& b, const model::HistoryGroup& g) {
  if (g.tags.empty()) return;
  const std::string location = fmt::format("历史归档组（{} · 保留 {} 天）", mode_text(g.mode), g.retention_days);
  // A tag listed twice in the group is filed twice.
  for (const std::string& tag : g.tags) b.add(tag, TagReferenceKind::kHistoryGroup, g.id, g.name, location);
}

void scan_equipment(IndexBuilder& b, const model::EquipmentOeeConfig& e) {
  constexpr auto kOee = TagReferenceKind::kOeeConfig;
  // The call order here is the order of the references when one tag serves several signals.
  b.add_signal(e.run_tag, kOee, e.id, e.device_name, "设备统计 · 运行信号点");
  b.add_signal(e.stop_tag, kOee, e.id, e.device_name, "设备统计 · 停机信号点");
  b.add_signal(e.alarm_tag, kOee, e.id, e.device_name, "设备统计 · 报警信号点");
  b.add_signal(e.output_tag, kOee, e.id, e.device_name, "设备统计 · 产量计数器点");
  b.add_signal(e.reject_tag, kOee, e.id, e.device_name, "设备统计 · 不良数点");
}

}  // namespace

const core::json::RecordOf<TagReference>& json_record(std::type_identity<TagReference>) {
  // Built on the first call and kept until the program ends; C++ guards this initialisation when
  // threads race to it.
  static const auto r = core::json::Record::of<TagReference>(
      "TagReference", {
                          core::json::field<&TagReference::kind>("kind"),
                          core::json::field<&TagReference::target_id>("target_id"),
                          core::json::field<&TagReference::target_name>("target_name"),
                          core::json::field<&TagReference::location>("location"),
                      });
  return r;
}

const core::json::RecordOf<TagImpact>& json_record(std::type_identity<TagImpact>) {
  static const auto r =
      core::json::Record::of<TagImpact>("TagImpact", {
                                                         core::json::field<&TagImpact::tag>("tag"),
                                                         core::json::field<&TagImpact::action>("action"),
                                                         core::json::field<&TagImpact::blocked>("blocked"),
                                                         core::json::field<&TagImpact::reason>("reason"),
                                                         core::json::field<&TagImpact::references>("references"),
                                                     });
  return r;
}

// Writes a key and its value but opens no object, so the caller must already be inside one. An
// empty list gives an empty array.
void TagReference::serialize_references_field(core::json::Sink& sink, std::span<const TagReference> refs) {
  sink.key("references");
  sink.begin_array();
  for (const TagReference& r : refs) core::json::Codec<TagReference>::write(sink, r);
  sink.end_array();
}

ReferenceIndex tag_references(std::span<const model::TagDef> tags, model::ScreenSet screens,
                              std::span<const model::AlarmRule> alarm_rules,
                              std::span<const model::HistoryGroup> history_groups,
                              std::span<const model::EquipmentOeeConfig> oee_equipment) {
  IndexBuilder b(tags.size());
  for (const model::Screen& s : screens) scan_screen(b, s);
  scan_calc_tags(b, tags);
  for (const model::AlarmRule& r : alarm_rules) scan_alarm_rule(b, r);
  for (const model::HistoryGroup& g : history_groups) scan_history_group(b, g);
  for (const model::EquipmentOeeConfig& e : oee_equipment) scan_equipment(b, e);
  return b.take();
}

std::span<const TagReference> references_of(const ReferenceIndex& index, std::string_view name) {
  const auto it = index.find(name);
  if (it == index.end()) return {};
  // The span points into the index, so it is valid only while the index lives and this list is
  // unchanged.
  return it->second;
}

TagImpact delete_check(std::string_view name, std::span<const model::TagDef> tags, model::ScreenSet screens,
                       std::span<const model::AlarmRule> alarm_rules,
                       std::span<const model::HistoryGroup> history_groups,
                       std::span<const model::EquipmentOeeConfig> oee_equipment) {
  // `tags` supplies formulas here and is not searched for `name`: an unknown name without
  // references comes back as not blocked, and a name that no tag carries is blocked while
  // something refers to it.
  const ReferenceIndex index = tag_references(tags, screens, alarm_rules, history_groups, oee_equipment);
  const std::span<const TagReference> refs = references_of(index, name);
  TagImpact out;
  out.tag = std::string(name);
  out.action = "delete";
  out.blocked = !refs.empty();
  out.reason = refs.empty()
                   ? fmt::format("变量「{}」未被任何画面、计算点、报警规则、历史归档或设备统计引用，可安全删除", name)
                   : fmt::format("变量「{}」正在被 {} 处引用，禁止直接删除，请先解除引用", name, refs.size());
  // Copied, since `index` and the span into it end with this call.
  out.references.assign(refs.begin(), refs.end());
  return out;
}

}  // namespace vexa::tags::batch
