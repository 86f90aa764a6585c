#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/clients/catalogue.hpp"
#include "vexa-server/src/clients/config_file.hpp"

// The server's entry `orvanta` in the JSON configuration files of the AI
// desktop clients (comments and trailing commas allowed), in the top-level
// object `mcpServers`. A rewritten file keeps its data, not its text: the
// comments go, the keys of every object come out sorted, the layout is two
// spaces a level with a final line feed. Every check comes before the backup
// and the atomic write, so a refused edit leaves the file as it was. No
// locks, no state; any thread that may block.
namespace vexa::server::clients {

namespace fs = std::filesystem;

// The entry's name in every client's configuration.
inline constexpr std::string_view kEntryName = "orvanta";

// `text` without `//` and `/* */` comments and without commas whose next
// character other than blanks is `]` or `}`; strings are copied unchanged.
// An unterminated `/*` drops the rest of the text. Pure.
std::string strip_json_comments(std::string_view text);

// The entry object of `style` for the address `url`.
core::json::Value json_entry_for_style(EntryStyle style, std::string_view url);

// The top-level object of a client's JSON file: a missing, blank or
// non-regular file gives an empty object. Fails with the read failure of
// read_config_text, "{} 不是合法 JSON，已放弃修改以保护原配置" (the parse
// error as cause) or "{} 顶层不是 JSON 对象，已放弃修改以保护原配置".
core::Result<core::json::Object> read_config_object(const fs::path& path);

// `root` in the layout of a rewritten file: pretty, with a final line feed.
std::string config_object_text(const core::json::Object& root);

// Sets (remove = false) or removes `mcpServers.orvanta` in the file at
// `path`. Install replaces any earlier entry whole; removal of an absent
// entry writes nothing and makes no backup (changed = false); an emptied
// `mcpServers` stays as {}. Fails as read_config_object does, with
// "{} 中的 mcpServers 不是对象，请手动处理后再重试" when `mcpServers` is no
// object, and as replace_config does. Never creates a folder.
core::Result<EditOutcome> write_json_entry(const fs::path& path, std::string_view url, EntryStyle style, bool remove,
                                           const EditSeams& seams = {});

// What a configuration file says about the server entry.
struct EntryStatus {
  std::optional<std::string> configured_url;  // the address the entry names
  bool installed = false;                     // the entry exists
  bool points_here = false;                   // configured_url is the expected one
};

// The address an entry object names for `style`: the first of its address
// keys (for kHttpUrl "httpUrl", "url"; for kServerUrl "serverUrl", "url";
// otherwise "url", "httpUrl", "serverUrl") whose value is a string.
std::optional<std::string> entry_url(const core::json::Value& entry, EntryStyle style);

// Whether two MCP addresses are the same: trimmed, every trailing "/"
// removed, then equal as text (case matters).
bool same_mcp_url(std::string_view a, std::string_view b);

// The entry of the JSON file at `path` compared with `expected`. Never
// fails: a file that cannot be read or understood has no entry.
EntryStatus json_entry_status(const fs::path& path, std::string_view expected, EntryStyle style);

// The top-level object of JSON-with-comments `text`, when it is one (the
// readers' lenient form of read_config_object).
std::optional<core::json::Object> parse_config_object(std::string_view text);

}  // namespace vexa::server::clients
