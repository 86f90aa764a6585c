#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The fixed knowledge about the AI desktop clients that the server registers
// itself in: their ids, display texts and how each keeps the server's MCP
// entry. Nothing here is configurable; all of it is constant data, readable
// from any thread.
namespace vexa::server::clients {

// The client ids in their fixed order; every client list follows it. Ids are
// exact, case-sensitive texts.
inline constexpr std::array<std::string_view, 11> kClientIds = {
    "workbuddy", "codex", "claude", "codebuddy",   "commandcode", "qoder",
    "trae",      "kimi",  "qwen",   "antigravity", "opencode",
};

// The display data of one client.
struct ClientInfo {
  std::string_view name;      // display name
  std::string_view role_tag;  // short badge, often empty
  std::string_view desc;      // the card's one-line text
  bool recommended = false;
  bool primary = false;  // listed first by the web UI
};

// The display data of `id`; nothing for an id outside kClientIds.
std::optional<ClientInfo> client_info(std::string_view id);

// The shape of the server entry inside a client's JSON `mcpServers` object.
enum class EntryStyle : std::uint8_t {
  kTypeHttp,       // {"type": "http", "url": ...}
  kTransportHttp,  // {"transport": "http", "url": ...}
  kUrl,            // {"url": ...}
  kHttpUrl,        // {"httpUrl": ...}
  kServerUrl,      // {"serverUrl": ...}
};

// Where a client keeps the server entry: under `mcpServers` of a JSON file,
// as the table of the Codex `config.toml`, or in the OpenCode `mcp` object.
enum class EntryFormat : std::uint8_t { kJson, kCodexToml, kOpenCode };

// How one client's configuration holds the entry.
struct ClientEntry {
  EntryFormat format = EntryFormat::kJson;
  EntryStyle style = EntryStyle::kTypeHttp;  // meaningful for kJson only
  // The file as the paste-in instruction names it to the user.
  std::string_view paste_in_path;
};

// The entry facts of `id`; nothing for an id outside kClientIds.
std::optional<ClientEntry> client_entry(std::string_view id);

}  // namespace vexa::server::clients
