#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/clients/scan.hpp"

// Installing the server into one AI desktop client, or removing it: the
// server entry in the client's configuration file, the skill packs in its
// skills folders, and the status of every client afterwards. No lock of its
// own: callers that may run side by side serialise it. Any thread that may
// block.
namespace vexa::server::clients {

namespace fs = std::filesystem;

// What one install or removal did; written with its keys in declared order.
struct ClientMutateResult {
  bool ok = true;
  std::string client;       // trimmed, ASCII lower-cased
  std::string client_name;  // display name
  std::string action;       // "installed" or "removed"
  std::string mcp_url;      // normalised on install, trimmed on removal
  std::string config_path;
  std::optional<std::string> backup_path;  // written as null when absent
  std::uint64_t skills_touched = 0;
  std::string message;
  std::vector<ClientStatus> clients;  // scan_clients after the change
};

const core::json::RecordOf<ClientMutateResult>& json_record(std::type_identity<ClientMutateResult>);

// Installs (remove = false) or removes the server entry for `client_id`
// (trimmed and ASCII lower-cased before the catalogue is asked) with the
// MCP address `url` under home folder `home`: the configuration file first,
// then the client's own skills folder, then for Codex, Claude Code and
// Antigravity the shared home/.agents/skills (on removal only while no
// other of the three keeps its entry). `plugin_skills` are the plug-in packs
// that go with the built-in ones. Fails (kInvalid) with
// "不支持的 AI 助手「{}」，可选：{}" (the id as given, the ids of
// kClientIds), the address rule's message on install, or the failure of
// the configuration edit or the skill step; nothing is rolled back (a
// failed skill step leaves the configuration edit in place). A missing
// configuration folder is never created: the atomic writer's failure
// is returned.
core::Result<ClientMutateResult> apply_client(const fs::path& home, std::string_view client_id, std::string_view url,
                                              bool remove, std::span<const PluginSkill> plugin_skills);

}  // namespace vexa::server::clients
