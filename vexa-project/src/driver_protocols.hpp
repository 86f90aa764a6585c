#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/protocol_meta.hpp"
#include "vexa-model/src/tag_def.hpp"

// What the checks of tags and channels need of the installed driver
// plug-ins: the protocol a plug-in declares. The runtime's plug-in host
// implements it; the checks below read it afresh on every call.
namespace vexa::project {

class DriverProtocols {
 public:
  virtual ~DriverProtocols() = default;
  // The driver that the enabled plug-in `plugin_id` declares, or none (not
  // installed, disabled, or no driver declared). Any thread.
  virtual std::optional<model::DriverSpec> driver_spec(std::string_view plugin_id) const = 0;
};

// The protocols of a server without driver plug-ins.
const DriverProtocols& no_driver_protocols();

// The description of `channel`'s kind; for a driver channel that of its
// enabled plug-in, else none.
std::optional<model::ProtocolMeta> protocol_meta_for(const model::ChannelConfig& channel,
                                                     const DriverProtocols& drivers);

// `channel` as views show it (model::masked_channel): address passwords and
// the parameters its protocol marks secret masked.
model::ChannelConfig masked_channel_view(model::ChannelConfig channel, const DriverProtocols& drivers);
// The configuration as views show it: its gateway address and every channel
// masked as masked_channel_view() masks it.
model::CollectConfig masked_collect_view(model::CollectConfig config, const DriverProtocols& drivers);

// The address problem of an io tag against the channel that serves it (its
// own or the default one), as at most one message. `config` normalised.
std::vector<std::string> check_tag_address(const model::TagDef& tag, const model::CollectConfig& config,
                                           const DriverProtocols& drivers);

// Every problem that keeps `channel` (as received) from being stored: its
// normalisation message, or for an enabled gateway its parameter problems,
// or for a driver channel the plug-in and parameter problems.
std::vector<std::string> resolve_driver(const model::ChannelConfig& channel, const DriverProtocols& drivers);

}  // namespace vexa::project
