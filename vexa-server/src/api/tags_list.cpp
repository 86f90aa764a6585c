#include <algorithm>
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "vexa-collect/src/channel_service.hpp"
#include "vexa-collect/src/channel_mode.hpp"
#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/policy_cache.hpp"
#include "vexa-collect/src/frame_access.hpp"
#include "vexa-collect/src/protocol_catalog.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/tags_api_error.hpp"
#include "vexa-server/src/net/answer_compression.hpp"
#include "vexa-server/src/views/in_parts.hpp"
#include "vexa-server/src/views/tag_json.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-project/src/project_source.hpp"

namespace vexa::server::api {

const core::json::RecordOf<TagChannelEntry>& json_record(std::type_identity<TagChannelEntry>) {
  namespace j = core::json;
  static const auto r =
      j::Record::of<TagChannelEntry>("TagChannelEntry", {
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

}  // namespace vexa::server::api

namespace vexa::server::api {
namespace {

using views::TagView;
namespace json = core::json;

// What the listing derives from one snapshot besides the shared tag index:
// each tag's view written as JSON text except for its live value and collect
// policy, and the listing's groups and counts. Built once per snapshot and
// kept with it; it keeps the index, whose table it points into.
struct TagListStatic {
  std::shared_ptr<const views::TagIndex> index;
  std::span<const model::TagDef> tags;

  // Per tag i, as the view writes it (views::kListingForm): text[head[i],
  // live[i]) is the tag's object up to the value of its member "live",
  // text[live[i], head[i + 1]) what follows that value up to the collect
  // policy (',"references":[…],"used":…'), without the closing brace.
  std::string text;
  std::vector<std::size_t> head;
  std::vector<std::size_t> live;

  std::vector<std::string> groups;  // ascending byte order
  std::uint64_t used = 0, io = 0, internal = 0, calc = 0;
  std::size_t names_size = 0;  // the length of all names

  // The policies of the last collect configuration asked for, with each
  // tag's member "collect_policy" as it continues the tag's object (empty
  // when it has none).
  struct Policies {
    std::shared_ptr<const collect::CollectPolicies> policies;
    std::string text;
    std::vector<std::size_t> from;  // tag i: text[from[i], from[i + 1])
  };
  std::shared_ptr<const Policies> policies_for(const model::CollectConfig& config) const;
  collect::PolicyCache<Policies> policy_cache;

  // The last listing written from this snapshot. Its tags are a function of
  // the policies and the live values, both kept here so that they are the
  // same objects as long as they are the same pointers; the text after the
  // tags (system tags, channels, summary) is compared as it is written. The
  // next listing of the same policies copies the tags whose live entries
  // write the same text from it and writes only the others, into the bytes
  // of the listing before once nobody holds them.
  struct Listing {
    std::mutex mutex;
    // guarded by `mutex`
    std::shared_ptr<const Policies> policies;
    std::shared_ptr<const model::TagValueMap> live;
    // Per table tag, its entry in `live`; none: the "unpolled" one.
    std::vector<const model::TagValueEntry*> entries;
    // Per table tag i, where its member "live" has its value in `bytes`:
    // [at[2i], at[2i + 1]); and where the "tags" array ends.
    std::vector<std::size_t> at;
    std::size_t tags_end = 0;
    std::uint64_t bad_quality = 0;
    std::string rest;
    std::shared_ptr<std::string> bytes;
    std::shared_ptr<const net::KeptJson> body;
    std::shared_ptr<std::string> spare;  // the bytes of the listing before
    // scratch: the entries of the listing being written, and which of them
    // have a quality other than good
    std::vector<const model::TagValueEntry*> next_entries;
    std::vector<std::uint8_t> bad;
  };
  std::unique_ptr<Listing> last = std::make_unique<Listing>();
};

// The listing refuses a project whose tag table, screens or alarm rules
// cannot be read, with the loader's message.
std::optional<std::string> list_refusal(const views::TagIndex& index) {
  if (index.table_error) return index.table_error->message();
  if (index.uses_error) return index.uses_error->message();
  return std::nullopt;
}

// The listing's text of tags [begin, end) of a table, their places from 0,
// with their groups and counts.
struct ListPart {
  std::string text;
  std::vector<std::size_t> head;
  std::vector<std::size_t> live;
  std::set<std::string> groups;
  std::uint64_t used = 0, io = 0, internal = 0, calc = 0;
};

ListPart list_part(std::span<const model::TagDef> tags, const tags::batch::ReferenceIndex& references) {
  ListPart out;
  out.head.reserve(tags.size());
  out.live.reserve(tags.size());
  static const model::TagValueMap no_values;
  std::string part;
  for (const model::TagDef& t : tags) {
    const TagView view = views::table_tag_view(t, no_values, references, std::nullopt);
    part.clear();
    views::LiveMarks marks{&part, {}};
    {
      json::TextWriter w(part, json::Layout::kCompact, core::NumberForm::kApi);
      views::write_tag(w, view, views::kListingForm, &marks);
    }
    // The live value is written with each listing, the policy and the
    // closing brace after the rest.
    out.head.push_back(out.text.size());
    out.text.append(part, 0, marks.at[0]);
    out.live.push_back(out.text.size());
    out.text.append(part, marks.at[1], part.size() - 1 - marks.at[1]);
    out.groups.insert(t.group);
    out.used += view.references.empty() ? 0 : 1;
    out.io += t.kind == model::TagKind::kIo ? 1 : 0;
    out.internal += t.kind == model::TagKind::kInternal ? 1 : 0;
    out.calc += t.kind == model::TagKind::kCalc ? 1 : 0;
  }
  return out;
}

TagListStatic list_static(std::shared_ptr<const views::TagIndex> index) {
  TagListStatic in;
  in.index = std::move(index);
  in.tags = in.index->tags;
  // The tags do not depend on one another: a large table is written in
  // parts side by side, which are then joined in the table's order.
  const std::size_t parts = views::part_count(in.tags.size());
  std::vector<ListPart> written(parts);
  views::in_parts(parts, [&](std::size_t part) {
    const auto [begin, end] = views::part_range(in.tags.size(), parts, part);
    written[part] = list_part(in.tags.subspan(begin, end - begin), in.index->references);
  });
  std::size_t size = 0;
  for (const ListPart& w : written) size += w.text.size();
  in.text.reserve(size);
  in.head.reserve(in.tags.size() + 1);
  in.live.reserve(in.tags.size());
  std::set<std::string> group_set;
  for (ListPart& w : written) {
    const std::size_t base = in.text.size();
    for (const std::size_t at : w.head) in.head.push_back(base + at);
    for (const std::size_t at : w.live) in.live.push_back(base + at);
    in.text += w.text;
    group_set.merge(w.groups);
    in.used += w.used;
    in.io += w.io;
    in.internal += w.internal;
    in.calc += w.calc;
  }
  in.head.push_back(in.text.size());
  in.groups.assign(group_set.begin(), group_set.end());
  for (const model::TagDef& t : in.tags) in.names_size += t.name.size();
  return in;
}

std::shared_ptr<const TagListStatic::Policies> TagListStatic::policies_for(const model::CollectConfig& config) const {
  return policy_cache.get(config, [&] {
    Policies p;
    p.policies = index->policies_for(config);
    // Each tag's member is written in parts side by side, as the tags are.
    const std::size_t parts = views::part_count(tags.size());
    std::vector<Policies> written(parts);
    views::in_parts(parts, [&](std::size_t part) {
      const auto [begin, end] = views::part_range(tags.size(), parts, part);
      Policies& w = written[part];
      w.from.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        w.from.push_back(w.text.size());
        views::append_policy_member(w.text, views::policy_of(*p.policies, tags[i].name), views::kListingForm);
      }
    });
    std::size_t size = 0;
    for (const Policies& w : written) size += w.text.size();
    p.text.reserve(size);
    p.from.reserve(tags.size() + 1);
    for (const Policies& w : written) {
      const std::size_t base = p.text.size();
      for (const std::size_t at : w.from) p.from.push_back(base + at);
      p.text += w.text;
    }
    p.from.push_back(p.text.size());
    return p;
  });
}

// The listing's inputs of one request: the snapshot's derived part and the
// collect configuration in force.
struct ListInputs {
  std::shared_ptr<const project::ProjectSnapshot> snapshot;
  std::shared_ptr<const TagListStatic> fixed;
  model::CollectConfig config;
  std::shared_ptr<const TagListStatic::Policies> policies;
};

std::expected<ListInputs, net::Response> load_inputs(const net::AppState& state) {
  ListInputs in;
  in.snapshot = state.project->snapshot();
  std::shared_ptr<const views::TagIndex> index = views::tag_index(*in.snapshot);
  if (auto refusal = list_refusal(*index))
    return std::unexpected(api::error_reply(core::Error(std::move(*refusal), core::ErrorKind::kInternal)));
  in.fixed = in.snapshot->derived<TagListStatic>(
      [&index](const project::ProjectSnapshot&) { return list_static(std::move(index)); });
  in.config = collect::runtime::collect_config(*state.runtime);
  in.policies = in.fixed->policies_for(in.config);
  return in;
}

std::vector<TagChannelEntry> channel_entries(const collect::Runtime& rt, const ListInputs& in) {
  std::map<std::string, bool, std::less<>> online;
  for (const auto& h : collect::runtime::channel_states(rt, in.config)) {
    online[h.id] = h.online;
  }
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

using SystemTags = std::pair<std::vector<model::TagDef>, model::TagValueMap>;

// Appends the live entry of table tag i of `fixed`: `e`, or the "unpolled"
// one.
void append_live(std::string& out, const TagListStatic& fixed, std::size_t i, const model::TagValueEntry* e) {
  json::TextWriter w(out, json::Layout::kCompact, core::NumberForm::kApi);
  if (e != nullptr) return views::write_live_part(w, *e, views::kListingForm, 0);
  views::write_live_part(w, views::unpolled_entry(fixed.tags[i].name), views::kListingForm, 0);
}

// Appends '{"tags":[…]' of the table tags with the live entries `entries`
// (see Listing), and sets `at` to where each one's is written.
void append_tags(std::string& out, const ListInputs& in, std::span<const model::TagValueEntry* const> entries,
                 std::vector<std::size_t>& at) {
  const TagListStatic& fixed = *in.fixed;
  const TagListStatic::Policies& policies = *in.policies;
  at.clear();
  at.reserve(2 * fixed.tags.size());
  out += R"({"tags":[)";
  for (std::size_t i = 0; i < fixed.tags.size(); ++i) {
    if (i > 0) out += ',';
    out.append(fixed.text, fixed.head[i], fixed.live[i] - fixed.head[i]);
    at.push_back(out.size());
    append_live(out, fixed, i, entries[i]);
    at.push_back(out.size());
    out.append(fixed.text, fixed.live[i], fixed.head[i + 1] - fixed.live[i]);
    out.append(policies.text, policies.from[i], policies.from[i + 1] - policies.from[i]);
    out += '}';
  }
  out += ']';
}

// The check of a spliced "tags" text `out` and its places `at` against
// those written whole from `entries`: a difference is logged, and the whole
// ones take their place, so that the answer and the next splice start from
// what is right.
void keep_whole_if_other(std::string& out, const ListInputs& in, std::span<const model::TagValueEntry* const> entries,
                         std::vector<std::size_t>& at) {
  std::string whole;
  std::vector<std::size_t> whole_at;
  whole.reserve(out.size());
  append_tags(whole, in, entries, whole_at);
  const bool same_text = views::same_as_written_whole(out, whole, "点表列表");
  if (same_text && whole_at == at) return;
  if (same_text) core::log::error("orvanta", "点表列表：拼接后各值的位置与整体写出的不同");
  out.assign(whole);
  at = std::move(whole_at);
}

// What follows the tags: ',"system_tags":…' up to the closing brace.
// `system`: the system tags and their values, as the live values were
// computed with.
std::string rest_text(const collect::Runtime& rt, const ListInputs& in, const SystemTags& system,
                      std::uint64_t bad_quality) {
  const TagListStatic& fixed = *in.fixed;
  views::TagSummary summary;
  summary.total = fixed.tags.size();
  summary.bad_quality = bad_quality;
  const auto& [system_defs, system_values] = system;
  std::vector<TagView> system_tags;
  for (const model::TagDef& t : system_defs) {
    system_tags.push_back(views::system_tag_view(t, system_values, fixed.index->references));
  }
  summary.used = fixed.used;
  summary.unused = summary.total - summary.used;
  summary.io = fixed.io;
  summary.internal = fixed.internal;
  summary.calc = fixed.calc;
  summary.system = system_tags.size();

  std::string rest;
  json::TextWriter w(rest, json::Layout::kCompact, core::NumberForm::kApi);
  w.begin_object();
  views::TagView::serialize(w, "system_tags", system_tags);
  w.key("channels");
  w.begin_array();
  for (const TagChannelEntry& c : channel_entries(rt, in)) json::Codec<TagChannelEntry>::write(w, c);
  w.end_array();
  w.key("default_channel_id");
  w.string(model::default_channel_id(in.config));
  w.key("groups");
  w.begin_array();
  for (const std::string& g : fixed.groups) w.string(g);
  w.end_array();
  summary.serialize_field(w);
  api::serialize_allowed_poll_intervals(w, model::kAllowedPollIntervalsMs);
  w.key("read_only");
  w.boolean(true);
  w.end_object();
  // '{"system_tags":…}' continues the object after "tags".
  rest[0] = ',';
  return rest;
}

// Room for a listing spliced from one of `size` bytes, whose values may
// have grown a little.
std::size_t spliced_capacity(std::size_t size) { return size + size / 32 + 4096; }

// The listing of `live` and `system`: the last one written from the
// snapshot while nothing in it would change, else written anew and kept.
// Requests that come while it is written wait for it and share it.
std::shared_ptr<const net::KeptJson> list_body(const collect::Runtime& rt, const ListInputs& in,
                                               std::shared_ptr<const model::TagValueMap> live,
                                               const SystemTags& system) {
  TagListStatic::Listing& last = *in.fixed->last;
  std::scoped_lock lock(last.mutex);
  if (last.body && last.policies == in.policies && last.live == live) {
    std::string rest = rest_text(rt, in, system, last.bad_quality);
    if (rest == last.rest) return last.body;
  }
  const TagListStatic& fixed = *in.fixed;
  std::vector<const model::TagValueEntry*>& entries = last.next_entries;
  entries.resize(fixed.tags.size());
  std::vector<std::uint8_t>& bad = last.bad;
  bad.resize(fixed.tags.size());
  const auto look_up = [&](std::size_t i) {
    const auto it = live->find(fixed.tags[i].name);
    entries[i] = it == live->end() ? nullptr : &it->second;
    bad[i] = entries[i] != nullptr && entries[i]->quality == model::Quality::kGood ? 0 : 1;
  };
  // Copies of the bytes are made under the lock only: held by nobody else
  // now, they are nobody's once taken. The fence orders the last reader's
  // reads (before its release of the count) before these writes.
  std::shared_ptr<std::string> bytes;
  if (last.spare && last.spare.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    bytes = std::exchange(last.spare, nullptr);
    bytes->clear();
  } else {
    bytes = std::make_shared<std::string>();
  }
  std::string& out = *bytes;
  const bool from_last = last.bytes && last.policies == in.policies && last.at.size() == 2 * fixed.tags.size() &&
                         last.entries.size() == fixed.tags.size();
  // Until this listing is kept, the one before is no base for another:
  // a failure half-way would leave its places moved.
  last.policies = nullptr;
  bool spliced = false;
  if (from_last) {
    out.reserve(spliced_capacity(last.bytes->size()));
    // The look-ups and comparisons wait on memory mostly: a large table is
    // taken in parts side by side.
    const auto changed = [&](std::size_t i) {
      look_up(i);
      const model::TagValueEntry* was = last.entries[i];
      const model::TagValueEntry* now = entries[i];
      return was == nullptr || now == nullptr ? was != now : !views::same_live_text(*was, *now);
    };
    const auto write = [&](std::string& to, std::size_t i) { append_live(to, fixed, i, entries[i]); };
    spliced = views::splice_live_texts(*last.bytes, last.tags_end, last.at, out, views::part_count(fixed.tags.size()),
                                       changed, write)
                  .has_value();
    if (spliced && views::splice_check_on()) keep_whole_if_other(out, in, entries, last.at);
  }
  if (!spliced) {
    for (std::size_t i = 0; i < fixed.tags.size(); ++i) look_up(i);
    out.reserve(fixed.text.size() + in.policies->text.size() + fixed.tags.size() * 96 + fixed.names_size + 4096);
    append_tags(out, in, entries, last.at);
  }
  last.tags_end = out.size();
  std::uint64_t bad_quality = 0;
  for (const std::uint8_t b : bad) bad_quality += b;
  std::string rest = rest_text(rt, in, system, bad_quality);
  out += rest;
  last.policies = in.policies;
  last.live = std::move(live);
  last.entries.swap(entries);
  last.bad_quality = bad_quality;
  last.rest = std::move(rest);
  // The listing before goes once the answers that send it are done; its
  // bytes are written again for the listing after this one.
  last.body = std::make_shared<const net::KeptJson>(std::shared_ptr<const std::string>(bytes));
  last.spare = std::exchange(last.bytes, std::move(bytes));
  return last.body;
}

// Room for the listing after the last one written, with its pages in
// memory already, unless some waits.
void keep_spare_bytes(const ListInputs& in) {
  TagListStatic::Listing& last = *in.fixed->last;
  std::scoped_lock lock(last.mutex);
  if (last.spare || !last.bytes) return;
  auto spare = std::make_shared<std::string>();
  spare->resize(spliced_capacity(last.bytes->size()));
  spare->clear();
  last.spare = std::move(spare);
}

// `use` of the listing of the current project with the current values,
// kept with the snapshot, on the blocking pool; the refusal when the
// project cannot be listed.
template <typename Use>
asio::awaitable<std::expected<net::Response, net::Response>> with_current_listing(const net::AppState& state, Use use) {
  auto load = [&state] { return load_inputs(state); };
  auto inputs = co_await state.blocking.run(load);
  if (!inputs) co_return std::unexpected(std::move(inputs.error()));
  co_await collect::runtime::collect_missing_frames(state.runtime, *inputs->snapshot);
  // The live values are read and the answer written on the blocking pool.
  auto write = [&state, &inputs, &use] {
    const auto system = collect::runtime::system_tag_values(*state.runtime);
    auto live = collect::runtime::current_table_values(*state.runtime, *inputs->snapshot, system.second);
    return use(*list_body(*state.runtime, *inputs, std::move(live), system));
  };
  co_return co_await state.blocking.run(write);
}

}  // namespace

asio::awaitable<net::Response> list_tags(net::AppState state, bool client_accepts_gzip) {
  collect::runtime::mark_tag_list_interest(*state.runtime);
  auto answer = [client_accepts_gzip](const net::KeptJson& listing) { return listing.answer(client_accepts_gzip); };
  auto res = co_await with_current_listing(state, answer);
  co_return std::move(res ? *res : res.error());
}

asio::awaitable<void> warm_tag_list(net::AppState state) {
  // The listing of the values of the first pass, which the next listing
  // copies all but its changed values from, and a map of the values for the
  // next one to fill again. A failure here shows in the first request's
  // answer, which meets it again.
  try {
    auto load = [&state] { return load_inputs(state); };
    auto inputs = co_await state.blocking.run(load);
    if (!inputs) co_return;
    co_await collect::runtime::collect_missing_frames(state.runtime, *inputs->snapshot);
    auto write = [&state, &inputs] {
      const auto system = collect::runtime::system_tag_values(*state.runtime);
      auto live = collect::runtime::current_table_values(*state.runtime, *inputs->snapshot, system.second);
      (void)list_body(*state.runtime, *inputs, std::move(live), system);
      keep_spare_bytes(*inputs);
      collect::runtime::prepare_table_values(*state.runtime, *inputs->snapshot, system.second);
    };
    co_await state.blocking.run(write);
  } catch (const std::exception&) {
  }
}

}  // namespace vexa::server::api
