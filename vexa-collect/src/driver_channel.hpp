#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexa-collect/src/collect_policy.hpp"
#include "vexa-collect/src/driver_host.hpp"
#include "vexa-collect/src/live_sample.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/collect_error.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/driver_protocols.hpp"

// Driver plug-in channels: the driver tool protocol (arguments and answers),
// the reading of tool results and read answers, and the check of a channel
// against its source before it is stored. No state; any thread.
namespace vexa::collect {

// The driver's answer held in an MCP tool result: the JSON of the first
// content element's text. A result flagged isError is a kComm error; a
// missing text or one that is no JSON a kProtocol error.
std::expected<core::json::Value, model::CollectError> parse_driver_result(const core::json::Value& result);

// The samples of a read answer for `names`: one per requested name (absent
// from the answer: not_exist), stamped with the local time where the driver
// gives none. An offline answer is a kComm error, one without a `samples`
// object a kProtocol error.
std::expected<LiveSampleMap, model::CollectError> read_driver_answer(const core::json::Value& answer,
                                                                     std::span<const std::string> names);
// The same with `now` as the local time of samples the driver gives none.
std::expected<LiveSampleMap, model::CollectError> read_driver_answer(const core::json::Value& answer,
                                                                     std::span<const std::string> names,
                                                                     const std::string& now);
// The same for the answer's JSON text, read once without building a tree:
// what parse_driver_result() and then read_driver_answer() give, a text
// that is no JSON refused with the same message.
std::expected<LiveSampleMap, model::CollectError> read_driver_text(std::string_view text,
                                                                   std::span<const std::string> names,
                                                                   const std::string& now);

// The same for a tool result's JSON text, read without building its tree:
// what parse_driver_result() and then read_driver_answer() give for the
// result that text holds.
std::expected<LiveSampleMap, model::CollectError> read_driver_result(std::string_view result,
                                                                     std::span<const std::string> names,
                                                                     const std::string& now);

// The quality of a read answer's quality member (null when absent).
model::Quality driver_quality(const core::json::Value* quality);

// The time-out of a read call: `timeout_ms` clamped to 500..30000.
std::chrono::milliseconds driver_read_timeout(std::uint64_t timeout_ms);

// The arguments of the read tool: `params` and one {name, address,
// data_type} per name, taken from the tag of that name in `tags` (address
// trimmed; "" and "float" without a tag), and the id of the channel read
// when one is given, so that a driver can tell its channels apart (an MQTT
// client id of the channel's own, say).
core::json::Value driver_read_arguments(const core::json::Value& params, std::span<const std::string> names,
                                        std::span<const model::TagDef> tags, std::string_view channel_id = {});
// The same with the tags looked up in `index` (name -> its last definition,
// as in `tags` above).
core::json::Value driver_read_arguments(const core::json::Value& params, std::span<const std::string> names,
                                        const TagIndex& index, std::string_view channel_id = {});

// `arguments` as compact JSON text with the members of its objects in key
// order, as the plug-in host writes a value.
std::string arguments_text(const core::json::Value& arguments);

// The read arguments last made for each channel id, as their text, kept while the
// channel's parameters and the names stay and the tags are looked up in the
// index of the same owner, which is known by its control block: a kept
// entry does not keep the owner alive, and a later owner is never taken for
// it. Thread-safe.
class KeptReadArguments {
 public:
  // arguments_text() of driver_read_arguments(channel.params, names,
  // index, channel.id), the kept one when nothing it is made of changed.
  std::shared_ptr<const std::string> get(const model::ChannelConfig& channel, std::span<const std::string> names,
                                         const TagIndex& index, std::shared_ptr<const void> index_owner);

 private:
  struct Kept {
    std::weak_ptr<const void> index_owner;
    core::json::Value params;
    std::vector<std::string> names;
    std::shared_ptr<const std::string> arguments;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Kept> by_channel_;  // guarded by mutex_
};

// One read of `names` through the channel's driver plug-in, their tags
// looked up in `index` when given (it must index `tags`), else in `tags`.
// The host's lookup of the driver reads its settings file, so it runs on
// `blocking`.
asio::awaitable<std::expected<LiveSampleMap, model::CollectError>> read_driver_channel(
    const model::ChannelConfig& channel, std::vector<std::string> names, std::span<const model::TagDef> tags,
    PluginHost& host, core::BlockingPool blocking, const TagIndex* index = nullptr);

// The same with its read arguments made already, as a value or as their
// arguments_text() (the read answer then reaches the driver as the text
// its program wrote).
asio::awaitable<std::expected<LiveSampleMap, model::CollectError>> read_driver_channel(
    const model::ChannelConfig& channel, std::vector<std::string> names, core::json::Value arguments, PluginHost& host,
    core::BlockingPool blocking);
asio::awaitable<std::expected<LiveSampleMap, model::CollectError>> read_driver_channel(
    const model::ChannelConfig& channel, std::vector<std::string> names, std::shared_ptr<const std::string> arguments,
    PluginHost& host, core::BlockingPool blocking);

using project::resolve_driver;

}  // namespace vexa::collect
