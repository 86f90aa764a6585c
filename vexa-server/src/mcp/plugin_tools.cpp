#include "vexa-server/src/mcp/plugin_tools.hpp"

#include <utility>

#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/mcp/tool_result.hpp"
#include "vexa-server/src/mcp/unavailable.hpp"

namespace vexa::server::mcp {

namespace j = core::json;

namespace {

class UnbuiltPluginTools final : public PluginTools {
 public:
  std::vector<j::Value> management_descriptors() const override { return {}; }
  std::vector<ExposedTool> exposed_tools() const override { return {}; }
  std::optional<std::uint64_t> catalogue_version() const override { return 0; }
  asio::awaitable<j::Value> run(net::AppState, std::string, j::Value, bool) const override {
    co_return tool_error(kNotImplemented);
  }
};

}  // namespace

std::shared_ptr<const PluginTools> unbuilt_plugin_tools() {
  static const auto tools = std::make_shared<const UnbuiltPluginTools>();
  return tools;
}

}  // namespace vexa::server::mcp
