#include "vexa-server/src/clients/scan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/src/clients/codex_config.hpp"
#include "vexa-server/src/clients/copy_prompt.hpp"
#include "vexa-server/src/clients/json_config.hpp"
#include "vexa-server/src/clients/locations.hpp"
#include "vexa-server/src/clients/opencode_config.hpp"

namespace vexa::server::clients {

namespace {

struct Located {
  EntryStatus entry;
  fs::path config;
};

// OpenCode's entry may sit in any of its candidate files; the first that
// holds one is the configuration file.
Located opencode_status(const fs::path& home, std::string_view url) {
  for (std::string_view name : kOpenCodeFiles) {
    const fs::path file = opencode_dir(home) / name;
    auto found = opencode_entry_url(file);
    if (!found) continue;
    Located l{{}, file};
    l.entry.installed = true;
    if (!found->empty()) {
      l.entry.points_here = same_mcp_url(*found, url);
      l.entry.configured_url = std::move(*found);
    }
    return l;
  }
  return {{}, opencode_config_path(home)};
}

Located entry_status(const fs::path& home, std::string_view id, const ClientEntry& entry, std::string_view url) {
  switch (entry.format) {
    case EntryFormat::kCodexToml: {
      const fs::path file = codex_home(home) / "config.toml";
      return {toml_entry_status(file, url), file};
    }
    case EntryFormat::kOpenCode: return opencode_status(home, url);
    case EntryFormat::kJson: break;
  }
  const fs::path file = client_config_path(home, id).value_or(fs::path());
  return {json_entry_status(file, url, entry.style), file};
}

struct Launch {
  bool can = false;
  std::string label;
  std::string hint;
};

Launch launch_fields(std::string_view id, std::string_view name, bool detected) {
  const bool found = desktop_app_installed(id);
  if (id == "workbuddy") {
    return {detected || found, "打开 WorkBuddy",
            "已唤起 WorkBuddy，直接粘贴发送即可（首次接入请先重启并在「MCP 服务管理」找到 orvanta 点一次「信任」）。"};
  }
  if (id == "claude") {
    if (found) return {true, "打开 Claude", "已唤起 Claude 桌面窗口，直接粘贴发送即可。"};
    return {false, "切到 Claude Code 粘贴", "未检测到 Claude 桌面端，请切到你的 Claude Code 对话框粘贴发送。"};
  }
  if (id == "trae") {
    if (found) return {true, "打开 Trae CN", "已唤起 Trae CN 窗口，直接粘贴发送即可。"};
    return {false, "切到 Trae CN 粘贴", "请切到 Trae CN 对话框粘贴发送。"};
  }
  if (id == "codebuddy") {
    if (found) return {true, "打开 CodeBuddy", "已唤起 CodeBuddy 窗口，直接粘贴发送即可。"};
    return {false, "切到 CodeBuddy 粘贴", "未检测到 CodeBuddy 桌面端，请切到 CodeBuddy 对话框粘贴发送。"};
  }
  if (id == "codex") return {false, "切到 Codex 粘贴", "未检测到 Codex 桌面端，请切到你的 Codex 对话框粘贴发送。"};
  if (id == "qoder") return {false, "切到 Qoder CN 粘贴", "请切到 Qoder CN 对话框粘贴发送。"};
  return {false, fmt::format("切到 {} 粘贴", name), fmt::format("话术已复制，切到你的 {} 对话框粘贴发送即可。", name)};
}

ClientStatus display_fields(std::string_view id, const ClientInfo& info) {
  ClientStatus s;
  s.id = id;
  s.name = info.name;
  s.recommended = info.recommended;
  s.primary = info.primary;
  s.role_tag = info.role_tag;
  s.desc = info.desc;
  return s;
}

bool needs_update(const ClientStatus& s) {
  if (!s.mcp_installed) return s.skills_installed > 0;
  return s.skills_installed < s.skills_total || s.skills_up_to_date < s.skills_total || !s.mcp_points_here;
}

ClientStatus scan_one(const fs::path& home, std::string_view id, const ClientInfo& info, std::string_view url,
                      std::span<const ExpectedSkill> plugin_skills) {
  ClientStatus s = display_fields(id, info);
  const Located located = entry_status(home, id, client_entry(id).value_or(ClientEntry{}), url);
  s.mcp_installed = located.entry.installed;
  s.configured_url = located.entry.configured_url;
  s.mcp_points_here = located.entry.points_here;
  SkillCounts counts = check_skills(client_skills_dir(home, id).value_or(fs::path()), plugin_skills);
  // The shared folder counts for a client only while no other sharing
  // client is the one keeping it.
  if (uses_shared_skills(id) && (s.mcp_installed || !shared_entry_elsewhere(home, id))) {
    const SkillCounts shared = check_skills(shared_skills_dir(home), plugin_skills);
    counts.present = std::max(counts.present, shared.present);
    counts.current = std::max(counts.current, shared.current);
  }
  s.skills_installed = counts.present;
  s.skills_up_to_date = counts.current;
  s.skills_total = builtin_packs().size() + plugin_skills.size();
  s.detected = client_present(home, id);
  s.installed = s.mcp_installed;
  s.needs_update = needs_update(s);
  s.config_path = core::display_path(located.config);
  s.copy_prompt = copy_prompt(id, info.name, url);
  Launch launch = launch_fields(id, info.name, s.detected);
  s.can_launch = launch.can;
  s.launch_label = std::move(launch.label);
  s.launch_hint = std::move(launch.hint);
  return s;
}

}  // namespace

const core::json::RecordOf<ClientStatus>& json_record(std::type_identity<ClientStatus>) {
  namespace j = core::json;
  using S = ClientStatus;
  static const auto r =
      j::Record::of<S>("ClientStatus", {
                                           j::required<&S::id>("id"),
                                           j::required<&S::name>("name"),
                                           j::required<&S::recommended>("recommended"),
                                           j::required<&S::primary>("primary"),
                                           j::required<&S::role_tag>("role_tag"),
                                           j::required<&S::desc>("desc"),
                                           j::required<&S::detected>("detected"),
                                           j::required<&S::mcp_installed>("mcp_installed"),
                                           j::field<&S::configured_url>("configured_url").null_when_absent(),
                                           j::required<&S::mcp_points_here>("mcp_points_here"),
                                           j::required<&S::skills_installed>("skills_installed"),
                                           j::required<&S::skills_up_to_date>("skills_up_to_date"),
                                           j::required<&S::skills_total>("skills_total"),
                                           j::required<&S::installed>("installed"),
                                           j::required<&S::needs_update>("needs_update"),
                                           j::required<&S::config_path>("config_path"),
                                           j::required<&S::copy_prompt>("copy_prompt"),
                                           j::required<&S::can_launch>("can_launch"),
                                           j::required<&S::launch_label>("launch_label"),
                                           j::required<&S::launch_hint>("launch_hint"),
                                       });
  return r;
}

std::vector<ClientStatus> scan_clients(const fs::path& home, std::string_view url,
                                       std::span<const PluginSkill> plugin_skills) {
  // The plug-ins' own texts are read once for the 14 folders compared.
  const std::vector<ExpectedSkill> expected = expected_skills(plugin_skills);
  std::vector<ClientStatus> list;
  for (std::string_view id : kClientIds) {
    const auto info = client_info(id);
    if (info) list.push_back(scan_one(home, id, *info, url, expected));
  }
  return list;
}

std::optional<ClientStatus> remote_card(std::string_view id, std::string_view url, std::uint64_t skills_total) {
  const auto info = client_info(id);
  if (!info) return std::nullopt;
  ClientStatus s = display_fields(id, *info);
  s.skills_total = skills_total;
  s.copy_prompt = copy_prompt(id, info->name, url);
  s.launch_label = fmt::format("切到 {} 粘贴", info->name);
  s.launch_hint = fmt::format("请复制指令或话术到本机 {} 粘贴发送。", info->name);
  return s;
}

std::vector<ClientStatus> remote_cards(std::string_view url, std::uint64_t skills_total) {
  std::vector<ClientStatus> list;
  for (std::string_view id : kClientIds) {
    if (auto card = remote_card(id, url, skills_total)) list.push_back(std::move(*card));
  }
  return list;
}

}  // namespace vexa::server::clients
