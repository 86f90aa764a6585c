#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::plugins::host {
class PluginHost;
}

namespace vexa::server::plugins_api {

// What the rollback and uninstall plans and their execution show of an
// installed plug-in.
struct InstalledCard {
  std::string name;  // the id when its manifest did not load
  std::string version;
  std::optional<std::string> prev_version;  // of the copy kept for a rollback
  std::vector<std::string> skills;
  std::vector<std::string> tools;  // "plugin__<id>__<tool>", in the plug-in's order
};

// The card of the installed plug-in `id` (exact text), none when the host
// has no such plug-in. Reads the kept version's plugin.json: blocks on the
// file system.
std::optional<InstalledCard> installed_card(const plugins::host::PluginHost& host, std::string_view id);

}  // namespace vexa::server::plugins_api
