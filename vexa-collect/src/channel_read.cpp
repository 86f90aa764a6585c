#include "vexa-collect/src/channel_read.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "vexa-collect/src/channel_record.hpp"
#include "vexa-collect/src/collect_state.hpp"
#include "vexa-collect/src/config_update.hpp"
#include "vexa-collect/src/driver_channel.hpp"
#include "vexa-collect/src/zentra_ops.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-model/src/enum_words.hpp"

namespace vexa::collect::runtime {

namespace {

using ReadResult = std::expected<LiveSampleMap, model::CollectError>;

std::optional<model::CollectError> backoff_answer(Runtime& rt, const model::ChannelConfig& channel,
                                                  const std::string& signature) {
  const SteadyTime now = rt.clock.steady();
  return rt.stats.read([&](const ChannelRunStatsMap& table) -> std::optional<model::CollectError> {
    const auto it = table.find(channel.id);
    if (it == table.end()) return std::nullopt;
    const ChannelRunStats& stats = it->second;
    if (stats.signature != signature || !stats.backoff_until || !stats.last_err || now >= *stats.backoff_until) {
      return std::nullopt;
    }
    return with_retry_note(model::CollectError::comm(*stats.last_err), *stats.backoff_until - now);
  });
}

// The simulation's own values of `names`: what the latest frames show for
// the points that the simulation draws and that are bound to them (of two
// screens, the one with the lower id). The simulation animates screen points
// only: a name that none of them shows has no value and stays not_inited,
// instead of reading as a good value that was never produced.
ReadResult read_sim(const Runtime& rt, const std::vector<std::string>& names, const std::string& now_text) {
  LiveSampleMap samples;
  for (const auto& name : names)
    samples.insert_or_assign(name, LiveSample{name, std::nullopt, model::Quality::kNotInited, now_text, {}});
  const std::string simulated = model::source_text(model::ValueSource::kSim);
  std::map<std::string, std::string> taken_from;  // tag -> screen id of its value
  rt.live.read([&](const CollectState& state) {
    for (const auto& [screen_id, frame] : state.frames) {
      for (const auto& [id, point] : frame.points) {
        const auto it = samples.find(point.tag);
        if (it == samples.end() || point.source != simulated || !point.value) continue;
        const auto taken = taken_from.find(point.tag);
        if (taken != taken_from.end() && taken->second <= screen_id) continue;
        taken_from.insert_or_assign(point.tag, screen_id);
        it->second = LiveSample{point.tag, point.value, point.quality, point.updated_at, {}};
      }
    }
  });
  return samples;
}

// The gateway client of the channel, built anew when the channel changed.
std::expected<zentra::ZentraClient, model::CollectError> gateway_client(Runtime& rt,
                                                                        const model::ChannelConfig& channel,
                                                                        const std::string& address,
                                                                        const std::string& signature) {
  using Answer = std::expected<zentra::ZentraClient, model::CollectError>;
  return rt.stats.update([&](ChannelRunStatsMap& table) -> Answer {
    ChannelRunStats& stats = channel_record(table, channel, signature);
    if (!stats.client || stats.signature != signature) {
      stats.signature = signature;
      auto client = zentra::ZentraClient::create(address, driver_read_timeout(channel.timeout_ms), rt.blocking);
      if (!client) return std::unexpected(client.error());
      stats.client = std::move(*client);
    }
    return *stats.client;
  });
}

ReadResult record_outcome(Runtime& rt, const model::ChannelConfig& channel, const std::string& signature,
                          ReadResult outcome, SteadyTime started) {
  const SteadyTime now = rt.clock.steady();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  const std::uint64_t ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
  return rt.stats.update([&](ChannelRunStatsMap& table) -> ReadResult {
    ChannelRunStats& stats = channel_record(table, channel, signature);
    stats.signature = signature;
    if (outcome) {
      if (stats.consecutive_failures != 0) core::log::info(kRuntimeLog, "通道「{}」已恢复连接", channel.name);
      stats.record_success(ms, core::format_local(rt.clock.system(), "%H:%M:%S"));
      return std::move(outcome);
    }
    const std::uint64_t backoff = stats.record_failure(outcome.error(), ms, now);
    if (stats.consecutive_failures == 1) {
      core::log::warn(kRuntimeLog, "通道「{}」采集失败：{}", channel.name, outcome.error().fmt());
    }
    return std::unexpected(with_retry_note(outcome.error(), std::chrono::seconds(backoff)));
  });
}

}  // namespace

asio::awaitable<ReadResult> read_channel(std::shared_ptr<Runtime> rt, model::ChannelConfig channel,
                                         std::vector<std::string> names, std::span<const model::TagDef> tags,
                                         bool bypass_backoff, const TagIndex* index,
                                         std::shared_ptr<const void> index_owner) {
  if (!channel.enabled)
    co_return std::unexpected(model::CollectError::comm(fmt::format("通道「{}」已停用", channel.name)));
  const std::string signature = channel_signature(channel);
  if (!bypass_backoff) {
    auto waiting = backoff_answer(*rt, channel, signature);
    if (waiting) co_return std::unexpected(std::move(*waiting));
  }
  const SteadyTime started = rt->clock.steady();
  ReadResult outcome;
  switch (channel.kind) {
    case model::ChannelKind::kSim:
      outcome = read_sim(*rt, names, core::format_local(rt->clock.system(), "%H:%M:%S"));
      break;
    case model::ChannelKind::kZentra: {
      const std::string address = model::gateway_url_param(channel);
      if (address.empty()) {
        outcome =
            std::unexpected(model::CollectError::config(fmt::format("通道「{}」尚未填写 ZENTRA 地址", channel.name)));
        break;
      }
      auto client = gateway_client(*rt, channel, address, signature);
      if (!client) co_return std::unexpected(client.error());
      const zentra::ZentraClient copy = *client;
      outcome = co_await zentra_fetch(copy, std::move(names));
      break;
    }
    case model::ChannelKind::kPluginDriver: {
      if (!rt->plugin_host) {
        co_return std::unexpected(model::CollectError::config("当前运行实例未挂载插件托管器"));
      }
      if (!channel.plugin_id) {
        co_return std::unexpected(model::CollectError::config(fmt::format("通道「{}」缺少 plugin_id", channel.name)));
      }
      if (names.empty()) {
        outcome = LiveSampleMap{};
        break;
      }
      if (index != nullptr && index_owner) {
        std::shared_ptr<const std::string> args =
            rt->read_arguments.get(channel, names, *index, std::move(index_owner));
        outcome =
            co_await read_driver_channel(channel, std::move(names), std::move(args), *rt->plugin_host, rt->blocking);
      } else {
        outcome = co_await read_driver_channel(channel, std::move(names), tags, *rt->plugin_host, rt->blocking, index);
      }
      break;
    }
  }
  co_return record_outcome(*rt, channel, signature, std::move(outcome), started);
}

}  // namespace vexa::collect::runtime
