#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vexa-collect/src/driver_host.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-model/src/protocol_meta.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/driver_protocols.hpp"

// The protocols a channel can use and the description that applies to one
// channel or tag. Reads the plug-in host's table afresh on every call.
namespace vexa::collect {

struct ProtocolCatalogEntry {
  model::ChannelKind kind = model::ChannelKind::kSim;
  std::optional<std::string> plugin_id;
  std::optional<std::string> plugin_name;
  model::ProtocolMeta meta;
};

// The simulation, the gateway, then one row per enabled driver plug-in.
std::vector<ProtocolCatalogEntry> protocol_catalog(const PluginHost& host);

// Writes the catalogue as an array of entry objects.
void write_protocol_catalog(core::json::Sink& sink, const std::vector<ProtocolCatalogEntry>& catalog);

// The checks of a channel's protocol, over the host's driver plug-ins.
using project::check_tag_address;
using project::protocol_meta_for;

}  // namespace vexa::collect
