#include "vexa-collect/src/protocol_catalog.hpp"

#include <fmt/format.h>

#include "vexa-core/src/protocol_check.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::collect {

std::vector<ProtocolCatalogEntry> protocol_catalog(const PluginHost& host) {
  std::vector<ProtocolCatalogEntry> out;
  out.push_back({core::ChannelKind::kSim, std::nullopt, std::nullopt, core::sim_protocol_meta()});
  out.push_back({core::ChannelKind::kZentra, std::nullopt, std::nullopt, core::gateway_protocol_meta()});
  for (DriverHandle& d : host.driver_protocols()) {
    out.push_back({core::ChannelKind::kPluginDriver, std::move(d.plugin_id), std::move(d.plugin_name),
                   std::move(d.driver.protocol_meta)});
  }
  return out;
}

void write_protocol_catalog(core::json::Sink& sink, const std::vector<ProtocolCatalogEntry>& catalog) {
  sink.begin_array();
  for (const ProtocolCatalogEntry& e : catalog) {
    sink.begin_object();
    sink.key("kind");
    sink.string(core::kChannelKindWords[static_cast<std::size_t>(e.kind)]);
    if (e.plugin_id) {
      sink.key("plugin_id");
      sink.string(*e.plugin_id);
    }
    if (e.plugin_name) {
      sink.key("plugin_name");
      sink.string(*e.plugin_name);
    }
    core::write_protocol_meta_members(sink, e.meta);
    sink.end_object();
  }
  sink.end_array();
}

std::optional<core::ProtocolMeta> protocol_meta_for(const core::ChannelConfig& channel, const PluginHost& host) {
  switch (channel.kind) {
    case core::ChannelKind::kSim: return core::sim_protocol_meta();
    case core::ChannelKind::kZentra: return core::gateway_protocol_meta();
    case core::ChannelKind::kPluginDriver: break;
  }
  if (!channel.plugin_id) return std::nullopt;
  auto handle = host.driver_plugin(*channel.plugin_id);
  if (!handle) return std::nullopt;
  return std::move(handle->driver.protocol_meta);
}

std::vector<std::string> check_tag_address(const core::TagDef& tag, const core::CollectConfig& config,
                                           const PluginHost& host) {
  if (tag.kind != core::TagKind::kIo) return {};
  const std::vector<core::ChannelConfig> channels = core::effective_channels(config);
  const std::string_view name = core::trim_unicode(tag.name);
  const std::string_view wanted = core::trim_unicode(tag.channel_id);
  const std::string id = wanted.empty() ? core::default_channel_id(config) : std::string(wanted);
  const core::ChannelConfig* channel = nullptr;
  for (const core::ChannelConfig& c : channels) {
    if (c.id == id) {
      channel = &c;
      break;
    }
  }
  if (channel == nullptr) {
    if (wanted.empty()) return {};
    return {fmt::format("变量 '{}' 指定的通道「{}」不存在", name, wanted)};
  }
  const auto meta = protocol_meta_for(*channel, host);
  if (!meta) return {};
  auto problem = core::check_address(*meta, tag.address, tag.data_type);
  if (!problem) return {};
  return {fmt::format("变量 '{}'（通道 {}）：{}", name, channel->name, *problem)};
}

}  // namespace vexa::collect
