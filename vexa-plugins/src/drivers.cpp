// The plug-in host as the runtime's driver seam.
#include <utility>

#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/tool_calls.hpp"

namespace vexa::plugins::host {

namespace {

// Shared by the lookups below, which deal with the enabled setting themselves. The manifest is
// tested before it is read through, so an entry without one counts as providing no driver.
std::optional<collect::DriverHandle> driver_of(const PluginEntry& entry) {
  if (!entry.manifest() || !entry.manifest()->provides.driver) return std::nullopt;
  return collect::DriverHandle{entry.id(), entry.manifest()->name, *entry.manifest()->provides.driver};
}

}  // namespace

std::optional<collect::DriverHandle> PluginHost::driver_plugin(std::string_view plugin_id) const {
  const std::shared_ptr<PluginEntry> entry = find_plugin(plugin_id);
  if (!entry || !plugin_setting(plugin_id).enabled) return std::nullopt;
  return driver_of(*entry);
}

asio::awaitable<std::optional<collect::DriverHandle>> PluginHost::find_driver(std::string plugin_id,
                                                                              core::BlockingPool blocking) const {
  // `shared` must stay alive as a local because `settings` is only a reference into what it points
  // to.
  const SharedSettings shared = co_await shared_settings();
  const core::Result<store::Settings>& settings = *shared;
  // When the settings do not load, the base class's lookup answers instead. The id is moved from
  // in this branch alone, which returns, so the uses further down still see it whole.
  if (!settings) co_return co_await collect::PluginHost::find_driver(std::move(plugin_id), std::move(blocking));
  const std::shared_ptr<PluginEntry> entry = find_plugin(plugin_id);
  if (!entry) co_return std::nullopt;
  const auto setting = settings->plugins.find(plugin_id);
  // A plug-in the settings do not mention counts as enabled; only an explicit entry switched off
  // hides it.
  if (setting != settings->plugins.end() && !setting->second.enabled) co_return std::nullopt;
  co_return driver_of(*entry);
}

std::vector<collect::DriverHandle> PluginHost::driver_protocols() const {
  // Loaded once per call, ahead of the loop, so that all entries are judged against the same
  // settings. The result keeps the order of entries(), leaving out disabled plug-ins and those
  // without a driver.
  const store::Settings settings = store::load_settings(paths_);
  std::vector<collect::DriverHandle> out;
  for (const std::shared_ptr<PluginEntry>& entry : entries()) {
    const auto setting = settings.plugins.find(entry->id());
    if (setting != settings.plugins.end() && !setting->second.enabled) continue;
    if (std::optional<collect::DriverHandle> driver = driver_of(*entry)) out.push_back(std::move(*driver));
  }
  return out;
}

asio::awaitable<core::Result<core::json::Value>> PluginHost::call_tool(std::string plugin_id, std::string tool,
                                                                       core::json::Value arguments,
                                                                       std::chrono::milliseconds timeout) {
  // The `host::` qualifier is needed because the member of the same name hides the free function.
  // shared_from_this() gives the callee an owning pointer to this host, so the host must itself be
  // held by a shared_ptr.
  co_return co_await host::call_tool(shared_from_this(), std::move(plugin_id), std::move(tool), std::move(arguments),
                                     timeout);
}

asio::awaitable<core::Result<collect::ToolResultText>> PluginHost::call_tool_text(
    std::string plugin_id, std::string tool, std::shared_ptr<const std::string> arguments,
    std::chrono::milliseconds timeout) {
  auto result = co_await host::call_tool_text(shared_from_this(), std::move(plugin_id), std::move(tool),
                                              std::move(arguments), timeout);
  // The error is passed on unchanged, and the result is read only after this check.
  if (!result) co_return core::fail(std::move(result.error()));
  collect::ToolResultText out{std::move(result->line), result->at, result->size};
  co_return out;
}

}  // namespace vexa::plugins::host
