#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/channel_mode.hpp"
#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/frame_access.hpp"
#include "vexa-collect/src/protocol_catalog.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/tags_api_error.hpp"
#include "vexa-server/src/api/tags_project.hpp"
#include "vexa-project/src/project_config.hpp"

namespace vexa::server::api {

const core::json::RecordOf<TagChannelEntry>& json_record(std::type_identity<TagChannelEntry>) {
  namespace j = core::json;
  static const auto r = j::Record::of<TagChannelEntry>("TagChannelEntry", {
      j::field<&TagChannelEntry::id>("id"),
      j::field<&TagChannelEntry::name>("name"),
      j::field<&TagChannelEntry::kind>("kind"),
      j::field<&TagChannelEntry::protocol>("protocol"),
      j::field<&TagChannelEntry::enabled>("enabled"),
      j::field<&TagChannelEntry::online>("online"),
      j::field<&TagChannelEntry::address_hint>("address_hint"),
  });
  return r;
}

std::string TagListView::serialize() const {
  std::string out;
  core::json::TextWriter w(out, core::json::Layout::kCompact, core::NumberForm::kApi);
  w.begin_object();
  TagView::serialize(w, "tags", tags);
  TagView::serialize(w, "system_tags", system_tags);
  w.key("channels");
  w.begin_array();
  for (const TagChannelEntry& c : channels) core::json::Codec<TagChannelEntry>::write(w, c);
  w.end_array();
  w.key("default_channel_id");
  w.string(default_channel_id);
  w.key("groups");
  w.begin_array();
  for (const std::string& g : groups) w.string(g);
  w.end_array();
  summary.serialize_field(w);
  serialize_allowed_poll_intervals(w, model::kAllowedPollIntervalsMs);
  w.key("read_only");
  w.boolean(true);
  w.end_object();
  return out;
}

}  // namespace vexa::server::api

namespace vexa::server::tags_api {
namespace {

using api::TagChannelEntry;
using api::TagListView;
using api::TagView;

// The project as the listing reads it, before the live values.
struct ListInputs {
  std::vector<model::TagDef> tags;
  model::CollectConfig config;
  collect::CollectPolicies policies;
  tags::batch::ReferenceIndex references;
};

std::expected<ListInputs, Response> load_inputs(const AppState& state) {
  const ProjectStore& store = *state.project;
  ListInputs in;
  auto table = project::load_tags(store);
  if (!table) return std::unexpected(api::error_response(500, table.error().message()));
  in.tags = std::move(*table);
  auto uses = load_tag_uses(store);
  if (!uses) return std::unexpected(api::error_response(500, uses.error().message()));
  in.config = collect::runtime::collect_config(*state.runtime);
  namespace rt = collect::runtime;
  in.policies = collect::resolve_collect_policies(
      in.tags, uses->screens, rt::alarm_refs(std::span<const model::AlarmRule>(uses->alarm_rules)),
      rt::history_refs(std::span<const model::HistoryGroup>(uses->history_groups)), rt::oee_refs(uses->oee),
      in.config);
  in.references = tags::batch::tag_references(in.tags, uses->screens, uses->alarm_rules, uses->history_groups,
                                              uses->oee.equipments);
  return in;
}

std::optional<api::CollectPolicy> policy_of(const collect::CollectPolicies& policies, const std::string& name) {
  const auto it = policies.policies.find(name);
  if (it == policies.policies.end()) return std::nullopt;
  return api::CollectPolicy{it->second.mode, it->second.effective, it->second.reason};
}

std::vector<TagChannelEntry> channel_entries(const collect::Runtime& rt, const ListInputs& in) {
  std::map<std::string, bool, std::less<>> online;
  for (const auto& h : collect::runtime::channel_healths(rt, in.config, in.policies)) online[h.id] = h.online;
  std::vector<TagChannelEntry> out;
  for (const model::ChannelConfig& c : model::effective_channels(in.config)) {
    TagChannelEntry e{c.id, c.name, c.kind, c.protocol, c.enabled, false, ""};
    if (const auto it = online.find(c.id); it != online.end()) e.online = it->second;
    const auto meta = collect::protocol_meta_for(c, collect::plugins_of(rt));
    if (meta && meta->address_rule) e.address_hint = meta->address_rule->hint;
    out.push_back(std::move(e));
  }
  return out;
}

std::string list_body(const collect::Runtime& rt, const ListInputs& in, const model::TagValueMap& live) {
  TagListView view;
  std::set<std::string> groups;
  view.tags.reserve(in.tags.size());
  for (const model::TagDef& t : in.tags) {
    view.tags.push_back(api::table_tag_view(t, live, in.references, policy_of(in.policies, t.name)));
    groups.insert(t.group);
  }
  const auto [system_defs, system_values] = collect::runtime::system_tag_values(rt);
  for (const model::TagDef& t : system_defs) {
    view.system_tags.push_back(api::system_tag_view(t, system_values, in.references));
  }
  view.channels = channel_entries(rt, in);
  view.default_channel_id = model::default_channel_id(in.config);
  view.groups.assign(groups.begin(), groups.end());
  view.summary = api::TagSummary::of(view.tags, view.system_tags.size());
  return view.serialize();
}

}  // namespace

asio::awaitable<Response> list_tags(AppState state) {
  collect::runtime::mark_tag_list_interest(*state.runtime);
  auto load = [&state] { return load_inputs(state); };
  auto inputs = co_await state.blocking.run(load);
  if (!inputs) co_return std::move(inputs.error());
  std::vector<model::TagDef> tags = inputs->tags;
  const model::TagValueMap live = co_await collect::runtime::current_tag_values(state.runtime, std::move(tags));
  auto write = [&state, &inputs, &live] { return list_body(*state.runtime, *inputs, live); };
  std::string body = co_await state.blocking.run(write);
  co_return Response::json_text(200, std::move(body));
}

}  // namespace vexa::server::tags_api
