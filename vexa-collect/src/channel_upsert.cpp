/*
 * Creates or replaces one channel and turns the outcome into a status with a JSON body. The steps
 * run in a fixed order, from stored passwords through driver check and normalising to the update
 * of the whole configuration, and the first that fails ends the request with 400. Channels in a
 * success answer go through masking first. Saving the collect file is a separate function that
 * works on a configuration alone.
 */
#include "vexa-collect/src/channel_upsert.hpp"

#include <system_error>

#include "vexa-collect/src/driver_channel.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/collect_secrets.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;

ChannelAnswer error_answer(std::string message) {
  json::Object body;
  body.insert_or_assign("error", json::Value(std::move(message)));
  return {400, json::to_compact(json::Value(std::move(body)))};
}

ChannelAnswer problems_answer(std::vector<std::string> problems) {
  json::Array details;
  for (const std::string& p : problems) details.emplace_back(p);
  json::Object body;
  // Needs at least one problem, as `front()` of an empty vector is undefined; upsert_channel
  // checks this before the call.
  body.insert_or_assign("error", json::Value(problems.front()));
  body.insert_or_assign("details", json::Value(std::move(details)));
  return {400, json::to_compact(json::Value(std::move(body)))};
}

void place_channel(model::CollectConfig& config, model::ChannelConfig channel) {
  // Starting from the effective list writes out channels that the configuration only implied, so
  // they stay beside the new one once `channels` is set.
  std::vector<model::ChannelConfig> list = model::effective_channels(config);
  bool replaced = false;
  for (model::ChannelConfig& c : list) {
    if (c.id == channel.id) {
      // Assigning in place keeps the channel's position. The loop must stop here, because
      // `channel` is moved from and its id can no longer be compared.
      c = std::move(channel);
      replaced = true;
      break;
    }
  }
  if (!replaced) list.push_back(std::move(channel));
  config.channels = std::move(list);
}

ChannelAnswer success_answer(const model::ChannelConfig& channel, const model::CollectConfig& installed,
                             const std::vector<ChannelHealth>& healths) {
  json::Array channels;
  // The list comes from the configuration the runtime returned, not from the one sent to it, since
  // the update normalises again.
  for (const model::ChannelConfig& c : model::effective_channels(installed)) {
    channels.push_back(model::channel_config_to_value(model::masked_channel(c)));
  }
  json::Object body;
  body.insert_or_assign("channel", model::channel_config_to_value(model::masked_channel(channel)));
  body.insert_or_assign("channels", json::Value(std::move(channels)));
  body.insert_or_assign("healths", channel_healths_to_value(healths));
  body.insert_or_assign("read_only", json::Value(true));
  return {200, json::to_compact(json::Value(std::move(body)))};
}

}  // namespace

asio::awaitable<ChannelAnswer> upsert_channel(CollectRuntime& runtime, const PluginHost& host,
                                             core::AsyncMutex& write_lock, model::ChannelConfig channel) {
  // Held until the coroutine ends, across the awaited update too. Otherwise two requests could
  // start from the same copy of the configuration, and the later update would drop the channel of
  // the earlier one.
  auto guard = co_await write_lock.lock();
  model::keep_stored_passwords(channel, runtime.collect_config());
  std::vector<std::string> problems = resolve_driver(channel, host);
  if (!problems.empty()) co_return problems_answer(std::move(problems));
  auto normalized = model::normalize_channel(std::move(channel));
  if (!normalized) co_return error_answer(std::move(normalized.error()));
  model::CollectConfig config = runtime.collect_config();
  place_channel(config, *normalized);
  auto installed = co_await runtime.update_collect_config(std::move(config));
  if (!installed) co_return error_answer(std::move(installed.error()));
  const std::vector<ChannelHealth> healths = runtime.channel_healths();
  co_return success_answer(*normalized, *installed, healths);
}

core::Result<void> save_collect_file(const std::filesystem::path& data_dir, const model::CollectConfig& config) {
  const std::filesystem::path path = model::collect_file_path(data_dir);
  std::error_code ec;
  // Passing `ec` keeps a failure here from throwing; the result reported is that of the write
  // below.
  std::filesystem::create_directories(path.parent_path(), ec);
  std::string text = model::write_collect_json(config);
  text += '\n';
  auto written = model::replace_collect_file(path, text);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace vexa::collect
