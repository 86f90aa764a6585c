#pragma once

#include <string>

#include "vexa-collect/src/channel_upsert.hpp"
#include "vexa-project/src/project_source.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/async_lock.hpp"

// Channel removal behind the REST API, as a change of the collect
// configuration.
namespace vexa::collect {

// Removes the channel `id` (compared byte for byte) from the effective
// channel list under `write_lock`. 404 {"error"} for an unknown id; 409
// {"error"} when it is the only channel (whatever `force` says); 409
// {"bound_tags", "error"} when tags name it (trimmed) and `force` is false;
// 500 {"error"} when the update fails; 200 {"channels", "deleted", "healths"}.
// An unreadable tag table counts as empty. The tag table is never changed.
asio::awaitable<ChannelAnswer> delete_channel(CollectRuntime& runtime, const project::ProjectSource& project,
                                             core::AsyncMutex& write_lock, std::string id, bool force);

}  // namespace vexa::collect
