#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "vexa-collect/src/channel_health.hpp"
#include "vexa-collect/src/driver_host.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/async_lock.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-core/src/error.hpp"

// Channel create and update behind the REST API: checked against its source,
// normalised and stored as a change of the collect configuration.
namespace vexa::collect {

// What the channel operations need of the realtime runtime.
class CollectRuntime {
 public:
  virtual ~CollectRuntime() = default;
  // A copy of the configuration in force (normalised).
  virtual model::CollectConfig collect_config() const = 0;
  // Normalises `config`, stores collect.json, installs it and forgets the
  // run-time state of the changed channels; the installed configuration, or
  // the text of the failure (nothing changed then).
  virtual asio::awaitable<std::expected<model::CollectConfig, std::string>> update_collect_config(
      model::CollectConfig config) = 0;
  virtual std::vector<ChannelHealth> channel_healths() const = 0;
};

// Status and compact JSON body of an API answer.
struct ChannelAnswer {
  int status = 200;
  std::string body;
};

// Creates or replaces (same id, same place) `channel` under `write_lock`,
// the lock that orders all project writes. 400 with `error` and `details`
// when the channel check finds problems, 400 with `error` when the update
// fails; 200 with the channel, the channel list, the healths and
// `read_only`.
asio::awaitable<ChannelAnswer> upsert_channel(CollectRuntime& runtime, const PluginHost& host,
                                             core::AsyncMutex& write_lock, model::ChannelConfig channel);

// Saves `config` as `<data_dir>/project/collect.json` (pretty, one final line
// feed) so that readers see the old or the new file whole; creates the
// project folder when missing.
core::Result<void> save_collect_file(const std::filesystem::path& data_dir, const model::CollectConfig& config);

}  // namespace vexa::collect
