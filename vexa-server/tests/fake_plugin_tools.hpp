#pragma once

// A plug-in side of the MCP tools for the tests: fixed management
// descriptors, plug-in entries lent by the real lending rule, and a runner
// that notes every call and answers "ran <name>".

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/mcp/plugin_tools.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"

namespace vexa::server::testing {

class FakePluginTools final : public vexa::server::mcp::PluginTools {
 public:
  struct Call {
    std::string name;
    core::json::Value arguments;
    bool local = false;
  };

  std::vector<core::json::Value> management_descriptors() const override { return descriptors; }
  std::vector<mcp::ExposedTool> exposed_tools() const override { return mcp::lend_tools(entries); }
  std::optional<std::uint64_t> catalogue_version() const override { return version; }
  asio::awaitable<core::json::Value> run(net::AppState, std::string name, core::json::Value arguments,
                                         bool local) const override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{name, std::move(arguments), local});
    }
    co_return vexa::server::mcp::tool_result(core::json::Value("ran " + name), false);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Set before the server starts.
  std::vector<core::json::Value> descriptors;
  std::vector<mcp::PluginToolEntry> entries;
  std::optional<std::uint64_t> version;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;  // guarded by mutex_
};

// A management descriptor of the plug-in API's shape.
inline core::json::Value management_descriptor(std::string name, bool read_only) {
  core::json::Object annotations;
  annotations.insert_or_assign("readOnlyHint", read_only);
  core::json::Object d;
  d.insert_or_assign("annotations", std::move(annotations));
  d.insert_or_assign("description", "管理 " + name);
  d.insert_or_assign("name", name);
  d.insert_or_assign("title", "标题 " + name);
  d.insert_or_assign("x_category", "插件开发");
  return d;
}

// The eight management tools, in the plug-in API's order.
inline std::vector<core::json::Value> eight_management_descriptors() {
  std::vector<core::json::Value> out;
  for (const char* name : {"vexa_plugin_spec", "vexa_plugin_list", "vexa_plugin_scaffold", "vexa_plugin_validate",
                           "vexa_plugin_try", "vexa_plugin_logs", "vexa_plugin_install"}) {
    out.push_back(management_descriptor(name, true));
  }
  out.push_back(management_descriptor("vexa_plugin_toggle", false));
  return out;
}

}  // namespace vexa::server::testing
