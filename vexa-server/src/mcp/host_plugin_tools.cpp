/*
 * Presents a plug-in host as the PluginTools that the catalogue and the executor work with.
 * Reading the exposed tools also arms a watch on the settings file, and the version combines that
 * watch with the host's tools generation, so a changed version tells a caller that its list is
 * stale.
 */
#include "vexa-server/src/mcp/host_plugin_tools.hpp"

#include <utility>

#include "vexa-plugins/src/settings_watch.hpp"
#include "vexa-plugins/src/tool_calls.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/mcp/plugin_tool_catalogue.hpp"
#include "vexa-server/src/mcp/plugin_tool_runner.hpp"

namespace vexa::server::mcp {

namespace {

class HostPluginTools final : public PluginTools {
 public:
  // settings_ takes its path through host_, since the parameter has been moved from; host_ must
  // therefore stay declared before settings_.
  explicit HostPluginTools(std::shared_ptr<vexa::plugins::host::PluginHost> host)
      : host_(std::move(host)), settings_(host_->paths().plugins) {}

  std::vector<core::json::Value> management_descriptors() const override { return mcp::plugin_tool_descriptors(); }
  std::vector<ExposedTool> exposed_tools() const override {
    // Armed before the read, so that a settings change made while the tools are being read is not
    // missed.
    settings_.arm();
    return vexa::plugins::host::exposed_tools(*host_);
  }
  // The lent tools change with the programs' reports (the host's tools
  // generation) and with the settings file; the management tools never do.
  std::optional<std::uint64_t> catalogue_version() const override {
    const std::optional<std::uint64_t> settings = settings_.version();
    if (!settings) return std::nullopt;
    std::uint64_t mixed = 0xcbf29ce484222325ULL;
    // The multiplier is odd, so a change in just one of the two parts gives a different number.
    for (const std::uint64_t part : {host_->tools_generation(), *settings}) mixed = (mixed ^ part) * 0x100000001b3ULL;
    return mixed;
  }
  asio::awaitable<core::json::Value> run(net::AppState state, std::string name, core::json::Value arguments,
                                         bool local) const override {
    // Replaces the state's host, so the runner works on the same host whose tools were listed.
    state.plugins = host_;
    co_return co_await mcp::run_plugin_tool(std::move(state), std::move(name), std::move(arguments), local);
  }

 private:
  // constant after construction
  std::shared_ptr<vexa::plugins::host::PluginHost> host_;
  // guards itself
  mutable vexa::plugins::store::SettingsWatch settings_;
};

}  // namespace

std::shared_ptr<const PluginTools> host_plugin_tools(std::shared_ptr<vexa::plugins::host::PluginHost> host) {
  return std::make_shared<const HostPluginTools>(std::move(host));
}

}  // namespace vexa::server::mcp
