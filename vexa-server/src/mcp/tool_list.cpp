#include "vexa-server/src/mcp/tool_list.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vexa-server/src/mcp/catalogue.hpp"

namespace vexa::server::plugins_api {

namespace j = core::json;

namespace {

std::string_view string_member(const j::Value& tool, std::string_view key) {
  const j::Value* v = tool.find(key);
  return v != nullptr && v->kind() == j::Kind::kString ? std::string_view(v->as_string()) : std::string_view();
}

const j::Value* object_member(const j::Value& tool, std::string_view key) {
  const j::Value* v = tool.find(key);
  return v != nullptr && v->kind() == j::Kind::kObject ? v : nullptr;
}

}  // namespace

j::Value lent_tool_descriptor(const mcp_api::ExposedTool& lent) {
  const j::Value& tool = lent.tool;
  const std::string_view own_name = string_member(tool, "name");
  const j::Value* title = tool.find("title");
  const j::Value* schema = object_member(tool, "inputSchema");
  const j::Value* annotations = object_member(tool, "annotations");
  j::Object bare_schema;
  bare_schema.insert_or_assign("type", "object");

  j::Object d;
  d.insert_or_assign("annotations", annotations != nullptr ? *annotations : j::Value(j::Object{}));
  d.insert_or_assign("description",
                     fmt::format("【插件：{}】{}", lent.plugin_name, string_member(tool, "description")));
  d.insert_or_assign("inputSchema", schema != nullptr ? *schema : j::Value(std::move(bare_schema)));
  d.insert_or_assign("name", fmt::format("plugin__{}__{}", lent.plugin_id, own_name));
  d.insert_or_assign(
      "title", title != nullptr && title->kind() == j::Kind::kString ? title->as_string() : std::string(own_name));
  d.insert_or_assign("x_category", fmt::format("插件：{}", lent.plugin_name));
  return d;
}

std::vector<j::Value> mcp_tool_list(const mcp_api::PluginTools& plugins) {
  std::vector<j::Value> list = mcp_api::builtin_tool_catalogue();
  for (j::Value& d : plugins.management_descriptors()) list.push_back(std::move(d));
  for (const mcp_api::ExposedTool& lent : plugins.exposed_tools()) list.push_back(lent_tool_descriptor(lent));
  return list;
}

}  // namespace vexa::server::plugins_api
