/*
 * Builds the list of protocols, built-in ones first and then one row per driver the plug-in host
 * reports, and writes such a list as JSON.
 */
#include "vexa-collect/src/protocol_catalog.hpp"

#include <fmt/format.h>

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
    // The enumerator's number is the index into the words, so both must keep the same order.
    sink.string(model::kChannelKindWords[static_cast<std::size_t>(e.kind)]);
    // The built-in rows carry no plug-in id or name; their objects lack these members rather than
    // holding null.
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

}  // namespace vexa::collect
