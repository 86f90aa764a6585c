#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/protocol_meta.hpp"
#include "vexa-plugins/src/host.hpp"

// Where the tools of a driver plug-in may connect. A driver's probe, read
// and browse tools take the connection parameters of a device in their
// "params" member, so a caller that chose them could point the server at
// any host, port, client id or password it reaches. A caller on another
// machine therefore names one of the configured channels of that plug-in by
// "channel_id", and the call goes out with that channel's stored
// parameters; only a caller on the server's own machine may give the
// parameters itself.
namespace vexa::server::plugins {

// Whether `tool` is one of the tools that `driver` names for probe, read or
// browse (byte for byte). Pure.
bool is_driver_tool(const model::DriverSpec& driver, std::string_view tool);

// The arguments with which the driver tool of plug-in `plugin_id` goes to
// its program (`driver` is that plug-in's driver; none: the tool is no
// driver tool and the arguments pass unchanged, as they do for any call
// from a `local` caller that gives "params" itself).
// An object with a text "channel_id" and no "params" gets that channel's
// stored parameters as "params", "channel_id" taken out; its other members
// (the tags of a read, a browse's scan) stay. The channel must be one of
// `config`'s channels with this plug-in as its driver.
// Errors: kForbidden kPluginManage (local_only.hpp) for a caller on another
// machine whose arguments carry "params" or no "channel_id" (or are no
// object); kInvalid "channel_id 必须是文本"; kNotFound "找不到通道「{id}」"; kInvalid
// "通道「{id}」不由插件「{plugin}」采集". Pure; any thread.
core::Result<core::json::Value> aim_driver_call(const model::DriverSpec* driver, std::string_view plugin_id,
                                                std::string_view tool, core::json::Value arguments, bool local,
                                                const model::CollectConfig& config);

// aim_driver_call() for `tool` of plug-in `id` as `host` knows its driver
// now (find_driver(), on `blocking` when it reads the settings file) and
// over the channels in force in `runtime` (none: no channel). The errors of
// aim_driver_call(). Awaits on the calling executor.
asio::awaitable<core::Result<core::json::Value>> aim_tool_call(
    std::shared_ptr<const vexa::plugins::host::PluginHost> host, core::BlockingPool blocking,
    std::shared_ptr<collect::Runtime> runtime, std::string id, std::string tool, core::json::Value arguments,
    bool local);

}  // namespace vexa::server::plugins
