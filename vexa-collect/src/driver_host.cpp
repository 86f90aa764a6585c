#include "vexa-collect/src/driver_host.hpp"

namespace vexa::collect {

std::optional<model::DriverSpec> PluginHost::driver_spec(std::string_view plugin_id) const {
  auto handle = driver_plugin(plugin_id);
  if (!handle) return std::nullopt;
  return std::move(handle->driver);
}

}  // namespace vexa::collect
