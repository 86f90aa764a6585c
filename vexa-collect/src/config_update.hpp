#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/error.hpp"

// Putting a new collect configuration in force while the server runs.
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

// Normalises and saves the configuration as collect.json, puts it in force,
// drops the run-time state of changed channels (all of it for a change of the
// older single-source form), runs one full pass and wakes the loop. Returns
// the configuration as saved. Errors leave the runtime and the file as they
// were: the normalisation's message, "创建配置目录失败：{}",
// "保存采集配置失败：{}". Callers serialise updates. The endpoints change
// collect.json through the project store instead, whose snapshot the
// runtime takes in (take_in_snapshot).
asio::awaitable<core::Result<model::CollectConfig>> update_collect_config(std::shared_ptr<Runtime> rt,
                                                                         model::CollectConfig config);

}  // namespace vexa::collect::runtime
