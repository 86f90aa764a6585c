#include "vexa-server/src/mcp/host_plugin_tools.hpp"

#include <utility>

#include "vexa-plugins/src/tool_calls.hpp"
#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/mcp/plugin_tool_catalogue.hpp"
#include "vexa-server/src/mcp/plugin_tool_runner.hpp"

namespace vexa::server::mcp_api {

namespace {

class HostPluginTools final : public PluginTools {
 public:
  explicit HostPluginTools(std::shared_ptr<plugins::host::PluginHost> host) : host_(std::move(host)) {}

  std::vector<core::json::Value> management_descriptors() const override {
    return plugins_api::plugin_tool_descriptors();
  }
  std::vector<ExposedTool> exposed_tools() const override { return plugins::host::exposed_tools(*host_); }
  std::optional<std::uint64_t> catalogue_version() const override { return plugins::host::lending_version(*host_); }
  asio::awaitable<core::json::Value> run(AppState state, std::string name, core::json::Value arguments,
                                         bool local) const override {
    state.plugins = host_;
    co_return co_await plugins_api::run_plugin_tool(std::move(state), std::move(name), std::move(arguments), local);
  }

 private:
  // constant after construction
  std::shared_ptr<plugins::host::PluginHost> host_;
};

}  // namespace

std::shared_ptr<const PluginTools> host_plugin_tools(std::shared_ptr<plugins::host::PluginHost> host) {
  return std::make_shared<const HostPluginTools>(std::move(host));
}

}  // namespace vexa::server::mcp_api
