/*
 * Answers a caller's narrower or differently shaped question from the host's two virtual calls:
 * driver_spec() and find_driver() go through driver_plugin(), and call_tool_text() wraps
 * call_tool() in a JSON parse before and a JSON write after.
 */
#include "vexa-collect/src/driver_host.hpp"

#include <utility>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_writer.hpp"

namespace vexa::collect {

std::optional<model::DriverSpec> PluginHost::driver_spec(std::string_view plugin_id) const {
  auto handle = driver_plugin(plugin_id);
  if (!handle) return std::nullopt;
  return std::move(handle->driver);
}

asio::awaitable<std::optional<DriverHandle>> PluginHost::find_driver(std::string plugin_id,
                                                                     core::BlockingPool blocking) const {
  // The lambda refers to `plugin_id` from a pool thread; the by-value parameter lives in this
  // coroutine's frame, which stays until the awaited run is over.
  auto lookup = [this, &plugin_id] { return driver_plugin(plugin_id); };
  co_return co_await blocking.run(lookup);
}

asio::awaitable<core::Result<ToolResultText>> PluginHost::call_tool_text(std::string plugin_id, std::string tool,
                                                                         std::shared_ptr<const std::string> arguments,
                                                                         std::chrono::milliseconds timeout) {
  auto parsed = core::json::parse_value(*arguments);
  // Text that does not parse ends here as kInvalid, before any plug-in is called.
  if (!parsed) co_return core::fail(parsed.error().text(), core::ErrorKind::kInvalid);
  auto result = co_await call_tool(std::move(plugin_id), std::move(tool), std::move(*parsed), timeout);
  if (!result) co_return core::fail(std::move(result.error()));
  ToolResultText out;
  core::json::TextWriter(out.line).value(*result);
  // `at` stays 0, as the line holds nothing but the written value.
  out.size = out.line.size();
  co_return out;
}

}  // namespace vexa::collect
