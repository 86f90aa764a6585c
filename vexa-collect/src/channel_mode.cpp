#include "vexa-collect/src/channel_mode.hpp"

#include <exception>
#include <expected>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "vexa-collect/src/channel_read.hpp"
#include "vexa-collect/src/cycle_project.hpp"
#include "vexa-model/src/enum_words.hpp"

namespace vexa::collect::runtime {

using model::source_text;
using VS = model::ValueSource;

namespace {

LiveSample empty_sample(const std::string& tag, model::Quality quality, const std::string& time_text) {
  return LiveSample{tag, std::nullopt, quality, time_text, {}};
}

using ReadResult = std::expected<LiveSampleMap, model::CollectError>;

// Puts a sample's node into `samples`, over the sample of its name if there
// is one; a node past the last name is put at the end without a search.
void put_node(LiveSampleMap& samples, LiveSampleMap::node_type node) {
  const auto put = samples.insert(samples.end(), std::move(node));
  if (!node.empty()) put->second = std::move(node.mapped());
}

// One channel of a pass's plan: its id (the plan's key), its configuration
// and the names due on it.
struct PlannedRead {
  PlannedRead(const std::string* id_, model::ChannelConfig config_, std::vector<std::string> names_)
      : id(id_), config(std::move(config_)), names(std::move(names_)) {}
  const std::string* id;
  model::ChannelConfig config;
  std::vector<std::string> names;
};

// Reads every planned channel, all at once: each channel has its own
// connection and its own time-out and back-off, so a slow or failing device
// holds up only its own tags. The reads interleave on the pass's executor
// (a strand for the loop's passes), so the statistics and the logs are
// written from one read at a time. The results are in the order of
// `planned`; a read that threw is rethrown once all have ended.
asio::awaitable<std::vector<ReadResult>> read_all(std::shared_ptr<Runtime> rt, const std::vector<PlannedRead>& planned,
                                                  std::shared_ptr<const CycleProject> cycle, bool bypass_backoff) {
  std::vector<ReadResult> out;
  out.reserve(planned.size());
  // (A group of no operations would never complete.)
  if (planned.empty()) co_return out;
  if (planned.size() == 1) {
    const PlannedRead& p = planned.front();
    out.push_back(co_await read_channel(rt, p.config, p.names, cycle->tags, bypass_backoff, &cycle->index, cycle));
    co_return out;
  }
  const auto executor = co_await asio::this_coro::executor;
  using Task = decltype(asio::co_spawn(
      executor, read_channel(rt, model::ChannelConfig(), std::vector<std::string>(), {}, false), asio::deferred));
  std::vector<Task> tasks;
  tasks.reserve(planned.size());
  for (const PlannedRead& p : planned) {
    tasks.push_back(
        asio::co_spawn(executor, read_channel(rt, p.config, p.names, cycle->tags, bypass_backoff, &cycle->index, cycle),
                       asio::deferred));
  }
  auto done = co_await asio::experimental::make_parallel_group(std::move(tasks))
                  .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  const std::vector<std::exception_ptr>& failures = std::get<1>(done);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (ReadResult& read : std::get<2>(done)) out.push_back(std::move(read));
  co_return out;
}

}  // namespace

std::vector<AlarmRuleRefs> alarm_refs(std::span<const model::AlarmRule> rules) {
  std::vector<AlarmRuleRefs> out;
  for (const auto& r : rules) out.push_back(AlarmRuleRefs{r.enabled, r.tag, r.snapshot_tags});
  return out;
}

std::vector<AlarmRuleRefs> alarm_refs(const std::optional<std::vector<model::AlarmRule>>& rules) {
  return alarm_refs(rules ? &*rules : nullptr);
}

std::vector<AlarmRuleRefs> alarm_refs(const std::vector<model::AlarmRule>* rules) {
  return rules ? alarm_refs(std::span<const model::AlarmRule>(*rules)) : std::vector<AlarmRuleRefs>{};
}

std::vector<HistoryGroupRefs> history_refs(std::span<const model::HistoryGroup> groups) {
  std::vector<HistoryGroupRefs> out;
  for (const auto& g : groups) out.push_back(HistoryGroupRefs{g.enabled, g.tags});
  return out;
}

std::vector<HistoryGroupRefs> history_refs(const std::optional<std::vector<model::HistoryGroup>>& groups) {
  return groups ? history_refs(std::span<const model::HistoryGroup>(*groups)) : std::vector<HistoryGroupRefs>{};
}

OeeRefs oee_refs(const model::OeeProjectConfig& oee) {
  OeeRefs refs;
  for (const auto& e : oee.equipments) {
    refs.equipments.push_back(
        OeeEquipmentRefs{e.enabled, e.run_tag, e.stop_tag, e.alarm_tag, e.output_tag, e.reject_tag});
  }
  return refs;
}

std::optional<OeeRefs> oee_refs(const std::optional<model::OeeProjectConfig>& oee) {
  if (!oee) return std::nullopt;
  return oee_refs(*oee);
}

asio::awaitable<ChannelSamples> read_planned(std::shared_ptr<Runtime> rt, ReadPlan plan,
                                             std::vector<model::ChannelConfig> channels,
                                             std::shared_ptr<const CollectPolicies> policies,
                                             std::shared_ptr<const CycleProject> cycle, bool scheduled,
                                             std::string time_text) {
  // The first channel of an id, as a search from the front finds it.
  std::unordered_map<std::string_view, const model::ChannelConfig*> by_id;
  for (const model::ChannelConfig& c : channels) by_id.try_emplace(c.id, &c);
  std::vector<PlannedRead> planned;
  planned.reserve(plan.reads.size());
  for (auto& [id, names] : plan.reads) {
    const auto channel = by_id.find(id);
    if (channel == by_id.end()) continue;
    planned.emplace_back(&id, *channel->second, std::move(names));
  }
  std::vector<ReadResult> reads = co_await read_all(rt, planned, cycle, !scheduled);
  ChannelSamples out;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const PlannedRead& p = planned[i];
    ReadResult& read = reads[i];
    const model::Quality failed =
        p.config.kind == model::ChannelKind::kZentra && model::gateway_url_param(p.config).empty()
            ? model::Quality::kNotInited
            : model::Quality::kDeviceDisconnect;
    for (const auto& tag : p.names) {
      // A read's own node moves over whole: no copy of the sample, no new
      // node. The names come ascending, as a read's samples do, so its
      // first node is the one; the tables are filled from their ends.
      if (read) {
        auto node = !read->empty() && read->begin()->first == tag ? read->extract(read->begin()) : read->extract(tag);
        if (!node.empty()) {
          put_node(out.samples, std::move(node));
        } else {
          out.samples.insert_or_assign(out.samples.end(), tag, empty_sample(tag, model::Quality::kNotExist, time_text));
        }
      } else {
        out.samples.insert_or_assign(out.samples.end(), tag, empty_sample(tag, failed, time_text));
      }
      out.sources.insert_or_assign(out.sources.end(), tag, *p.id);
    }
  }
  bool any_disabled = false;
  for (const model::ChannelConfig& c : channels) any_disabled = any_disabled || !c.enabled;
  if (!any_disabled) co_return out;
  for (const auto& [tag, id] : policies->tag_channels) {
    const auto channel = by_id.find(id);
    if (channel == by_id.end() || channel->second->enabled) continue;
    out.samples.insert_or_assign(tag, empty_sample(tag, model::Quality::kDeviceDisconnect, time_text));
    out.sources.insert_or_assign(tag, source_text(VS::kDisabled));
  }
  co_return out;
}

