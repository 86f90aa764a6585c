#include "vexa-model/src/enum_words.hpp"
#include "vexa-server/src/mcp/builtin_tools.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-collect/src/channel_mode.hpp"
#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/policy_cache.hpp"
#include "vexa-collect/src/frame_access.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/mcp/arguments.hpp"
#include "vexa-server/src/views/tag_view.hpp"

namespace vexa::server::mcp_api {

namespace j = core::json;

namespace {

struct TagsListArgs {
  std::string keyword;
  std::string kind;
  std::optional<bool> include_system;
  std::optional<bool> used;
  std::optional<std::uint64_t> limit;
};

const j::RecordOf<TagsListArgs>& json_record(std::type_identity<TagsListArgs>) {
  static const auto r = j::Record::of<TagsListArgs>(
      "TagsListArgs", {
                          j::field<&TagsListArgs::keyword, TextArg>("keyword"),
                          j::field<&TagsListArgs::kind, TextArg>("kind"),
                          j::field<&TagsListArgs::include_system, FlagArg>("include_system"),
                          j::field<&TagsListArgs::used, FlagArg>("used"),
                          j::field<&TagsListArgs::limit, CountArg<1, 500>>("limit"),
                      });
  return r;
}

constexpr std::uint64_t kDefaultLimit = 120;

// The lower-cased texts that the keyword searches, per tag of the index:
// name, desc, group. Made once per snapshot; keeps the index it was made of.
struct TagSearch {
  std::shared_ptr<const views::TagIndex> index;
  std::vector<std::string> lowered;
};

TagSearch search_of(std::shared_ptr<const views::TagIndex> index) {
  TagSearch in;
  in.index = std::move(index);
  in.lowered.reserve(in.index->tags.size() * 3);
  for (const model::TagDef& t : in.index->tags) {
    in.lowered.push_back(core::unicode_lower(t.name));
    in.lowered.push_back(core::unicode_lower(t.desc));
    in.lowered.push_back(core::unicode_lower(t.group));
  }
  return in;
}

j::Value number_or_null(const std::optional<double>& v) { return v && std::isfinite(*v) ? j::Value(*v) : j::Value(); }

// One listed tag from the view that the tag page shows of it.
j::Value tag_item(const views::TagView& v) {
  const model::TagDef& t = v.tag;
  j::Object o;
  o.insert_or_assign("access", j::to_value(t.access));
  o.insert_or_assign("address", t.address);
  o.insert_or_assign("channel_id", t.channel_id);
  o.insert_or_assign("collect_mode", j::to_value(t.collect_mode));
  o.insert_or_assign("collect_policy", v.collect_policy ? j::to_value(*v.collect_policy) : j::Value());
  o.insert_or_assign("data_type", j::to_value(t.data_type));
  o.insert_or_assign("desc", t.desc);
  o.insert_or_assign("expression", t.expression);
  o.insert_or_assign("group", t.group);
  o.insert_or_assign("hi", number_or_null(t.hi));
  o.insert_or_assign("kind", j::to_value(t.kind));
  o.insert_or_assign("live_value", v.live.value ? j::to_value(*v.live.value) : j::Value());
  o.insert_or_assign("lo", number_or_null(t.lo));
  o.insert_or_assign("name", t.name);
  o.insert_or_assign("poll_interval_ms", t.poll_interval_ms);
  o.insert_or_assign("quality", j::to_value(v.live.quality));
  o.insert_or_assign("reference_count", std::uint64_t{v.references.size()});
  o.insert_or_assign("references", j::to_value(v.references));
  o.insert_or_assign("unit", t.unit);
  o.insert_or_assign("updated_at", v.live.updated_at);
  o.insert_or_assign("used", !v.references.empty());
  return o;
}

struct Filter {
  const TagsListArgs& args;
  std::string keyword;  // lower-cased

  bool keeps(const model::TagDef& t, std::span<const std::string> lowered, std::size_t refs) const {
    if (!args.kind.empty() && model::kTagKindWords[static_cast<std::size_t>(t.kind)] != args.kind) return false;
    if (!keyword.empty()) {
      bool found = false;
      for (const std::string& text : lowered) found = found || text.find(keyword) != std::string::npos;
      if (!found) return false;
    }
    return !args.used || (refs != 0) == *args.used;
  }
};

j::Value list_answer(collect::Runtime& rt, const TagSearch& search, const TagsListArgs& args,
                     const model::TagValueMap& live) {
  const views::TagIndex& index = *search.index;
  const bool with_system = args.include_system.value_or(false) || args.kind == "system";
  const std::uint64_t limit = args.limit.value_or(kDefaultLimit);
  const Filter filter{args, core::unicode_lower(args.keyword)};
  const auto policies_of_config = index.policies_for(collect::runtime::collect_config(rt));
  const collect::CollectPolicies& policies = *policies_of_config;
  j::Array items;
  std::uint64_t matched = 0;
  for (std::size_t i = 0; i < index.tags.size(); ++i) {
    const model::TagDef& t = index.tags[i];
    const std::size_t refs = tags::batch::references_of(index.references, t.name).size();
    if (!filter.keeps(t, std::span<const std::string>(search.lowered).subspan(i * 3, 3), refs)) continue;
    if (++matched > limit) continue;
    items.push_back(tag_item(views::table_tag_view(t, live, index.references, views::policy_of(policies, t.name))));
  }
  if (with_system) {
    const auto [defs, values] = collect::runtime::system_tag_values(rt);
    for (const model::TagDef& t : defs) {
      const std::string lowered[] = {core::unicode_lower(t.name), core::unicode_lower(t.desc),
                                     core::unicode_lower(t.group)};
      const std::size_t refs = tags::batch::references_of(index.references, t.name).size();
      if (!filter.keeps(t, lowered, refs)) continue;
      if (++matched > limit) continue;
      const model::TagValueMap& source = live.contains(t.name) ? live : values;
      items.push_back(tag_item(views::system_tag_view(t, source, index.references)));
    }
  }
  j::Object o;
  o.insert_or_assign("matched_count", matched);
  o.insert_or_assign("read_only_device", true);
  o.insert_or_assign("tags", std::move(items));
  o.insert_or_assign("total_in_project", std::uint64_t{index.tags.size()});
  return o;
}

}  // namespace

asio::awaitable<core::Result<j::Value>> tags_list_tool(AppState state, j::Value arguments) {
  const TagsListArgs args = read_arguments<TagsListArgs>(arguments);
  const ProjectStore& store = *state.project;
  // The index points into the snapshot's tag table: both are kept.
  std::shared_ptr<const project::ProjectSnapshot> snap;
  auto load = [&store, &snap] {
    snap = store.snapshot();
    std::shared_ptr<const views::TagIndex> index = views::tag_index(*snap);
    return snap->derived<TagSearch>([&index](const project::ProjectSnapshot&) { return search_of(std::move(index)); });
  };
  const std::shared_ptr<const TagSearch> search = co_await state.blocking.run(load);
  const views::TagIndex& index = *search->index;
  if (index.table_error) co_return core::fail(core::Error(fmt::format("读取点表失败：{}", index.table_error->full())));
  std::vector<model::TagDef> tags(index.tags.begin(), index.tags.end());
  const model::TagValueMap live = co_await collect::runtime::current_tag_values(state.runtime, std::move(tags));
  collect::Runtime& rt = *state.runtime;
  auto answer = [&rt, &search, &args, &live]() -> core::Result<j::Value> {
    return list_answer(rt, *search, args, live);
  };
  co_return co_await state.blocking.run(answer);
}

}  // namespace vexa::server::mcp_api
