#include "vexa-server/src/process/connect_ai_command.hpp"

#include <ostream>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/clients/apply.hpp"
#include "vexa-server/src/clients/locations.hpp"
#include "vexa-server/src/clients/mcp_url.hpp"
#include "vexa-server/src/clients/scan.hpp"
#include "vexa-server/src/process/server_run.hpp"

namespace vexa::server::process {

namespace {

constexpr std::size_t kNameColumn = 12;

std::string_view state_word(const clients::ClientStatus& s) {
  if (s.installed && !s.needs_update) return "已接入";
  if (s.needs_update) return "待更新";
  if (s.detected) return "已检测到·未接入";
  return "未检测到";
}

// `text` padded with blanks to `width` characters (not bytes).
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = core::char_count(text); n < width; ++n) out.push_back(' ');
  return out;
}

}  // namespace

core::Result<void> connect_ai_command(const ConnectAiCommand& cmd, std::ostream& out) {
  auto home = clients::client_home_dir();
  if (!home) return core::fail(std::move(home.error()));
  auto url = clients::normalize_mcp_url(cmd.url);
  if (!url) return core::fail(std::move(url.error()));
  const std::vector<clients::PluginSkill> plugin_skills = clients::plugin_skill_dirs(process_data_dir());
  if (!cmd.client) {
    out << fmt::format("目标 MCP 端点：{}", *url) << "\n";
    for (const clients::ClientStatus& s : clients::scan_clients(*home, *url, plugin_skills)) {
      out << fmt::format("  - {} [{}] 技能 {}/{} ({})", padded(s.name, kNameColumn), state_word(s), s.skills_installed,
                         s.skills_total, s.config_path)
          << "\n";
    }
    return {};
  }
  auto done = clients::apply_client(*home, *cmd.client, *url, cmd.uninstall, plugin_skills);
  if (!done) return core::fail(std::move(done.error()));
  out << done->message << "\n";
  out << fmt::format("配置文件：{}", done->config_path) << "\n";
  if (done->backup_path) out << fmt::format("原配置备份：{}", *done->backup_path) << "\n";
  return {};
}

}  // namespace vexa::server::process
