#include "vexa-server/src/mcp/host_plugin_tools.hpp"

#include <utility>

#include "vexa-plugins/src/tool_calls.hpp"
#include "vexa-server/src/app_state.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/src/plans/unavailable.hpp"

namespace vexa::server::mcp_api {

namespace {

class HostPluginTools final : public PluginTools {
 public:
  explicit HostPluginTools(std::shared_ptr<plugins::host::PluginHost> host) : host_(std::move(host)) {}

  std::vector<core::json::Value> management_descriptors() const override { return {}; }
  std::vector<ExposedTool> exposed_tools() const override { return plugins::host::exposed_tools(*host_); }
  std::optional<std::uint64_t> catalogue_version() const override { return plugins::host::lending_version(*host_); }
  asio::awaitable<core::json::Value> run(AppState, std::string, core::json::Value, bool) const override {
    co_return tool_error(kNotImplemented);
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
