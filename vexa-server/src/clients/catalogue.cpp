#include "vexa-server/src/clients/catalogue.hpp"

#include <algorithm>

namespace vexa::server::clients {

namespace {

struct Client {
  std::string_view id;
  ClientInfo info;
  ClientEntry entry;
};

constexpr EntryFormat kJson = EntryFormat::kJson;

// In the order of kClientIds.
constexpr Client kClients[] = {
    {"workbuddy",
     {"WorkBuddy", "实施主推",
      "实施主推桌面端：点「一键加入」→ 重启 WorkBuddy → 在「MCP 服务管理」找到 orvanta 点一次「信任」即可使用", true,
      true},
     {kJson, EntryStyle::kTypeHttp, "~/.workbuddy/mcp.json"}},
    {"codex",
     {"Codex", "研发常用", "研发常用：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 重启 Codex 即可使用", false, true},
     {EntryFormat::kCodexToml, EntryStyle::kTypeHttp, "~/.codex/config.toml"}},
    {"claude",
     {"Claude Code", "研发常用", "研发常用：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 重启 Claude Code 即可使用",
      false, true},
     {kJson, EntryStyle::kTypeHttp, "~/.claude.json"}},
    {"codebuddy",
     {"CodeBuddy", "", "桌面 / IDE 助手：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 重启 CodeBuddy 即可使用", false,
      false},
     {kJson, EntryStyle::kTypeHttp, "~/.codebuddy/.mcp.json"}},
    {"commandcode",
     {"Command Code", "", "命令行助手：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 重启 Command Code 即可使用",
      false, false},
     {kJson, EntryStyle::kTransportHttp, "~/.commandcode/mcp.json"}},
    {"qoder",
     {"Qoder CN", "", "编程助手：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 重启 Qoder CN 即可使用", false, false},
     {kJson, EntryStyle::kTypeHttp, "~/.qoder-cn/settings.json"}},
    {"trae",
     {"Trae CN", "", "桌面 IDE 助手：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 退出并重开 Trae CN 即可使用", false,
      false},
     {kJson, EntryStyle::kUrl, "Trae CN 用户目录 mcp.json"}},
    {"kimi",
     {"Kimi Code", "", "命令行助手：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 重启 Kimi Code 即可使用", false,
      false},
     {kJson, EntryStyle::kUrl, "~/.kimi-code/mcp.json"}},
    {"qwen",
     {"Qwen Code", "", "命令行助手：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 重启 Qwen Code 即可使用", false,
      false},
     {kJson, EntryStyle::kHttpUrl, "~/.qwen/settings.json"}},
    {"antigravity",
     {"Antigravity", "", "智能体助手：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 新开会话即可使用", false, false},
     {kJson, EntryStyle::kServerUrl, "~/.gemini/config/mcp_config.json"}},
    {"opencode",
     {"OpenCode", "", "开源编程助手：点击「一键加入」自动配齐 VEXA 工具与实施手册 → 重启 OpenCode 即可使用", false,
      false},
     {EntryFormat::kOpenCode, EntryStyle::kTypeHttp, "~/.config/opencode/opencode.json"}},
};

static_assert(std::size(kClients) == kClientIds.size());
static_assert([] {
  for (std::size_t i = 0; i < kClientIds.size(); ++i) {
    if (kClients[i].id != kClientIds[i]) return false;
  }
  return true;
}());

const Client* find(std::string_view id) {
  const auto* it = std::find_if(std::begin(kClients), std::end(kClients), [id](const Client& c) { return c.id == id; });
  return it == std::end(kClients) ? nullptr : it;
}

}  // namespace

std::optional<ClientInfo> client_info(std::string_view id) {
  if (const Client* c = find(id)) return c->info;
  return std::nullopt;
}

std::optional<ClientEntry> client_entry(std::string_view id) {
  if (const Client* c = find(id)) return c->entry;
  return std::nullopt;
}

}  // namespace vexa::server::clients
