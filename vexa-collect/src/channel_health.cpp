#include "vexa-collect/src/channel_health.hpp"

#include <string_view>
#include <unordered_map>

#include "vexa-model/src/collect_file.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/enum_words.hpp"

namespace vexa::collect {

using model::source_text;
using VS = model::ValueSource;
namespace {

namespace json = core::json;

struct TagCounts {
  std::size_t tags = 0, proactive = 0, reactive = 0, on_demand = 0, idle = 0;
};

// The tag counts of every serving channel, in one walk over the tags.
std::unordered_map<std::string_view, TagCounts> count_tags(const CollectPolicies& policies) {
  std::unordered_map<std::string_view, TagCounts> out;
  for (const auto& [name, channel] : policies.tag_channels) {
    TagCounts& c = out[channel];
    ++c.tags;
    const auto it = policies.policies.find(name);
    using EP = model::EffectivePolicy;
    const EP effective = it == policies.policies.end() ? EP::kIdle : it->second.effective;
    if (effective == EP::kProactive) {
      ++c.proactive;
    } else if (effective == EP::kReactive) {
      ++c.reactive;
    } else if (effective == EP::kOnDemand) {
      ++c.on_demand;
    } else {
      ++c.idle;
    }
  }
  return out;
}

template <typename T>
void member(json::Sink& sink, std::string_view key, const T& v) {
  sink.key(key);
  if constexpr (std::is_same_v<T, bool>) {
    sink.boolean(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    sink.string(v);
  } else {
    sink.integer(v);
  }
}

}  // namespace

ChannelHealth channel_health_of(const model::ChannelConfig& c, const ChannelStats* stats) {
  ChannelHealth h;
  h.id = c.id;
  h.name = c.name;
  h.kind = c.kind;
  h.protocol = c.protocol;
  h.plugin_id = c.plugin_id;
  h.enabled = c.enabled;
  if (stats != nullptr) static_cast<ChannelStats&>(h) = *stats;
  h.online = c.enabled && (c.kind == model::ChannelKind::kSim || (stats != nullptr && stats->online));
  return h;
}

std::vector<ChannelHealth> derive_channel_healths(const model::CollectConfig& config, const ChannelStatsMap& stats,
                                                  const CollectPolicies& policies) {
  std::vector<ChannelHealth> out;
  const auto counts = count_tags(policies);
  for (const model::ChannelConfig& c : model::effective_channels(config)) {
    const auto it = stats.find(c.id);
    ChannelHealth h = channel_health_of(c, it == stats.end() ? nullptr : &it->second);
    if (const auto n = counts.find(h.id); n != counts.end()) {
      h.tag_count = n->second.tags;
      h.proactive_count = n->second.proactive;
      h.reactive_count = n->second.reactive;
      h.on_demand_count = n->second.on_demand;
      h.idle_count = n->second.idle;
    }
    out.push_back(std::move(h));
  }
  return out;
}

void write_channel_health(json::Sink& sink, const ChannelHealth& h) {
  sink.begin_object();
  member(sink, "id", h.id);
  member(sink, "name", h.name);
  member(sink, "kind", std::string(model::kChannelKindWords[static_cast<std::size_t>(h.kind)]));
  member(sink, "protocol", h.protocol);
  if (h.plugin_id) member(sink, "plugin_id", *h.plugin_id);
  member(sink, "enabled", h.enabled);
  member(sink, "online", h.online);
  member(sink, "last_ok_at", h.last_ok_at);
  if (h.last_err) member(sink, "last_err", *h.last_err);
  member(sink, "last_rtt_ms", h.last_rtt_ms);
  member(sink, "avg_rtt_ms", h.avg_rtt_ms);
  member(sink, "consecutive_failures", h.consecutive_failures);
  member(sink, "total_polls", h.total_polls);
  member(sink, "total_errors", h.total_errors);
  member(sink, "tag_count", h.tag_count);
  member(sink, "proactive_count", h.proactive_count);
  member(sink, "reactive_count", h.reactive_count);
  member(sink, "on_demand_count", h.on_demand_count);
  member(sink, "idle_count", h.idle_count);
  sink.end_object();
}

json::Value channel_healths_to_value(const std::vector<ChannelHealth>& healths) {
  json::ValueBuilder b;
  b.begin_array();
  for (const ChannelHealth& h : healths) write_channel_health(b, h);
  b.end_array();
  return b.take();
}

std::string write_channels_view(const ChannelsView& view) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  model::write_channel_list(w, view.channels);
  w.key("healths");
  w.begin_array();
  for (const ChannelHealth& h : view.healths) write_channel_health(w, h);
  w.end_array();
  w.key("protocols");
  write_protocol_catalog(w, view.protocols);
  w.key("default_channel_id");
  w.string(view.default_channel_id);
  w.key("allowed_poll_intervals_ms");
  w.begin_array();
  for (int ms : {100, 500, 1000, 2000, 5000, 10000}) w.integer(ms);
  w.end_array();
  w.key("read_only");
  w.boolean(true);
  w.end_object();
  return out;
}

void push_system_tag(SystemTagContext& ctx, std::string name, std::string desc, model::TagDataType type,
                     std::string unit, model::PointValue value) {
  model::TagDef t;
  t.name = name;
  t.desc = std::move(desc);
  t.group = "系统运行";
  t.kind = model::TagKind::kSystem;
  t.data_type = type;
  t.access = model::TagAccess::kReadOnly;
  t.unit = std::move(unit);
  if (type == model::TagDataType::kFloat) t.decimals = 1;
  t.device = "系统内置";
  t.poll_interval_ms = 1000;
  t.collect_mode = model::CollectMode::kAuto;
  ctx.tags.push_back(std::move(t));
  model::TagValueEntry entry{name, std::move(value), model::Quality::kGood, ctx.now, source_text(VS::kSystem)};
  ctx.values.insert_or_assign(std::move(name), std::move(entry));
}

std::string system_tag_id(std::string_view channel_id) {
  std::string out;
  for (char c : channel_id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += keep ? c : '_';
  }
  return out;
}

void push_channel_system_tags(SystemTagContext& ctx, const std::vector<ChannelHealth>& healths) {
  for (const ChannelHealth& h : healths) {
    const std::string id = system_tag_id(h.id);
    push_system_tag(ctx, "System_Ch_" + id + "_Online", "通道「" + h.name + "」在线状态", model::TagDataType::kBool, "",
                    model::PointValue(h.online));
    push_system_tag(ctx, "System_Ch_" + id + "_LatencyMs", "通道「" + h.name + "」最近采集耗时",
                    model::TagDataType::kFloat, "ms", model::PointValue(static_cast<double>(h.last_rtt_ms)));
    push_system_tag(ctx, "System_Ch_" + id + "_Errors", "通道「" + h.name + "」连续失败次数", model::TagDataType::kInt,
                    "次", model::PointValue(static_cast<double>(h.consecutive_failures)));
  }
}

}  // namespace vexa::collect
