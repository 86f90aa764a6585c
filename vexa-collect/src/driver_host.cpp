#include "vexa-collect/src/driver_host.hpp"

namespace vexa::collect {

std::optional<model::DriverSpec> PluginHost::driver_spec(std::string_view plugin_id) const {
  auto handle = driver_plugin(plugin_id);
  if (!handle) return std::nullopt;
  return std::move(handle->driver);
}

asio::awaitable<std::optional<DriverHandle>> PluginHost::find_driver(std::string plugin_id,
                                                                     core::BlockingPool blocking) const {
  auto lookup = [this, &plugin_id] { return driver_plugin(plugin_id); };
  co_return co_await blocking.run(lookup);
}

}  // namespace vexa::collect
