#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vexa-collect/src/runtime.hpp"

// What changes between two collect configurations: the connection of each
// channel. The runtime puts a new configuration in force from the project
// snapshot that holds it (take_in_snapshot, runtime.hpp); it writes no
// project file.
namespace vexa::collect::runtime {

// The connection signature of a channel: the compact JSON of its `enabled`,
// `kind`, `params`, `plugin_id` (null when absent), `protocol` and
// `timeout_ms`. Name, poll interval and collect-mode override are not part
// of it.
std::string channel_signature(const model::ChannelConfig& channel);

// The ids whose connection changed between two effective channel lists:
// new or re-signed channels and removed ones.
std::set<std::string> changed_channels(const std::vector<model::ChannelConfig>& before,
                                       const std::vector<model::ChannelConfig>& after);

}  // namespace vexa::collect::runtime
