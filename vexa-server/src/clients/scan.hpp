#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/clients/skill_packs.hpp"

// The status of the AI desktop clients on this machine: whether each one is
// present, holds the server entry and where it points, how many skill packs
// it has and whether they are current, what to paste into it by hand and
// whether its desktop program can be opened. Reads only; any thread that may
// block.
namespace vexa::server::clients {

namespace fs = std::filesystem;

// One client's status; written with its 20 keys in declared order.
struct ClientStatus {
  std::string id;
  std::string name;
  bool recommended = false;
  bool primary = false;
  std::string role_tag;
  std::string desc;
  bool detected = false;
  bool mcp_installed = false;
  std::optional<std::string> configured_url;  // written as null when absent
  bool mcp_points_here = false;
  std::uint64_t skills_installed = 0;
  std::uint64_t skills_up_to_date = 0;
  std::uint64_t skills_total = 0;
  bool installed = false;  // = mcp_installed
  bool needs_update = false;
  std::string config_path;
  std::string copy_prompt;
  bool can_launch = false;
  std::string launch_label;
  std::string launch_hint;
};

const core::json::RecordOf<ClientStatus>& json_record(std::type_identity<ClientStatus>);

// The status of every client of kClientIds in order, the entries compared
// with the MCP address `url`, against home folder `home`; `plugin_skills`
// are the plug-in packs expected besides the built-in ones. Unreadable,
// empty or malformed files and missing folders read as absent. Never fails.
std::vector<ClientStatus> scan_clients(const fs::path& home, std::string_view url,
                                       std::span<const PluginSkill> plugin_skills);

// The card of client `id` for a caller that may not look at this machine's
// files: display data, the paste-in instruction for `url`, nothing detected
// and `skills_total` packs expected. Nothing for an unknown id.
std::optional<ClientStatus> remote_card(std::string_view id, std::string_view url, std::uint64_t skills_total);
// The remote cards of every client of kClientIds in order.
std::vector<ClientStatus> remote_cards(std::string_view url, std::uint64_t skills_total);

}  // namespace vexa::server::clients
