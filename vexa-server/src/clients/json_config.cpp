/*
 * Reads, edits and inspects a server entry in JSON that may hold comments and trailing commas.
 * Text is first reduced to plain JSON by two string-aware passes, then parsed. The write path
 * changes the parsed object in memory and hands the whole of it to replace_config. The status path
 * uses the lenient parse_config_object, which turns every fault into "no entry", whereas
 * read_config_object reports faults so that an unreadable configuration is never overwritten.
 */
#include "vexa-server/src/clients/json_config.hpp"

#include <span>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::server::clients {

namespace j = core::json;

namespace {

// Copies `text` while tracking JSON strings: `outside(i)` handles each byte
// outside a string and returns the index to go on from, strings are copied
// as they are.
template <typename Outside>
std::string walk_outside_strings(std::string_view text, Outside outside) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out += c;
      // The byte after a backslash is copied without being looked at, so the quote in "a\"b" does
      // not end the string, while the last one in "a\\" does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      ++i;
    } else if (c == '"') {
      out += c;
      in_string = true;
      ++i;
    } else {
      // `outside` appends what it wants to keep and must return an index beyond i, or the loop
      // would not end.
      i = outside(i, out);
    }
  }
  return out;
}

std::string drop_comments(std::string_view text) {
  return walk_outside_strings(text, [text](std::size_t i, std::string& out) -> std::size_t {
    // The zero byte stands in for the missing neighbour when i is the last byte.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '/' && next == '/') {
      const std::size_t eol = text.find_first_of("\n\r", i + 2);
      // Goes on at the line break itself, so the break is kept and the following line does not
      // join this one.
      return eol == std::string_view::npos ? text.size() : eol;
    }
    if (text[i] == '/' && next == '*') {
      const std::size_t close = text.find("*/", i + 2);
      return close == std::string_view::npos ? text.size() : close + 2;
    }
    out += text[i];
    return i + 1;
  });
}

std::string drop_trailing_commas(std::string_view text) {
  return walk_outside_strings(text, [text](std::size_t i, std::string& out) -> std::size_t {
    if (text[i] == ',') {
      const std::size_t next = text.find_first_not_of(" \t\n\r", i + 1);
      // In `[1, 2, ]` only the second comma goes and the blank after it stays. In `[1,,]` the
      // first comma is followed by another comma and is kept for the parser to judge.
      if (next != std::string_view::npos && (text[next] == ']' || text[next] == '}')) return i + 1;
    }
    out += text[i];
    return i + 1;
  });
}

bool is_blank(std::string_view text) { return core::trim_unicode(text).empty(); }

