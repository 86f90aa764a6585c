#include "vexa-server/src/clients/opencode_config.hpp"

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-server/src/clients/json_config.hpp"
#include "vexa-server/src/clients/locations.hpp"

namespace vexa::server::clients {

namespace j = core::json;

namespace {

bool is_object(const j::Value* v) { return v != nullptr && v->kind() == j::Kind::kObject; }

std::optional<std::string> url_of(const j::Value& entry) {
  const j::Value* url = entry.find("url");
  return url != nullptr && url->kind() == j::Kind::kString ? url->as_string() : std::string();
}

// The first candidate file that holds the entry.
std::optional<fs::path> file_with_entry(const fs::path& home) {
  for (std::string_view name : kOpenCodeFiles) {
    fs::path candidate = opencode_dir(home) / name;
    if (opencode_entry_url(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

j::Value opencode_entry_object(std::string_view url, bool nested) {
  j::Object entry;
  if (!nested) entry.insert_or_assign("enabled", true);
  entry.insert_or_assign("type", "remote");
  entry.insert_or_assign("url", url);
  return entry;
}

std::optional<std::string> opencode_entry_url(const fs::path& path) {
  const auto text = read_config_text(path);
  if (!text) return std::nullopt;
  const auto root = parse_config_object(*text);
  if (!root) return std::nullopt;
  const j::Value* mcp = root->find("mcp");
  if (!is_object(mcp)) return std::nullopt;
  if (const j::Value* entry = mcp->find(kEntryName); is_object(entry)) return url_of(*entry);
  const j::Value* servers = mcp->find("servers");
  if (const j::Value* entry = is_object(servers) ? servers->find(kEntryName) : nullptr; is_object(entry)) {
    return url_of(*entry);
  }
  return std::nullopt;
}

core::Result<OpenCodeEdit> write_opencode_entry(const fs::path& home, std::string_view url, bool remove,
                                                const EditSeams& seams) {
  const auto holder = file_with_entry(home);
  OpenCodeEdit edit{holder.value_or(opencode_config_path(home)), {}};
  if (remove && !holder) return edit;
  auto root = read_config_object(edit.path);
  if (!root) return core::fail(std::move(root.error()));

  const j::Value* old_mcp = root->find("mcp");
  const bool nested = (is_object(old_mcp) && is_object(old_mcp->find("servers"))) || root->find("providers") != nullptr;
  j::Value* mcp = root->find("mcp");
  if (mcp == nullptr) {
    mcp = &root->insert_or_assign("mcp", j::Object{});
  } else if (mcp->kind() != j::Kind::kObject) {
    return core::fail(fmt::format("{} 中的 mcp 不是对象，请手动处理后再重试", core::display_path(edit.path)),
                      core::ErrorKind::kInvalid);
  }
  j::Object& entries = mcp->as_object();
  bool found = entries.erase(kEntryName);
  if (j::Value* servers = entries.find("servers"); is_object(servers)) {
    found = servers->as_object().erase(kEntryName) || found;
  }
  if (remove && !found) return edit;

  if (!remove) {
    j::Object* place = &entries;
    if (nested) {
      j::Value* servers = entries.find("servers");
      if (servers == nullptr) servers = &entries.insert_or_assign("servers", j::Object{});
      if (servers->kind() != j::Kind::kObject) return core::fail("mcp.servers 不是对象", core::ErrorKind::kInvalid);
      place = &servers->as_object();
    }
    place->insert_or_assign(std::string(kEntryName), opencode_entry_object(url, nested));
  }
  auto outcome = replace_config(edit.path, config_object_text(*root), true, seams);
  if (!outcome) return core::fail(std::move(outcome.error()));
  edit.outcome = std::move(*outcome);
  return edit;
}

}  // namespace vexa::server::clients
