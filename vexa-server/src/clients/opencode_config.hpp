#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/clients/config_file.hpp"

// The server's entry in the OpenCode configuration (JSON with comments in
// home/.config/opencode): {"enabled": true, "type": "remote", "url": ...}
// under `mcp` (the flat form), or {"type": "remote", "url": ...} under
// `mcp.servers` (the nested form). No locks, no state; any thread that may
// block.
namespace vexa::server::clients {

namespace fs = std::filesystem;

// The entry object for `url`: with "enabled": true in the flat form only.
core::json::Value opencode_entry_object(std::string_view url, bool nested);

// The address of the entry in the file at `path`: the `url` string of the
// object `mcp.orvanta`, else of `mcp.servers.orvanta`; the empty text when
// that object has no string `url`; nothing when the file holds no entry or
// cannot be read or understood. Never fails.
std::optional<std::string> opencode_entry_url(const fs::path& path);

// What an OpenCode edit did and to which file.
struct OpenCodeEdit {
  fs::path path;  // the file used, or on removal without entry the one named
  EditOutcome outcome;
};

// Sets (remove = false) or removes the entry. The file is the first of
// kOpenCodeFiles that holds the entry, else opencode_config_path(home). The
// nested form is used when `mcp.servers` is an object or the top level has
// `providers`, else the flat form; an entry in the other place is removed,
// so it exists once. Removal without entry writes nothing. Fails as
// read_config_object does, with "{} 中的 mcp 不是对象，请手动处理后再重试"
// or "mcp.servers 不是对象", and as replace_config does.
core::Result<OpenCodeEdit> write_opencode_entry(const fs::path& home, std::string_view url, bool remove,
                                                const EditSeams& seams = {});

}  // namespace vexa::server::clients
