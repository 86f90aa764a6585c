/*
 * Answers a request for tag values by reading the channels now instead of waiting for the next
 * cycle. Names are cleaned, then sorted into unknown, computed and io. The io names are grouped by
 * channel and read one channel after another, and the answer keeps the order of the request. Good
 * samples from channels other than the simulation go into the live cache, and alarms are evaluated
 * once afterwards if there were any. One ReadContext, built before the first read, gives all steps
 * the same channels and tags.
 */
#include "vexa-collect/src/on_demand.hpp"

#include <chrono>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "vexa-collect/src/alarm_step.hpp"
#include "vexa-collect/src/channel_read.hpp"
#include "vexa-collect/src/collect_cycle.hpp"
#include "vexa-collect/src/collect_state.hpp"
#include "vexa-collect/src/reload.hpp"
#include "vexa-collect/src/system_tags.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-model/src/enum_words.hpp"

namespace vexa::collect {

using model::source_text;
using VS = model::ValueSource;

const core::json::RecordOf<TagReadResult>& json_record(std::type_identity<TagReadResult>) {
  namespace j = core::json;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. is_tag is not listed, so it does not appear in the JSON.
  static const auto r =
      j::Record::of<TagReadResult>("TagReadResult", {
                                                        j::field<&TagReadResult::tag>("tag"),
                                                        j::field<&TagReadResult::channel_id>("channel_id"),
                                                        j::field<&TagReadResult::raw_value>("raw_value"),
                                                        j::field<&TagReadResult::value>("value"),
                                                        j::field<&TagReadResult::quality>("quality"),
                                                        j::field<&TagReadResult::updated_at>("updated_at"),
                                                        j::field<&TagReadResult::latency_ms>("latency_ms"),
                                                        j::field<&TagReadResult::error>("error"),
                                                    });
  return r;
}

namespace runtime {
namespace {

using TagTable = std::unordered_map<std::string, const model::TagDef*>;

// What one call works with; built once before the first read.
struct ReadContext {
  std::vector<model::ChannelConfig> channels;
  std::string default_channel;
  std::vector<model::TagDef> tags;
  std::vector<model::TagDef> system;  // the runtime's System_* tags
  // Points into tags and system, so neither vector may change once this is filled. Moving the
  // context keeps the pointers valid, but a copy would still point into the original.
  TagTable by_name;
  std::string started;  // "%H:%M:%S" of the start of the call
};

ReadContext prepare(const Runtime& rt, const project::ProjectSnapshot& project) {
  ReadContext ctx;
  const model::CollectConfig config = collect_config(rt);
  ctx.channels = model::effective_channels(config);
  ctx.default_channel = model::default_channel_id(config);
  // Without a tag table tags stays empty, and only the system tags are known names.
  if (const auto& tags = project.tags()) ctx.tags = *tags;
  for (const model::TagDef& t : ctx.tags) ctx.by_name.try_emplace(t.name, &t);
  // The runtime's system tags are answered like the table's computed tags.
  ctx.system = system_tag_values(rt).first;
  // try_emplace keeps an existing entry, so a table tag hides a system tag of the same name, just
  // as the first of two equal names in the table wins.
  for (const model::TagDef& t : ctx.system) ctx.by_name.try_emplace(t.name, &t);
  ctx.started = core::format_local(rt.clock.system(), "%H:%M:%S");
  return ctx;
}

// Null when no channel has this id. The pointer is valid only as long as ctx.
const model::ChannelConfig* channel_of(const ReadContext& ctx, std::string_view id) {
  for (const model::ChannelConfig& c : ctx.channels) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const model::TagDef* def_of(const ReadContext& ctx, const std::string& name) {
  const auto it = ctx.by_name.find(name);
  return it == ctx.by_name.end() ? nullptr : it->second;
}

// The channel that serves an io tag.
std::string serving_channel(const ReadContext& ctx, const model::TagDef& def) {
  // With channels "a" and "b" and default "a", a tag set to " b " is served by "b", while a blank
  // id or an unknown "c" falls back to "a". Whether the default exists is checked only in
  // read_one_channel.
  const std::string own(core::trim_unicode(def.channel_id));
  if (!own.empty() && channel_of(ctx, own) != nullptr) return own;
  return ctx.default_channel;
}

// A computed tag has no channel sample behind it, so raw_value and value are the same. A name
// missing from values stays kNotInited with the start time of the call.
TagReadResult computed_result(const std::string& name, const model::TagValueMap& values, const std::string& started) {
  TagReadResult r{.tag = name, .quality = model::Quality::kNotInited, .updated_at = started};
  const auto it = values.find(name);
  if (it == values.end()) return r;
  r.raw_value = it->second.value;
  r.value = it->second.value;
  r.quality = it->second.quality;
  r.updated_at = it->second.updated_at;
  return r;
}

// Leaves raw_value and value unset, so a failed read cannot be taken for an old or zero value.
TagReadResult failed_result(const std::string& name, const std::string& channel_id, model::Quality quality,
                            const std::string& started, std::uint64_t latency, std::optional<std::string> error) {
  return TagReadResult{.tag = name,
                       .channel_id = channel_id,
                       .quality = quality,
                       .updated_at = started,
                       .latency_ms = latency,
                       .error = std::move(error)};
}

// A name that is no tag: a channel would answer it with an invented value and
// the live cache would keep it, so it is never read.
TagReadResult no_tag_result(const std::string& name, const std::string& started) {
  return TagReadResult{.tag = name,
                       .quality = model::Quality::kNotExist,
                       .updated_at = started,
                       .error = fmt::format("找不到变量：{}", name),
                       .is_tag = false};
}

// The result of one name from a successful channel answer; a good sample is
// also kept in `good` for the live cache.
TagReadResult sample_result(const ReadContext& ctx, const std::string& name, const std::string& channel_id,
                            const LiveSampleMap& answer, std::uint64_t latency, LiveSampleMap& good) {
  const auto it = answer.find(name);
  // The channel answered but left this name out, so only this name fails and the result carries no
  // error text.
  if (it == answer.end()) return failed_result(name, channel_id, model::Quality::kNotExist, ctx.started, latency, {});
  const LiveSample& s = it->second;
  TagReadResult r{
      .tag = name, .channel_id = channel_id, .quality = s.quality, .updated_at = s.updated_at, .latency_ms = latency};
  // A sample that is not good passes on its quality, time and the driver's words, but not its
  // value, and it stays out of the live cache.
  if (s.quality != model::Quality::kGood) {
    if (!s.error.empty()) r.error = s.error;
    return r;
  }
  r.raw_value = s.value;
  r.value = tag_value_from_sample(def_of(ctx, name), name, s.value, s.quality, s.updated_at, "").value;
  // The cache gets the sample as delivered, not the converted value that went into the result.
  good.insert_or_assign(name, s);
  return r;
}

std::uint64_t elapsed_ms(const Runtime& rt, SteadyTime since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rt.clock.steady() - since).count();
  // Part milliseconds are cut off, so 1.9 ms counts as 1. A negative difference becomes 0, because
  // the unsigned cast would turn it into a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Reads the names of one channel and puts their results into `results`;
// whether it stored good samples.
asio::awaitable<bool> read_one_channel(std::shared_ptr<Runtime> rt, const ReadContext& ctx, std::string channel_id,
                                       std::vector<std::string> names, std::map<std::string, TagReadResult>& results) {
  const model::ChannelConfig* channel = channel_of(ctx, channel_id);
  // Reached when the default channel's id is not among the channels; serving_channel has already
  // checked any other id.
  if (channel == nullptr) {
    const std::string message = fmt::format("通道「{}」不存在", channel_id);
    for (const std::string& n : names) {
      results.insert_or_assign(n, failed_result(n, channel_id, model::Quality::kNotExist, ctx.started, 0, message));
    }
    co_return false;
  }
  const SteadyTime started = rt->clock.steady();
  auto answer = co_await read_channel(rt, *channel, names, ctx.tags, true);
  // Covers the read of the whole channel, so its names all report the same latency.
  const std::uint64_t latency = elapsed_ms(*rt, started);
  if (!answer) {
    const std::string message = answer.error().fmt();
    // The whole read failed, so its names share one message. Nothing is stored, and the caller
    // goes on with the next channel.
    for (const std::string& n : names) {
      results.insert_or_assign(
          n, failed_result(n, channel_id, model::Quality::kDeviceDisconnect, ctx.started, latency, message));
    }
    co_return false;
  }
  LiveSampleMap good;
  for (const std::string& n : names) {
    results.insert_or_assign(n, sample_result(ctx, n, channel_id, *answer, latency, good));
  }
  // The simulation keeps its values itself and moves them on every tick: a
  // copy in the live table would stand still and shadow them.
  if (good.empty() || channel->kind == model::ChannelKind::kSim) co_return false;
  // The source stored with the samples: a fixed word for a ZENTRA channel, the channel's protocol
  // for the others.
  const std::string source =
      channel->kind == model::ChannelKind::kZentra ? source_text(VS::kZentra) : channel->protocol;
  // The lock is taken only now, after the read has finished, because a coroutine must not suspend
  // while it holds it.
  rt->live.update([&](CollectState& state) { realtime::store_samples(state, good, source); });
  co_return true;
}

}  // namespace

asio::awaitable<std::vector<TagReadResult>> read_tags_on_demand(std::shared_ptr<Runtime> rt,
                                                                std::vector<std::string> names) {
  // The distinct names, trimmed, at their first place.
  std::vector<std::string> order;
  std::set<std::string, std::less<>> seen;
  for (const std::string& raw : names) {
    const std::string_view trimmed = core::trim_unicode(raw);
    // The names " a ", "b", "" and "a" become "a", "b". The answer can therefore be shorter than
    // the request.
    if (!trimmed.empty() && seen.emplace(trimmed).second) order.emplace_back(trimmed);
  }
  if (order.empty()) co_return std::vector<TagReadResult>{};

  const auto project = co_await current_project(rt);
  const ReadContext ctx = prepare(*rt, *project);
  std::map<std::string, TagReadResult> results;
  std::map<std::string, std::vector<std::string>> reads;  // channel id -> names, ids in byte order
  std::optional<model::TagValueMap> computed;
  for (const std::string& name : order) {
    const model::TagDef* def = def_of(ctx, name);
    if (def == nullptr) {
      results.insert_or_assign(name, no_tag_result(name, ctx.started));
      continue;
    }
    if (def->kind != model::TagKind::kIo) {
      // Evaluated on the first computed name and reused for the rest, so they come from one
      // evaluation. It runs before the channel reads below, so samples read by this call are not
      // in it.
      if (!computed) computed = update_derived_tags(*rt, *project, ctx.tags, nullptr);
      results.insert_or_assign(name, computed_result(name, *computed, ctx.started));
      continue;
    }
    reads[serving_channel(ctx, *def)].push_back(name);
  }
  bool stored = false;
  for (auto& [channel_id, list] : reads) {
    // Each channel finishes before the next starts, so results needs no lock, but the times add
    // up: reads of 300 ms and 200 ms take about 500 ms.
    if (co_await read_one_channel(rt, ctx, channel_id, std::move(list), results)) stored = true;
  }
  // One evaluation after the last channel sees the new samples together. A call that stored
  // nothing, such as one with only computed or simulated tags, skips it.
  if (stored) {
    auto rules = shared_alarm_rules(*rt, *project);
    co_await evaluate_alarms(rt, ctx.tags, std::move(rules));
  }

  std::vector<TagReadResult> answer;
  answer.reserve(order.size());
  // at() finds an entry for each name, since the unknown, computed and channel paths all write
  // one, failures included. The names are distinct, so no result is moved from twice.
  for (const std::string& name : order) answer.push_back(std::move(results.at(name)));
  co_return answer;
}

}  // namespace runtime
}  // namespace vexa::collect
