/*
 * Renders the entry in the client's own format and sets it into a fixed request text. The
 * catalogue decides format, style and file; the entry itself comes from the same builders that the
 * file editors use, so pasted and written entries agree.
 */
#include "vexa-server/src/clients/copy_prompt.hpp"

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/src/clients/codex_config.hpp"
#include "vexa-server/src/clients/json_config.hpp"
#include "vexa-server/src/clients/opencode_config.hpp"

namespace vexa::server::clients {

namespace j = core::json;

namespace {

// {"<outer>": {"orvanta": entry}} in the pretty layout.
std::string wrapped(std::string_view outer, j::Value entry) {
  j::Object servers;
  servers.insert_or_assign(std::string(kEntryName), std::move(entry));
  j::Object root;
  root.insert_or_assign(std::string(outer), std::move(servers));
  return j::to_pretty(j::Value(std::move(root)));
}

std::string snippet(const ClientEntry& entry, std::string_view url) {
  switch (entry.format) {
    case EntryFormat::kCodexToml: return codex_entry_table(url);
    case EntryFormat::kOpenCode: return wrapped("mcp", opencode_entry_object(url, false));
    case EntryFormat::kJson: break;
  }
  // Reached only by the JSON format; the other two cases return their own layout above.
  return wrapped("mcpServers", json_entry_for_style(entry.style, url));
}

}  // namespace

std::string copy_prompt(std::string_view id, std::string_view name, std::string_view url) {
  const ClientEntry entry =
      client_entry(id).value_or(ClientEntry{EntryFormat::kJson, EntryStyle::kTypeHttp, "MCP 配置文件"});
  // The positional {0} lets the name appear twice. Braces inside the address or the entry are
  // harmless, since arguments are not scanned for placeholders.
  return fmt::format(
      "请帮我把「Orvanta (orvanta)」接入 {0}（含 16 项只读监控与组态能力）。\n"
      "接口地址：{1}\n"
      "请在备份原配置后将下方条目合并写入 {2}（保留原有其他配置），完成后告诉我重启 {0} 即可生效：\n"
      "```\n"
      "{3}\n"
      "```",
      name, url, entry.paste_in_path, snippet(entry, url));
}

}  // namespace vexa::server::clients
