#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/live_sample.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-model/src/collect_error.hpp"

// One read of a set of tags from one channel, with its back-off gate and the
// channel's run statistics. Holds the stats lock only between awaits.
namespace vexa::collect::runtime {

// Reads `names` (a simulation channel answers what its latest frames show for
// the names, not_inited without a value where no simulated point shows one);
// records the outcome in the channel's statistics and logs the first
// failure of a series and the recovery. A read during a back-off answers the
// last error with the retry note without contacting the source, unless
// `bypass_backoff`. Errors: "通道「{}」已停用" for a disabled channel, the
// configuration errors of the gateway address and the driver plug-in, and
// the source's errors with the retry note. `index`, when given, indexes
// `tags` by name (the last definition of a name), for a driver's lookups;
// with `index_owner`, what holds the index, a driver's read arguments are
// those of the read before while they stay the same.
asio::awaitable<std::expected<LiveSampleMap, model::CollectError>> read_channel(
    std::shared_ptr<Runtime> rt, model::ChannelConfig channel, std::vector<std::string> names,
    std::span<const model::TagDef> tags, bool bypass_backoff, const TagIndex* index = nullptr,
    std::shared_ptr<const void> index_owner = nullptr);

}  // namespace vexa::collect::runtime
