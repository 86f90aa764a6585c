#include "vexa-server/src/api/tags_api.hpp"

#include <utility>

#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/api/tags_batch_api.hpp"
#include "vexa-server/src/api/tags_table_api.hpp"

namespace vexa::server::api {
namespace {

namespace json = core::json;

void write_live(json::Sink& sink, const model::TagValueEntry& e) {
  sink.key("live");
  sink.begin_object();
  sink.key("name");
  sink.string(e.name);
  model::write_point_value_field(sink, "value", e.value);
  model::write_quality_field(sink, e.quality);
  sink.key("updated_at");
  sink.string(e.updated_at);
  sink.key("source");
  sink.string(e.source);
  sink.end_object();
}

void write_view(json::Sink& sink, const TagView& v) {
  sink.begin_object();
  json::detail::write_members(sink, json_record(std::type_identity<model::TagDef>{}), &v.tag);
  write_live(sink, v.live);
  tags::batch::TagReference::serialize_references_field(sink, v.references);
  sink.key("used");
  sink.boolean(!v.references.empty());
  if (v.collect_policy) {
    sink.key("collect_policy");
    json::Codec<CollectPolicy>::write(sink, *v.collect_policy);
  }
  sink.end_object();
}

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

}  // namespace

const json::RecordOf<CollectPolicy>& json_record(std::type_identity<CollectPolicy>) {
  static const auto r = json::Record::of<CollectPolicy>("CollectPolicy", {
      json::field<&CollectPolicy::mode>("mode"),
      json::field<&CollectPolicy::effective>("effective"),
      json::field<&CollectPolicy::reason>("reason"),
  });
  return r;
}

void TagView::serialize(json::Sink& sink, std::string_view key, std::span<const TagView> views) {
  sink.key(key);
  sink.begin_array();
  for (const TagView& v : views) write_view(sink, v);
  sink.end_array();
}

TagView table_tag_view(const model::TagDef& tag, const model::TagValueMap& live,
                       const tags::batch::ReferenceIndex& index, std::optional<CollectPolicy> policy) {
  TagView v = view_of(tag, live, index, {tag.name, std::nullopt, model::Quality::kNotInited, "", "unpolled"});
  v.collect_policy = std::move(policy);
  return v;
}

TagView system_tag_view(const model::TagDef& tag, const model::TagValueMap& live,
                        const tags::batch::ReferenceIndex& index) {
  TagView v = view_of(tag, live, index, {tag.name, std::nullopt, model::Quality::kGood, "", "system"});
  v.collect_policy = CollectPolicy{model::CollectMode::kAuto, "system", "系统内置只读运行变量"};
  return v;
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
  static const auto r = json::Record::of<TagSummary>("TagSummary", {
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

void TagListView::serialize_allowed_poll_intervals(json::Sink& sink, std::span<const std::uint64_t> intervals) {
  sink.key("allowed_poll_intervals_ms");
  sink.begin_array();
  for (std::uint64_t i : intervals) sink.unsigned_integer(i);
  sink.end_array();
}

std::string TagWriteResult::serialize() const { return json::to_compact(*this, core::NumberForm::kApi); }

const json::RecordOf<TagWriteResult>& json_record(std::type_identity<TagWriteResult>) {
  static const auto r = json::Record::of<TagWriteResult>("TagWriteResult", {
      json::field<&TagWriteResult::tag>("tag"),
      json::field<&TagWriteResult::touched_screens>("touched_screens"),
      json::field<&TagWriteResult::touched_alarms>("touched_alarms"),
  });
  return r;
}

}  // namespace vexa::server::api

namespace vexa::server::tags_api {

Router routes(const AppState& state) {
  Router table;
  table
      .get("/tags", with_state(state, [](AppState s, Request) { return list_tags(std::move(s)); }))
      .post("/tags", with_state(state, create_tag))
      .post("/tags/sync-screens", with_state(state, [](AppState s, Request) { return sync_screen_tags(std::move(s)); }),
            api::kNoBody)
      .post("/tags/batch-create", with_state(state, api::batch_create))
      .post("/tags/batch-rename/preview", with_state(state, api::batch_rename_preview))
      .post("/tags/batch-rename", with_state(state, api::batch_rename))
      .get("/tags/export", with_state(state, api::export_tags))
      .post("/tags/import", with_state(state, api::import_tags))
      .put("/tags/{name}", with_state(state, update_tag))
      .del("/tags/{name}", with_state(state, delete_tag))
      .get("/tags/{name}/impact", with_state(state, tag_impact))
      .post("/tags/{name}/read", with_state(state, read_tag_now), api::kNoBody);
  return table;
}

}  // namespace vexa::server::tags_api
