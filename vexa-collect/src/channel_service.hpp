#pragma once

#include <memory>
#include <vector>

#include "vexa-collect/src/channel_health.hpp"
#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/driver_host.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async.hpp"

// The channel operations over the live runtime: the first collection cycle
// that the channel page waits for, the collect policies and channel healths
// of the project as it is now, and the runtime as the channel operations see
// it.
namespace vexa::collect {

namespace runtime {

// Runs one full pass when no collection cycle has completed since start
// (the pass ends the wait even when it could not read the screen list);
// otherwise returns at once. Holds no lock across the wait.
asio::awaitable<void> ensure_first_cycle(std::shared_ptr<Runtime> rt);

// The policies of every tag under `config` (normalised): tags, screens and
// the alarm, history and OEE files read now, unreadable ones counting as
// empty (the reloads keep their last good copies). Blocks on file I/O.
CollectPolicies collect_policies(Runtime& rt, const model::CollectConfig& config);

// One health per effective channel of the configuration in force, in order,
// with the run statistics and the tag counts by policy. Blocks on file I/O.
std::vector<ChannelHealth> channel_healths(Runtime& rt);

}  // namespace runtime

// The runtime's plug-in host, or a host without plug-ins when the runtime
// has none. Lives as long as `rt`.
PluginHost& plugins_of(const Runtime& rt);

}  // namespace vexa::collect
