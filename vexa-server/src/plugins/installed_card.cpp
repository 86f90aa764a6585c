#include "vexa-server/src/plugins/installed_card.hpp"

#include <memory>

#include <fmt/format.h>

#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/src/installed.hpp"

namespace vexa::server::plugins_api {
namespace {

namespace j = core::json;
namespace host = plugins::host;

// A converted foreign manifest names no tools of its own: its tools are the
// ones its program reported.
std::vector<std::string> tool_names(host::PluginEntry& entry) {
  const plugins::manifest::Manifest& m = *entry.manifest();
  if (!m.kv_compat) return m.tools;
  return entry.status().read([](const host::ProcessStatus& s) {
    std::vector<std::string> names;
    for (const j::Value& t : s.tools) {
      const j::Value* n = t.find("name");
      if (n != nullptr && n->kind() == j::Kind::kString) names.push_back(n->as_string());
    }
    return names;
  });
}

}  // namespace

std::optional<InstalledCard> installed_card(const host::PluginHost& host, std::string_view id) {
  const std::shared_ptr<host::PluginEntry> entry = host.find_plugin(id);
  if (!entry) return std::nullopt;
  InstalledCard card;
  card.name = entry->id();
  if (entry->manifest()) {
    card.name = entry->manifest()->name;
    card.version = entry->manifest()->version;
    card.skills = entry->manifest()->skills;
    for (const std::string& tool : tool_names(*entry)) {
      card.tools.push_back(fmt::format("plugin__{}__{}", entry->id(), tool));
    }
  }
  card.prev_version = plugins::store::previous_manifest(host.paths(), entry->id());
  return card;
}

}  // namespace vexa::server::plugins_api
