#include "vexa-server/src/plugins/page_bridge.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vexa-plugins/src/plugin_views.hpp"
#include "vexa-plugins/src/tool_calls.hpp"
#include "vexa-plugins/src/ui_url.hpp"

namespace vexa::server::plugins {

namespace {

namespace host = vexa::plugins::host;
namespace json = core::json;
using core::ErrorKind;

core::Error not_installed(std::string_view id) {
  return core::Error(fmt::format("没有装插件「{}」", id), ErrorKind::kNotFound);
}

core::Error disabled(std::string_view name) {
  return core::Error(fmt::format("插件「{}」已停用", name), ErrorKind::kInvalid);
}

// `tool` of `id` called within kPageCallLimit. Every failure of the host
// (an unknown or hidden tool, a program that cannot start or waits for its
// restart, a broken answer) is a failing plug-in to the page: kPeer, with
// every cause in the text.
asio::awaitable<core::Result<json::Value>> call_within_limit(std::shared_ptr<host::PluginHost> plugin_host,
                                                             std::string id, std::string tool, json::Value arguments) {
  core::Result<json::Value> result = co_await host::call_tool(std::move(plugin_host), std::move(id), std::move(tool),
                                                              std::move(arguments), kPageCallLimit);
  if (!result) co_return std::unexpected(core::Error(result.error().full(), ErrorKind::kPeer));
  co_return result;
}

}  // namespace

core::Result<PageTool> find_page_tool(const vexa::plugins::host::PluginHost& plugin_host, std::string_view id,
                                      std::string_view tool) {
  std::optional<host::PluginView> view = host::plugin_view(plugin_host, id);
  if (!view) return std::unexpected(not_installed(id));
  if (!view->ui_entry) return std::unexpected(core::Error("这个插件没有页面", ErrorKind::kInvalid));
  if (!view->enabled) return std::unexpected(disabled(view->name));
  const auto row =
      std::find_if(view->tools.begin(), view->tools.end(), [tool](const host::ToolView& t) { return t.name == tool; });
  if (row == view->tools.end()) {
    return std::unexpected(core::Error(fmt::format("插件「{}」没有工具 {}", view->name, tool), ErrorKind::kNotFound));
  }
  return PageTool{row->title, row->read_only};
}

asio::awaitable<core::Result<json::Value>> call_page_tool(std::shared_ptr<vexa::plugins::host::PluginHost> plugin_host,
                                                          std::string id, std::string tool, json::Value arguments) {
  if (arguments.kind() != json::Kind::kObject) arguments = json::Value(json::Object{});
  co_return co_await call_within_limit(std::move(plugin_host), std::move(id), std::move(tool), std::move(arguments));
}

core::Result<UiTool> find_ui_tool(const vexa::plugins::host::PluginHost& plugin_host, std::string_view id) {
  std::optional<host::PluginView> view = host::plugin_view(plugin_host, id);
  if (!view) return std::unexpected(not_installed(id));
  if (!view->ui_tool) return std::unexpected(core::Error("这个插件没有界面工具", ErrorKind::kInvalid));
  return UiTool{view->name, *view->ui_tool, view->enabled};
}

asio::awaitable<core::Result<std::string>> ask_ui_url(std::shared_ptr<vexa::plugins::host::PluginHost> plugin_host,
                                                      std::string id, UiTool ui) {
  if (!ui.enabled) co_return std::unexpected(disabled(ui.plugin_name));
  core::Result<json::Value> result =
      co_await call_within_limit(std::move(plugin_host), std::move(id), ui.tool, json::Value(json::Object{}));
  if (!result) co_return std::unexpected(result.error());
  std::optional<std::string> url = vexa::plugins::registry::ui_url_from_tool_result(*result);
  if (!url) {
    co_return std::unexpected(core::Error(
        fmt::format("插件「{}」的 {} 没有返回本机网页地址（只认 127.0.0.1 / localhost）", ui.plugin_name, ui.tool),
        ErrorKind::kPeer));
  }
  co_return std::move(*url);
}

}  // namespace vexa::server::plugins
