#include "vexa-plugins/src/reconcile.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vexa-plugins/src/predicates.hpp"

namespace vexa::plugins::host {

namespace json = core::json;

namespace {

std::string tool_name(const json::Value& tool) {
  const json::Value* name = tool.find("name");
  return name != nullptr && name->kind() == json::Kind::kString ? name->as_string() : std::string();
}

bool exportable(std::string_view id, std::string_view name) {
  if (name.empty() || fmt::format("plugin__{}__{}", id, name).size() > kExposedNameBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

ReconciledTools declared_only(const manifest::Manifest& manifest, std::vector<json::Value> reported) {
  ReconciledTools out;
  std::set<std::string, std::less<>> kept_names;
  for (json::Value& tool : reported) {
    std::string name = tool_name(tool);
    if (std::find(manifest.tools.begin(), manifest.tools.end(), name) == manifest.tools.end()) {
      out.notes.push_back(fmt::format("程序报了说明书里没声明的工具「{}」，已隐藏", name));
      continue;
    }
    kept_names.insert(std::move(name));
    out.kept.push_back(std::move(tool));
  }
  for (const std::string& declared : manifest.tools) {
    if (!kept_names.contains(declared)) {
      out.notes.push_back(fmt::format("说明书声明了工具「{}」，但程序没有报上来", declared));
    }
  }
  return out;
}

ReconciledTools judged_one_by_one(const manifest::Manifest& manifest, std::vector<json::Value> reported) {
  ReconciledTools out;
  std::set<std::string, std::less<>> kept_names;
  for (json::Value& tool : reported) {
    std::string name = tool_name(tool);
    if (manifest::is_write_like_tool_name(name)) {
      out.notes.push_back(fmt::format("工具「{}」看起来是往设备写值，已隐藏（架构决策 D02 只读）", name));
    } else if (!exportable(manifest.id, name)) {
      out.notes.push_back(fmt::format("工具名「{}」太长或带了特殊字符，转不出去，已隐藏", name));
    } else if (kept_names.contains(name)) {
      out.notes.push_back(fmt::format("工具名「{}」重复，只留第一个", name));
    } else {
      kept_names.insert(std::move(name));
      out.kept.push_back(std::move(tool));
    }
  }
  return out;
}

}  // namespace

ReconciledTools reconcile_tools(const manifest::Manifest& manifest, std::vector<json::Value> reported) {
  if (manifest.kv_compat) return judged_one_by_one(manifest, std::move(reported));
  return declared_only(manifest, std::move(reported));
}

}  // namespace vexa::plugins::host
