#include "vexa-collect/src/config_update.hpp"

#include <map>
#include <mutex>
#include <system_error>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/enum_words.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/channel_ops.hpp"

namespace vexa::collect::runtime {

namespace {

core::Result<void> save_collect_file(const Runtime& rt, const model::CollectConfig& config) {
  return project::write_collect_file(rt.collect_path, config);
}

bool legacy_changed(const model::CollectConfig& before, const model::CollectConfig& after) {
  return before.mode != after.mode || before.zentra_url != after.zentra_url ||
         before.channels.empty() != after.channels.empty();
}

void forget_changed_tags(Runtime& rt, const model::CollectConfig& config, const std::set<std::string>& changed) {
  const std::string default_id = model::default_channel_id(config);
  const auto project = rt.project->snapshot();
  const auto& tags = project->tags();
  std::vector<std::string> names;
  if (tags) {
    for (const auto& tag : *tags) {
      std::string_view channel = core::trim_unicode(tag.channel_id);
      if (channel.empty()) channel = default_id;
      if (changed.contains(std::string(channel))) names.push_back(tag.name);
    }
  }
  rt.collect_state.forget_tags(names);
}

}  // namespace

std::string channel_signature(const model::ChannelConfig& channel) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("enabled");
  w.boolean(channel.enabled);
  w.key("kind");
  w.string(model::kChannelKindWords[static_cast<std::size_t>(channel.kind)]);
  w.key("params");
  w.value(channel.params.sorted_copy());
  w.key("plugin_id");
  if (channel.plugin_id) {
    w.string(*channel.plugin_id);
  } else {
    w.null();
  }
  w.key("protocol");
  w.string(channel.protocol);
  w.key("timeout_ms");
  w.integer(channel.timeout_ms);
  w.end_object();
  return out;
}

std::set<std::string> changed_channels(const std::vector<model::ChannelConfig>& before,
                                       const std::vector<model::ChannelConfig>& after) {
  std::map<std::string, std::string> old_signatures;
  for (const auto& channel : before) old_signatures.insert_or_assign(channel.id, channel_signature(channel));
  std::set<std::string> new_ids;
  std::set<std::string> changed;
  for (const auto& channel : after) {
    new_ids.insert(channel.id);
    const auto it = old_signatures.find(channel.id);
    if (it == old_signatures.end() || it->second != channel_signature(channel)) changed.insert(channel.id);
  }
  for (const auto& [id, signature] : old_signatures) {
    if (!new_ids.contains(id)) changed.insert(id);
  }
  return changed;
}

asio::awaitable<core::Result<model::CollectConfig>> update_collect_config(std::shared_ptr<Runtime> rt,
                                                                         model::CollectConfig config) {
  auto normalised = model::normalize_collect_config(std::move(config));
  if (!normalised) co_return core::fail(core::Error(normalised.error().fmt(), core::ErrorKind::kInvalid));
  model::CollectConfig next = std::move(*normalised);
  auto saved = save_collect_file(*rt, next);
  if (!saved) co_return core::fail(saved.error());
  co_await install_collect_config(rt, next);
  co_return next;
}

namespace {

// Orders the installs: each compares the configuration in force with the
// next one, so two must not interleave.
std::mutex install_mutex;

void put_in_force(const std::shared_ptr<Runtime>& rt, const model::CollectConfig& next) {
  const model::CollectConfig before = collect_config(*rt);
  const auto old_channels = model::effective_channels(before);
  const auto new_channels = model::effective_channels(next);
  {
    std::unique_lock lock(rt->collect_cfg_mutex);
    rt->collect_cfg = next;
  }
  const std::set<std::string> changed = changed_channels(old_channels, new_channels);
  {
    std::set<std::string> new_ids;
    for (const auto& channel : new_channels) new_ids.insert(channel.id);
    std::lock_guard lock(rt->channel_stats_mutex);
    std::erase_if(rt->channel_stats, [&](const auto& entry) {
      return !new_ids.contains(entry.first) || changed.contains(entry.first);
    });
  }
  const bool reset_all = legacy_changed(before, next) || next.channels.empty();
  {
    std::lock_guard lock(rt->collect_state_mutex);
    rt->config_generation.fetch_add(1);
    if (reset_all) {
      rt->collect_state.reset();
    } else if (!changed.empty()) {
      forget_changed_tags(*rt, next, changed);
    }
  }
  if (reset_all || changed.contains("default_zentra")) {
    // The next legacy gateway read builds its client afresh.
    std::lock_guard lock(rt->gateway_state_mutex);
    rt->gateway_state.reset();
  }
  core::log::info(kRuntimeLog, "数据源配置已增量更新：mode={}, channels={}, changed={}",
                  next.mode == model::SourceMode::kSim ? "Sim" : "Zentra", new_channels.size(), changed.size());
}

}  // namespace

asio::awaitable<void> install_collect_config(std::shared_ptr<Runtime> rt, model::CollectConfig next) {
  {
    std::lock_guard lock(install_mutex);
    put_in_force(rt, next);
  }
  co_await collect_now(rt);
  wake_collect_loop(*rt);
}

}  // namespace vexa::collect::runtime
