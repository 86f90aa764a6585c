#include "vexa-server/src/plugins/driver_aim.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-server/src/plugins/local_only.hpp"

namespace vexa::server::plugins {

namespace {

namespace json = core::json;
using core::ErrorKind;

constexpr std::string_view kChannelKey = "channel_id";
constexpr std::string_view kParamsKey = "params";

core::Error refused() { return core::Error(std::string(kPluginManage), ErrorKind::kForbidden); }

core::Result<json::Value> stored_params(std::string_view plugin_id, const std::string& channel_id,
                                        const model::CollectConfig& config) {
  const std::vector<model::ChannelConfig> channels = model::effective_channels(config);
  const auto it =
      std::find_if(channels.begin(), channels.end(), [&](const model::ChannelConfig& c) { return c.id == channel_id; });
  if (it == channels.end()) return core::fail(fmt::format("找不到通道「{}」", channel_id), ErrorKind::kNotFound);
  if (it->kind != model::ChannelKind::kPluginDriver || it->plugin_id != plugin_id) {
    return core::fail(fmt::format("通道「{}」不由插件「{}」采集", channel_id, plugin_id), ErrorKind::kInvalid);
  }
  return it->params;
}

}  // namespace

bool is_driver_tool(const model::DriverSpec& driver, std::string_view tool) {
  return tool == driver.probe || tool == driver.read || (driver.browse && tool == *driver.browse);
}

core::Result<json::Value> aim_driver_call(const model::DriverSpec* driver, std::string_view plugin_id,
                                          std::string_view tool, json::Value arguments, bool local,
                                          const model::CollectConfig& config) {
  if (driver == nullptr || !is_driver_tool(*driver, tool)) return arguments;
  if (arguments.kind() != json::Kind::kObject) {
    if (local) return arguments;
    return std::unexpected(refused());
  }
  json::Object& members = arguments.as_object();
  const json::Value* channel = members.find(kChannelKey);
  const bool gives_params = members.find(kParamsKey) != nullptr;
  if (local && (gives_params || channel == nullptr)) return arguments;
  if (gives_params || channel == nullptr) return std::unexpected(refused());
  if (channel->kind() != json::Kind::kString) return core::fail("channel_id 必须是文本", ErrorKind::kInvalid);
  core::Result<json::Value> params = stored_params(plugin_id, channel->as_string(), config);
  if (!params) return std::unexpected(std::move(params.error()));
  members.erase(kChannelKey);
  members.insert_or_assign(std::string(kParamsKey), std::move(*params));
  return arguments;
}

asio::awaitable<core::Result<json::Value>> aim_tool_call(std::shared_ptr<const vexa::plugins::host::PluginHost> host,
                                                         core::BlockingPool blocking,
                                                         std::shared_ptr<collect::Runtime> runtime, std::string id,
                                                         std::string tool, json::Value arguments, bool local) {
  const std::optional<collect::DriverHandle> driver = co_await host->find_driver(id, std::move(blocking));
  if (!driver || !is_driver_tool(driver->driver, tool)) co_return arguments;
  const model::CollectConfig config = runtime ? collect::runtime::collect_config(*runtime) : model::CollectConfig{};
  co_return aim_driver_call(&driver->driver, id, tool, std::move(arguments), local, config);
}

}  // namespace vexa::server::plugins
