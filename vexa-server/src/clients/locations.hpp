#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vexa-core/src/error.hpp"

// Where the AI desktop clients keep their configuration and skills under the
// signed-in user's home folder, whether a client is present on this machine
// and whether its desktop program can be found. Pure reads of the
// environment and the file system: no lock, no cache, nothing created, so a
// folder the user makes is seen by the next call; any thread. A path that
// cannot be inspected (access denied) counts as absent.
namespace vexa::server::clients {

namespace fs = std::filesystem;

// The client home folder: the first of VEXA_CLIENT_HOME, HOME and
// USERPROFILE that is set, valid UTF-8 and not blank, trimmed. Fails with
// "无法定位当前用户主目录（未设置 HOME / USERPROFILE）" when none is.
core::Result<fs::path> client_home_dir();

// True when `home` is the signed-in user's own home folder: HOME (untrimmed)
// when set and valid UTF-8, else USERPROFILE likewise, compared with `home`
// component by component ("/" and "\" alike, a trailing separator ignored).
// Only for the own home do APPDATA, KIMI_CODE_HOME and CODEX_HOME move the
// folders below; a variable counts when set, valid UTF-8 and not blank, and
// its trimmed value is used as it is.
bool is_own_home(const fs::path& home);

// The Trae CN folder: $APPDATA/Trae CN, default home/AppData/Roaming/Trae CN.
fs::path trae_dir(const fs::path& home);
// trae_dir joined with User/mcp.json.
fs::path trae_config_path(const fs::path& home);
// The Kimi Code home: $KIMI_CODE_HOME, default home/.kimi-code.
fs::path kimi_home(const fs::path& home);
// The Codex home: $CODEX_HOME, default home/.codex; its configuration file
// is config.toml inside.
fs::path codex_home(const fs::path& home);

// The first of home/.codebuddy/.mcp.json, home/.codebuddy/mcp.json and
// home/.codebuddy.json that is a file (not a folder); none: the first.
fs::path codebuddy_config_path(const fs::path& home);

// The OpenCode configuration folder, home/.config/opencode, and its
// candidate files in the order they are tried.
fs::path opencode_dir(const fs::path& home);
inline constexpr std::array<std::string_view, 3> kOpenCodeFiles = {"opencode.jsonc", "opencode.json", "config.json"};
// The first candidate that is a file (not a folder); none: opencode.json.
fs::path opencode_config_path(const fs::path& home);

// The configuration file that client `id` is installed into (for OpenCode
// by opencode_config_path); nothing for an unknown id.
std::optional<fs::path> client_config_path(const fs::path& home, std::string_view id);
// The client's own skills folder; nothing for an unknown id.
std::optional<fs::path> client_skills_dir(const fs::path& home, std::string_view id);
// The skills folder that Codex, Claude Code and Antigravity share besides
// their own: home/.agents/skills.
fs::path shared_skills_dir(const fs::path& home);
bool uses_shared_skills(std::string_view id);

// Whether client `id` is present on this machine (its folders or files
// exist); false for an unknown id.
bool client_present(const fs::path& home, std::string_view id);

// Whether the desktop program of `id` is installed, judged by its folders
// under $LOCALAPPDATA (untrimmed); false when that variable is unset or not
// UTF-8, and for every client without a desktop program.
bool desktop_app_installed(std::string_view id);

}  // namespace vexa::server::clients
