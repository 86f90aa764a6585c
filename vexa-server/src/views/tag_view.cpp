#include "vexa-server/src/views/tag_view.hpp"

#include <utility>

#include "vexa-model/src/enum_words.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-server/src/views/tag_json.hpp"

namespace vexa::server::views {
namespace {

namespace json = core::json;

TagView view_of(const model::TagDef& tag, const model::TagValueMap& live, const tags::batch::ReferenceIndex& index,
                model::TagValueEntry fallback) {
  TagView v;
  v.tag = tag;
  const auto it = live.find(tag.name);
  v.live = it != live.end() ? it->second : std::move(fallback);
  const auto refs = tags::batch::references_of(index, tag.name);
  v.references.assign(refs.begin(), refs.end());
  return v;
}

TagIndex index_of(const project::ProjectSnapshot& snap) {
  TagIndex in;
  const auto& table = snap.tags();
  if (!table) {
    in.table_error = table.error();
    return in;
  }
  in.tags = *table;
  static const std::vector<std::shared_ptr<const model::Screen>> no_screens;
  static const std::vector<model::AlarmRule> no_rules;
  static const std::vector<model::HistoryGroup> no_groups;
  static const model::OeeProjectConfig default_oee;
  const auto& rules = snap.alarm_rules();
  if (!snap.screens) {
    in.uses_error = snap.screens.error();
  } else if (!rules) {
    in.uses_error = rules.error();
  }
  const auto& groups = snap.history_groups() ? *snap.history_groups() : no_groups;
  const auto& oee = snap.oee() ? *snap.oee() : default_oee;
  in.policy = collect::policy_inputs(in.tags, snap.screens ? *snap.screens : no_screens, rules ? *rules : no_rules,
                                     groups, oee);
  in.references =
      tags::batch::tag_references(in.tags, in.policy.screens, rules ? *rules : no_rules, groups, oee.equipments);
  return in;
}

}  // namespace

const json::RecordOf<CollectPolicy>& json_record(std::type_identity<CollectPolicy>) {
  static const auto r =
      json::Record::of<CollectPolicy>("CollectPolicy", {
                                                           json::field<&CollectPolicy::mode>("mode"),
                                                           json::field<&CollectPolicy::effective>("effective"),
                                                           json::field<&CollectPolicy::reason>("reason"),
                                                       });
  return r;
}

void TagView::serialize(json::Sink& sink, std::string_view key, std::span<const TagView> views) {
  sink.key(key);
  sink.begin_array();
  for (const TagView& v : views) write_tag(sink, v, kListingForm);
  sink.end_array();
}

TagView table_tag_view(const model::TagDef& tag, const model::TagValueMap& live,
                       const tags::batch::ReferenceIndex& index, std::optional<CollectPolicy> policy) {
  TagView v = view_of(tag, live, index, unpolled_entry(tag.name));
  v.collect_policy = std::move(policy);
  return v;
}

TagView system_tag_view(const model::TagDef& tag, const model::TagValueMap& live,
                        const tags::batch::ReferenceIndex& index) {
  TagView v = view_of(tag, live, index, {tag.name, std::nullopt, model::Quality::kGood, "", "system"});
  v.collect_policy = CollectPolicy{model::CollectMode::kAuto, model::EffectivePolicy::kSystem, "系统内置只读运行变量"};
  return v;
}

std::optional<CollectPolicy> policy_of(const collect::CollectPolicies& policies, std::string_view name) {
  const auto it = policies.policies.find(name);
  if (it == policies.policies.end()) return std::nullopt;
  return CollectPolicy{it->second.mode, it->second.effective, it->second.reason};
}

TagSummary TagSummary::of(std::span<const TagView> table, std::size_t system_tags) {
  TagSummary s;
  s.total = table.size();
  s.system = system_tags;
  for (const TagView& v : table) {
    s.used += v.references.empty() ? 0 : 1;
    s.io += v.tag.kind == model::TagKind::kIo ? 1 : 0;
    s.internal += v.tag.kind == model::TagKind::kInternal ? 1 : 0;
    s.calc += v.tag.kind == model::TagKind::kCalc ? 1 : 0;
    s.bad_quality += v.live.quality != model::Quality::kGood ? 1 : 0;
  }
  s.unused = s.total - s.used;
  return s;
}

void TagSummary::serialize_field(json::Sink& sink) const {
  sink.key("summary");
  json::Codec<TagSummary>::write(sink, *this);
}

const json::RecordOf<TagSummary>& json_record(std::type_identity<TagSummary>) {
  static const auto r =
      json::Record::of<TagSummary>("TagSummary", {
                                                     json::field<&TagSummary::total>("total"),
                                                     json::field<&TagSummary::used>("used"),
                                                     json::field<&TagSummary::unused>("unused"),
                                                     json::field<&TagSummary::io>("io"),
                                                     json::field<&TagSummary::internal>("internal"),
                                                     json::field<&TagSummary::calc>("calc"),
                                                     json::field<&TagSummary::system>("system"),
                                                     json::field<&TagSummary::bad_quality>("bad_quality"),
                                                 });
  return r;
}

std::shared_ptr<const collect::CollectPolicies> TagIndex::policies_for(const model::CollectConfig& config) const {
  return policy_cache_.get(config, [&] { return policy.resolve(config); });
}

std::shared_ptr<const TagIndex> tag_index(const project::ProjectSnapshot& snap) {
  return snap.derived<TagIndex>(index_of);
}

}  // namespace vexa::server::views
