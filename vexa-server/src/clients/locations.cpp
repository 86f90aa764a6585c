#include "vexa-server/src/clients/locations.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "vexa-core/src/text.hpp"

namespace vexa::server::clients {

namespace {

// The value of `name` when it is set and valid UTF-8.
std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

// The trimmed value of `name` when it is set, valid UTF-8 and not blank.
std::optional<std::string_view> env_setting(const char* name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The folder that the variable `name` gives, for the own home only.
std::optional<fs::path> own_override(const char* name, const fs::path& home) {
  if (!is_own_home(home)) return std::nullopt;
  if (auto value = env_setting(name)) return fs::path(std::string(*value));
  return std::nullopt;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return fs::exists(st) && !fs::is_directory(st);
}

// A path's root flag and its non-empty parts, "/" and "\" both separating.
struct Components {
  bool rooted = false;
  std::vector<std::string_view> parts;
  bool operator==(const Components&) const = default;
};

Components components(std::string_view text) {
  Components c;
  c.rooted = !text.empty() && (text.front() == '/' || text.front() == '\\');
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) c.parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return c;
}

fs::path first_file(std::initializer_list<fs::path> candidates) {
  for (const fs::path& p : candidates) {
    if (is_file(p)) return p;
  }
  return *candidates.begin();
}

}  // namespace

core::Result<fs::path> client_home_dir() {
  for (const char* name : {"VEXA_CLIENT_HOME", "HOME", "USERPROFILE"}) {
    if (auto value = env_setting(name)) return fs::path(std::string(*value));
  }
  return core::fail("无法定位当前用户主目录（未设置 HOME / USERPROFILE）", core::ErrorKind::kInternal);
}

bool is_own_home(const fs::path& home) {
  auto own = env_text("HOME");
  if (!own) own = env_text("USERPROFILE");
  if (!own) return false;
  return components(*own) == components(home.native());
}

fs::path trae_dir(const fs::path& home) {
  return own_override("APPDATA", home).value_or(home / "AppData" / "Roaming") / "Trae CN";
}

fs::path trae_config_path(const fs::path& home) { return trae_dir(home) / "User" / "mcp.json"; }

fs::path kimi_home(const fs::path& home) { return own_override("KIMI_CODE_HOME", home).value_or(home / ".kimi-code"); }

fs::path codex_home(const fs::path& home) { return own_override("CODEX_HOME", home).value_or(home / ".codex"); }

fs::path codebuddy_config_path(const fs::path& home) {
  return first_file({home / ".codebuddy" / ".mcp.json", home / ".codebuddy" / "mcp.json", home / ".codebuddy.json"});
}

fs::path opencode_dir(const fs::path& home) { return home / ".config" / "opencode"; }

fs::path opencode_config_path(const fs::path& home) {
  const fs::path dir = opencode_dir(home);
  for (std::string_view name : kOpenCodeFiles) {
    if (is_file(dir / name)) return dir / name;
  }
  return dir / "opencode.json";
}

std::optional<fs::path> client_config_path(const fs::path& home, std::string_view id) {
  if (id == "workbuddy") return home / ".workbuddy" / "mcp.json";
  if (id == "codex") return codex_home(home) / "config.toml";
  if (id == "claude") return home / ".claude.json";
  if (id == "codebuddy") return codebuddy_config_path(home);
  if (id == "commandcode") return home / ".commandcode" / "mcp.json";
  if (id == "qoder") return home / ".qoder-cn" / "settings.json";
  if (id == "trae") return trae_config_path(home);
  if (id == "kimi") return kimi_home(home) / "mcp.json";
  if (id == "qwen") return home / ".qwen" / "settings.json";
  if (id == "antigravity") return home / ".gemini" / "config" / "mcp_config.json";
  if (id == "opencode") return opencode_config_path(home);
  return std::nullopt;
}

std::optional<fs::path> client_skills_dir(const fs::path& home, std::string_view id) {
  if (id == "workbuddy") return home / ".workbuddy" / "skills";
  if (id == "codex") return codex_home(home) / "skills";
  if (id == "claude") return home / ".claude" / "skills";
  if (id == "codebuddy") return home / ".codebuddy" / "skills";
  if (id == "commandcode") return home / ".commandcode" / "skills";
  if (id == "qoder") return home / ".qoder-cn" / "skills";
  if (id == "trae") return home / ".trae-cn" / "skills";
  if (id == "kimi") return kimi_home(home) / "skills";
  if (id == "qwen") return home / ".qwen" / "skills";
  if (id == "antigravity") return home / ".gemini" / "config" / "skills";
  if (id == "opencode") return opencode_dir(home) / "skills";
  return std::nullopt;
}

fs::path shared_skills_dir(const fs::path& home) { return home / ".agents" / "skills"; }

bool uses_shared_skills(std::string_view id) { return id == "codex" || id == "claude" || id == "antigravity"; }

bool client_present(const fs::path& home, std::string_view id) {
  if (id == "workbuddy") return is_folder(home / ".workbuddy");
  if (id == "codex") return is_folder(codex_home(home));
  if (id == "claude") return is_folder(home / ".claude") || is_file(home / ".claude.json");
  if (id == "codebuddy") return is_folder(home / ".codebuddy") || is_file(home / ".codebuddy.json");
  if (id == "commandcode") return is_folder(home / ".commandcode");
  if (id == "qoder") return is_folder(home / ".qoder-cn");
  if (id == "trae") return is_folder(trae_dir(home)) || is_folder(home / ".trae-cn");
  if (id == "kimi") return is_folder(kimi_home(home));
  if (id == "qwen") return is_folder(home / ".qwen");
  if (id == "antigravity") return is_folder(home / ".gemini" / "config");
  if (id == "opencode") return is_folder(opencode_dir(home));
  return false;
}

bool desktop_app_installed(std::string_view id) {
  const auto local = env_text("LOCALAPPDATA");
  if (!local) return false;
  const fs::path base{std::string(*local)};
  if (id == "workbuddy") return is_folder(base / "Programs" / "WorkBuddy") || is_folder(base / "WorkBuddy");
  if (id == "claude") return is_folder(base / "AnthropicClaude");
  if (id == "trae") return is_folder(base / "Programs" / "Trae CN");
  if (id == "codebuddy") return is_folder(base / "Programs" / "CodeBuddy") || is_folder(base / "CodeBuddy");
  return false;
}

}  // namespace vexa::server::clients