std::vector<ChannelHealth> channel_states(const Runtime& rt, const model::CollectConfig& config) {
  const auto channels = model::effective_channels(config);
  std::vector<ChannelHealth> out;
  rt.stats.read([&](const ChannelRunStatsMap& table) {
    for (const auto& channel : channels) {
      const auto it = table.find(channel.id);
      out.push_back(channel_health_of(channel, it == table.end() ? nullptr : &it->second));
    }
  });
  return out;
}

std::vector<ChannelHealth> channel_healths(const Runtime& rt, const model::CollectConfig& config,
                                           const CollectPolicies& policies) {
  ChannelStatsMap view;
  rt.stats.read([&](const ChannelRunStatsMap& table) {
    for (const auto& [id, s] : table) view.emplace(id, static_cast<const ChannelStats&>(s));
  });
  return derive_channel_healths(config, view, policies);
}

FrameComm communication_summary(const std::vector<ChannelHealth>& healths) {
  std::vector<const ChannelHealth*> devices;
  for (const auto& h : healths) {
    if (h.enabled && h.kind != model::ChannelKind::kSim) devices.push_back(&h);
  }
  const std::size_t total = devices.size();
  const auto online = static_cast<std::size_t>(
      std::count_if(devices.begin(), devices.end(), [](const ChannelHealth* h) { return h->online; }));
  FrameComm comm;
  if (total == 0) {
    comm.mode = "sim";
    comm.label = "多通道在线（0/0）";
    return comm;
  }
  if (total == 1 && devices[0]->kind == model::ChannelKind::kZentra) {
    const ChannelHealth& h = *devices[0];
    comm.mode = "zentra";
    comm.online = h.online;
    comm.label = h.online ? "ZENTRA 实时" : "ZENTRA 离线";
    comm.detail = h.online ? fmt::format("通道「{}」在线（{}ms）", h.name, h.last_rtt_ms)
                           : h.last_err.value_or("ZENTRA 通道离线");
    return comm;
  }
  comm.mode = total == 1 ? devices[0]->protocol : "multi";
  comm.online = online > 0;
  comm.label = online == total ? fmt::format("多通道在线（{}/{}）", online, total)
               : online > 0    ? fmt::format("部分通道离线（{}/{}）", online, total)
                               : fmt::format("通道离线（0/{}）", total);
  for (const ChannelHealth* h : devices) {
    if (!comm.detail.empty()) comm.detail += " · ";
    comm.detail += h->online ? fmt::format("{} 在线({}ms)", h->name, h->last_rtt_ms) : fmt::format("{} 离线", h->name);
  }
  return comm;
}

}  // namespace vexa::collect::runtime
