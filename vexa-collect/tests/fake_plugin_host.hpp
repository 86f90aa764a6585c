#pragma once

// A plug-in host for tests: a table of driver plug-ins (enabled or not) and
// scripted tool results, recording every call.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "vexa-collect/src/driver_host.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::testing {

struct ToolCall {
  std::string plugin_id;
  std::string tool;
  core::json::Value arguments;
  std::chrono::milliseconds timeout{0};
};

// A tool result whose first content element carries `text`.
inline core::json::Value text_result(std::string text, bool is_error = false) {
  core::json::Object item;
  item.insert_or_assign("type", core::json::Value("text"));
  item.insert_or_assign("text", core::json::Value(std::move(text)));
  core::json::Object result;
  result.insert_or_assign("content", core::json::Value(core::json::Array{core::json::Value(std::move(item))}));
  if (is_error) result.insert_or_assign("isError", core::json::Value(true));
  return core::json::Value(std::move(result));
}

class FakePluginHost final : public collect::PluginHost {
 public:
  // A driver plug-in `id` with protocol `protocol`, tools "probe", "read"
  // and (when `browse`) "browse".
  void add_driver(std::string id, std::string protocol, bool enabled = true, bool browse = true,
                  model::ProtocolMeta meta = {}) {
    collect::DriverHandle h;
    h.plugin_id = id;
    h.plugin_name = "插件 " + id;
    h.driver.protocol = protocol;
    h.driver.probe = "probe";
    h.driver.read = "read";
    if (browse) h.driver.browse = "browse";
    if (meta.protocol.empty()) {
      meta.protocol = protocol;
      meta.display_name = protocol;
    }
    h.driver.protocol_meta = std::move(meta);
    drivers_[id] = {std::move(h), enabled};
  }

  // The result of `tool` (any plug-in): a tool result, or the host's failure.
  void script(std::string tool, core::Result<core::json::Value> result) {
    results_[std::move(tool)] = std::move(result);
  }

  std::optional<collect::DriverHandle> driver_plugin(std::string_view plugin_id) const override {
    const auto it = drivers_.find(std::string(plugin_id));
    if (it == drivers_.end() || !it->second.second) return std::nullopt;
    return it->second.first;
  }

  std::vector<collect::DriverHandle> driver_protocols() const override {
    std::vector<collect::DriverHandle> out;
    for (const auto& [id, entry] : drivers_) {
      if (entry.second) out.push_back(entry.first);
    }
    return out;
  }

  asio::awaitable<core::Result<core::json::Value>> call_tool(std::string plugin_id, std::string tool,
                                                             core::json::Value arguments,
                                                             std::chrono::milliseconds timeout) override {
    calls.push_back({plugin_id, tool, std::move(arguments), timeout});
    const auto it = results_.find(tool);
    if (it == results_.end()) co_return core::fail("no such tool", core::ErrorKind::kPeer);
    co_return it->second;
  }

  std::vector<ToolCall> calls;

 private:
  std::map<std::string, std::pair<collect::DriverHandle, bool>> drivers_;
  std::map<std::string, core::Result<core::json::Value>> results_;
};

}  // namespace vexa::testing
