#include "vexa-server/src/clients/apply.hpp"

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/src/clients/codex_config.hpp"
#include "vexa-server/src/clients/json_config.hpp"
#include "vexa-server/src/clients/locations.hpp"
#include "vexa-server/src/clients/mcp_url.hpp"
#include "vexa-server/src/clients/opencode_config.hpp"

namespace vexa::server::clients {

namespace {

struct Edit {
  fs::path config;
  EditOutcome outcome;
};

// Every refusal of this operation answers as bad input, whatever step made it.
core::Error invalid(core::Error e) { return std::move(e.with_kind(core::ErrorKind::kInvalid)); }

std::string normalised_id(std::string_view id) { return core::ascii_lower(core::trim_unicode(id)); }

core::Result<Edit> edit_config(const fs::path& home, std::string_view id, const ClientEntry& entry,
                               std::string_view url, bool remove) {
  switch (entry.format) {
    case EntryFormat::kCodexToml: {
      const fs::path file = codex_home(home) / "config.toml";
      auto done = write_codex_entry(file, url, remove);
      if (!done) return core::fail(std::move(done.error()));
      return Edit{file, *done};
    }
    case EntryFormat::kOpenCode: {
      auto done = write_opencode_entry(home, url, remove);
      if (!done) return core::fail(std::move(done.error()));
      return Edit{std::move(done->path), done->outcome};
    }
    case EntryFormat::kJson: break;
  }
  const fs::path file = client_config_path(home, id).value_or(fs::path());
  auto done = write_json_entry(file, url, entry.style, remove);
  if (!done) return core::fail(std::move(done.error()));
  return Edit{file, *done};
}

core::Result<std::uint64_t> sync_skills(const fs::path& home, std::string_view id, bool remove,
                                        std::span<const PluginSkill> plugin_skills) {
  auto own = install_skills(client_skills_dir(home, id).value_or(fs::path()), remove, plugin_skills);
  if (!own) return core::fail(std::move(own.error()));
  std::uint64_t touched = *own;
  if (!uses_shared_skills(id) || (remove && shared_entry_elsewhere(home, id))) return touched;
  auto shared = install_skills(shared_skills_dir(home), remove, plugin_skills);
  if (!shared) return core::fail(std::move(shared.error()));
  return touched + *shared;
}

std::string message_for(std::string_view id, std::string_view name, bool remove, std::size_t packs) {
  if (remove) return fmt::format("已从 {} 移除 Orvanta 的接入配置与实施技能，重启 {} 后生效。", name, name);
  if (id == "workbuddy") {
    return "已成功加入 WorkBuddy！请重启 WorkBuddy，并在「MCP 服务管理」找到 orvanta 点击一次「信任」确认。";
  }
  return fmt::format("已成功加入 {}（写入连接配置与 {} 项实施技能），重启 {} 后即可生效。", name, packs, name);
}

}  // namespace

const core::json::RecordOf<ClientMutateResult>& json_record(std::type_identity<ClientMutateResult>) {
  namespace j = core::json;
  using R = ClientMutateResult;
  static const auto r =
      j::Record::of<R>("ClientMutateResult", {
                                                 j::required<&R::ok>("ok"),
                                                 j::required<&R::client>("client"),
                                                 j::required<&R::client_name>("client_name"),
                                                 j::required<&R::action>("action"),
                                                 j::required<&R::mcp_url>("mcp_url"),
                                                 j::required<&R::config_path>("config_path"),
                                                 j::field<&R::backup_path>("backup_path").null_when_absent(),
                                                 j::required<&R::skills_touched>("skills_touched"),
                                                 j::required<&R::message>("message"),
                                                 j::required<&R::clients>("clients"),
                                             });
  return r;
}

core::Result<ClientMutateResult> apply_client(const fs::path& home, std::string_view client_id, std::string_view url,
                                              bool remove, std::span<const PluginSkill> plugin_skills) {
  const std::string id = normalised_id(client_id);
  const auto info = client_info(id);
  const auto entry = client_entry(id);
  if (!info || !entry) {
    std::string all;
    for (std::string_view known : kClientIds) all += all.empty() ? std::string(known) : fmt::format(", {}", known);
    return core::fail(fmt::format("不支持的 AI 助手「{}」，可选：{}", client_id, all), core::ErrorKind::kInvalid);
  }
  std::string address(core::trim_unicode(url));
  if (!remove) {
    auto normalised = normalize_mcp_url(url);
    if (!normalised) return core::fail(invalid(std::move(normalised.error())));
    address = std::move(*normalised);
  }
  auto edit = edit_config(home, id, *entry, address, remove);
  if (!edit) return core::fail(invalid(std::move(edit.error())));
  auto touched = sync_skills(home, id, remove, plugin_skills);
  if (!touched) return core::fail(invalid(std::move(touched.error())));

  ClientMutateResult result;
  result.client = id;
  result.client_name = info->name;
  result.action = remove ? "removed" : "installed";
  result.config_path = core::display_path(edit->config);
  if (edit->outcome.backup_path) result.backup_path = core::display_path(*edit->outcome.backup_path);
  result.skills_touched = *touched;
  result.message = message_for(id, info->name, remove, builtin_packs().size() + plugin_skills.size());
  result.clients = scan_clients(home, address, plugin_skills);
  result.mcp_url = std::move(address);
  return result;
}

}  // namespace vexa::server::clients
