#include "vexa-collect/src/protocol_catalog.hpp"

#include <fmt/format.h>

#include "vexa-model/src/protocol_check.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::collect {

std::vector<ProtocolCatalogEntry> protocol_catalog(const PluginHost& host) {
  std::vector<ProtocolCatalogEntry> out;
  out.push_back({model::ChannelKind::kSim, std::nullopt, std::nullopt, model::sim_protocol_meta()});
  out.push_back({model::ChannelKind::kZentra, std::nullopt, std::nullopt, model::gateway_protocol_meta()});
  for (DriverHandle& d : host.driver_protocols()) {
    out.push_back({model::ChannelKind::kPluginDriver, std::move(d.plugin_id), std::move(d.plugin_name),
                   std::move(d.driver.protocol_meta)});
  }
  return out;
}

void write_protocol_catalog(core::json::Sink& sink, const std::vector<ProtocolCatalogEntry>& catalog) {
  sink.begin_array();
  for (const ProtocolCatalogEntry& e : catalog) {
    sink.begin_object();
    sink.key("kind");
    sink.string(model::kChannelKindWords[static_cast<std::size_t>(e.kind)]);
    if (e.plugin_id) {
      sink.key("plugin_id");
      sink.string(*e.plugin_id);
    }
    if (e.plugin_name) {
      sink.key("plugin_name");
      sink.string(*e.plugin_name);
    }
    model::write_protocol_meta_members(sink, e.meta);
    sink.end_object();
  }
  sink.end_array();
}

std::optional<model::ProtocolMeta> protocol_meta_for(const model::ChannelConfig& channel, const PluginHost& host) {
  switch (channel.kind) {
    case model::ChannelKind::kSim: return model::sim_protocol_meta();
    case model::ChannelKind::kZentra: return model::gateway_protocol_meta();
    case model::ChannelKind::kPluginDriver: break;
  }
  if (!channel.plugin_id) return std::nullopt;
  auto handle = host.driver_plugin(*channel.plugin_id);
  if (!handle) return std::nullopt;
  return std::move(handle->driver.protocol_meta);
}

std::vector<std::string> check_tag_address(const model::TagDef& tag, const model::CollectConfig& config,
                                           const PluginHost& host) {
  if (tag.kind != model::TagKind::kIo) return {};
  const std::vector<model::ChannelConfig> channels = model::effective_channels(config);
  const std::string_view name = core::trim_unicode(tag.name);
  const std::string_view wanted = core::trim_unicode(tag.channel_id);
  const std::string id = wanted.empty() ? model::default_channel_id(config) : std::string(wanted);
  const model::ChannelConfig* channel = nullptr;
  for (const model::ChannelConfig& c : channels) {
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
  auto problem = model::check_address(*meta, tag.address, tag.data_type);
  if (!problem) return {};
  return {fmt::format("变量 '{}'（通道 {}）：{}", name, channel->name, *problem)};
}

}  // namespace vexa::collect
