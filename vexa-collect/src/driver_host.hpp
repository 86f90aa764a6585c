#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-model/src/protocol_meta.hpp"
#include "vexa-project/src/driver_protocols.hpp"

// What the channels need of the plug-in host: the enabled driver plug-ins
// and their tool calls. The server's plug-in host, plugins::host::PluginHost
// (vexa-plugins host.hpp), implements it; its queries are answered afresh on
// every call (a plug-in enabled later serves from then on) and read the
// host's settings file, so coroutines ask them on the blocking pool.
namespace vexa::collect {

// An installed and enabled driver plug-in.
struct DriverHandle {
  std::string plugin_id;
  std::string plugin_name;
  model::DriverSpec driver;
};

// A tool's result as the JSON text its program wrote: `line` holds it at
// [at, at + size).
struct ToolResultText {
  std::string line;
  std::size_t at = 0;
  std::size_t size = 0;

  std::string_view text() const { return std::string_view(line).substr(at, size); }
};

class PluginHost : public project::DriverProtocols {
 public:
  // The driver of driver_plugin(plugin_id).
  std::optional<model::DriverSpec> driver_spec(std::string_view plugin_id) const final;

  // The enabled driver plug-in `plugin_id`, or none (not installed, disabled,
  // or no driver declared). Any thread but an I/O thread (it may read a file).
  virtual std::optional<DriverHandle> driver_plugin(std::string_view plugin_id) const = 0;

  // driver_plugin(plugin_id) for a coroutine: asked on `blocking`, unless
  // the host can answer without reading a file (this default always asks).
  virtual asio::awaitable<std::optional<DriverHandle>> find_driver(std::string plugin_id,
                                                                   core::BlockingPool blocking) const;

  // Every enabled driver plug-in, in the host's order. Any thread but an I/O thread.
  virtual std::vector<DriverHandle> driver_protocols() const = 0;

  // Calls `tool` of `plugin_id` with `arguments` and returns its MCP tool
  // result, or the host's error of why the call failed: kNotFound for a
  // plug-in that is not there, kPeer for one that cannot be started, broke
  // its session or let `timeout` pass.
  virtual asio::awaitable<core::Result<core::json::Value>> call_tool(std::string plugin_id, std::string tool,
                                                                     core::json::Value arguments,
                                                                     std::chrono::milliseconds timeout) = 0;

  // call_tool() with `arguments` written already, compact JSON text whose
  // objects have their members in key order, and the result as the JSON
  // text the program wrote, a value whose meaning is call_tool()'s result.
  // This default parses the arguments, calls call_tool() and writes its
  // result.
  virtual asio::awaitable<core::Result<ToolResultText>> call_tool_text(std::string plugin_id, std::string tool,
                                                                       std::shared_ptr<const std::string> arguments,
                                                                       std::chrono::milliseconds timeout);
};

}  // namespace vexa::collect
