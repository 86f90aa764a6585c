#include "vexa-server/src/api/tags_project.hpp"

#include <utility>

#include "vexa-server/src/project_config.hpp"
#include "vexa-server/src/project_screens.hpp"

namespace vexa::server::tags_api {
namespace {

class NoPlugins final : public collect::PluginHost {
 public:
  std::optional<collect::DriverHandle> driver_plugin(std::string_view) const override { return std::nullopt; }
  std::vector<collect::DriverHandle> driver_protocols() const override { return {}; }
  asio::awaitable<std::expected<core::json::Value, std::string>> call_tool(std::string, std::string,
                                                                           core::json::Value,
                                                                           std::chrono::milliseconds) override {
    co_return std::unexpected(std::string("未安装插件"));
  }
};

}  // namespace

core::OeeProjectConfig oee_config_or_default(core::Result<core::OeeProjectConfig> loaded) {
  return loaded ? std::move(*loaded) : core::OeeProjectConfig{};
}

core::Result<TagUses> load_tag_uses(const project::ProjectStore& store) {
  TagUses uses;
  auto screens = project::load_all_screens(store);
  if (!screens) return core::fail(std::move(screens.error()));
  uses.screens = std::move(*screens);
  auto rules = project::load_alarm_rules(store);
  if (!rules) return core::fail(std::move(rules.error()));
  uses.alarm_rules = std::move(*rules);
  if (auto groups = project::load_history_groups(store)) uses.history_groups = std::move(*groups);
  uses.oee = oee_config_or_default(project::load_oee_config(store));
  return uses;
}

const collect::PluginHost& plugins_of(const collect::Runtime& runtime) {
  static const NoPlugins none;
  if (runtime.plugin_host) return *runtime.plugin_host;
  return none;
}

}  // namespace vexa::server::tags_api
