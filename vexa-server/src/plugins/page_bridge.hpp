#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"

namespace vexa::plugins::host {
class PluginHost;
}  // namespace vexa::plugins::host

// The server side of a plug-in page's calls: the page of a plug-in calls the
// tools of its own plug-in, and the UI tool of a converted plug-in answers
// the local address of the page its program serves. Whether the caller may
// (the local-only rule) is the adapter's test, between find_* and the call.
namespace vexa::server::plugins {

// How long one call of the bridge may take.
inline constexpr std::chrono::seconds kPageCallLimit{10};

// A tool of a plug-in's card, as a page asks for it.
struct PageTool {
  std::string title;
  bool read_only = false;  // its readOnlyHint is the boolean true
};

// The tool `tool` (exact name) of the card of `id`; lending plays no part.
// Errors, in this order: kNotFound "没有装插件「{id}」", kInvalid
// "这个插件没有页面", kInvalid "插件「{name}」已停用", kNotFound
// "插件「{name}」没有工具 {tool}". Blocks on the file system.
core::Result<PageTool> find_page_tool(const vexa::plugins::host::PluginHost& host, std::string_view id,
                                      std::string_view tool);

// `tool` of `id` called with `arguments` (anything but an object becomes
// {}) within kPageCallLimit: the tool's result, also one with `isError`
// true. A failure of the host is kPeer with the host's whole text. Awaits
// on the calling executor; file work goes to the host's pool.
asio::awaitable<core::Result<core::json::Value>> call_page_tool(std::shared_ptr<vexa::plugins::host::PluginHost> host,
                                                                std::string id, std::string tool,
                                                                core::json::Value arguments);

// The UI tool of a converted plug-in's card.
struct UiTool {
  std::string plugin_name;
  std::string tool;
  bool enabled = true;
};

// The UI tool of the card of `id`. Errors: kNotFound "没有装插件「{id}」",
// kInvalid "这个插件没有界面工具". Blocks on the file system.
core::Result<UiTool> find_ui_tool(const vexa::plugins::host::PluginHost& host, std::string_view id);

// The local web address that `ui` of `id` answers (called with {} within
// kPageCallLimit), in the normalised form of the URL parser. Errors: kInvalid
// "插件「{name}」已停用" (nothing is called), kPeer with the host's whole text,
// kPeer "插件「{name}」的 {tool} 没有返回本机网页地址（只认 127.0.0.1 / localhost）".
asio::awaitable<core::Result<std::string>> ask_ui_url(std::shared_ptr<vexa::plugins::host::PluginHost> host,
                                                      std::string id, UiTool ui);

}  // namespace vexa::server::plugins