// The trimmed text without its trailing "/".
std::string_view url_core(std::string_view url) {
  std::string_view s = core::trim_unicode(url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string strip_json_comments(std::string_view text) { return drop_trailing_commas(drop_comments(text)); }

j::Value json_entry_for_style(EntryStyle style, std::string_view url) {
  j::Object entry;
  switch (style) {
    case EntryStyle::kTypeHttp:
      entry.insert_or_assign("type", "http");
      entry.insert_or_assign("url", url);
      break;
    case EntryStyle::kTransportHttp:
      entry.insert_or_assign("transport", "http");
      entry.insert_or_assign("url", url);
      break;
    case EntryStyle::kUrl: entry.insert_or_assign("url", url); break;
    case EntryStyle::kHttpUrl: entry.insert_or_assign("httpUrl", url); break;
    case EntryStyle::kServerUrl: entry.insert_or_assign("serverUrl", url); break;
  }
  return entry;
}

core::Result<j::Object> read_config_object(const fs::path& path) {
  std::error_code ec;
  // An empty object lets an install start from nothing, without a separate path for a new file.
  if (!fs::is_regular_file(path, ec)) return j::Object{};
  auto text = read_config_text(path);
  if (!text) return core::fail(std::move(text.error()));
  if (is_blank(*text)) return j::Object{};
  auto parsed = j::parse_value(strip_json_comments(*text));
  const std::string shown = core::display_path(path);
  if (!parsed) {
    core::Error e(fmt::format("{} 不是合法 JSON，已放弃修改以保护原配置", shown), core::ErrorKind::kInvalid);
    return core::fail(std::move(e.caused_by(parsed.error().text())));
  }
  if (parsed->kind() != j::Kind::kObject) {
    return core::fail(fmt::format("{} 顶层不是 JSON 对象，已放弃修改以保护原配置", shown), core::ErrorKind::kInvalid);
  }
  return std::move(parsed->as_object());
}

std::string config_object_text(const j::Object& root) { return j::to_file_text(j::Value(root)); }

core::Result<EditOutcome> write_json_entry(const fs::path& path, std::string_view url, EntryStyle style, bool remove,
                                           const EditSeams& seams) {
  auto root = read_config_object(path);
  if (!root) return core::fail(std::move(root.error()));
  j::Value* servers = root->find("mcpServers");
  if (servers == nullptr) {
    // `servers` points into `root`, so the edits below change the object that is written at the
    // end.
    servers = &root->insert_or_assign("mcpServers", j::Object{});
  } else if (servers->kind() != j::Kind::kObject) {
    return core::fail(fmt::format("{} 中的 mcpServers 不是对象，请手动处理后再重试", core::display_path(path)),
                      core::ErrorKind::kInvalid);
  }
  j::Object& entries = servers->as_object();
  if (remove) {
    // Leaving here also discards an `mcpServers` object added above, which so far exists only in
    // memory.
    if (!entries.erase(kEntryName)) return EditOutcome{};
  } else {
    entries.insert_or_assign(std::string(kEntryName), json_entry_for_style(style, url));
  }
  // A backup is asked for even when the file is new; backup_config then finds nothing to copy and
  // the write goes ahead.
  return replace_config(path, config_object_text(*root), true, seams);
}

std::optional<std::string> entry_url(const j::Value& entry, EntryStyle style) {
  static constexpr std::string_view kHttpUrlKeys[] = {"httpUrl", "url"};
  static constexpr std::string_view kServerUrlKeys[] = {"serverUrl", "url"};
  static constexpr std::string_view kOtherKeys[] = {"url", "httpUrl", "serverUrl"};
  // The span only refers to the key arrays, which are static and therefore outlive it.
  std::span<const std::string_view> keys = kOtherKeys;
  if (style == EntryStyle::kHttpUrl) keys = kHttpUrlKeys;
  if (style == EntryStyle::kServerUrl) keys = kServerUrlKeys;
  for (std::string_view key : keys) {
    const j::Value* v = entry.find(key);
    // A key with a value of another kind is passed over: for kHttpUrl, a numeric "httpUrl" still
    // lets a string "url" answer.
    if (v != nullptr && v->kind() == j::Kind::kString) return v->as_string();
  }
  return std::nullopt;
}

bool same_mcp_url(std::string_view a, std::string_view b) { return url_core(a) == url_core(b); }

std::optional<j::Object> parse_config_object(std::string_view text) {
  // Blank text is no object here, unlike in read_config_object, where it counts as an empty one.
  if (is_blank(text)) return std::nullopt;
  auto parsed = j::parse_value(strip_json_comments(text));
  if (!parsed || parsed->kind() != j::Kind::kObject) return std::nullopt;
  return std::move(parsed->as_object());
}

EntryStatus json_entry_status(const fs::path& path, std::string_view expected, EntryStyle style) {
  EntryStatus status;
  auto text = read_config_text(path);
  if (!text) return status;
  const auto root = parse_config_object(*text);
  if (!root) return status;
  const j::Value* servers = root->find("mcpServers");
  const j::Value* entry = servers != nullptr ? servers->find(kEntryName) : nullptr;
  // An entry that is not an object, such as null or a string, is reported as not installed.
  if (entry == nullptr || entry->kind() != j::Kind::kObject) return status;
  status.installed = true;
  status.configured_url = entry_url(*entry, style);
  status.points_here = status.configured_url && same_mcp_url(*status.configured_url, expected);
  return status;
}

}  // namespace vexa::server::clients
