#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/clients/config_file.hpp"
#include "vexa-server/src/clients/json_config.hpp"

// The server's entry in the Codex `config.toml`: the table
// [mcp_servers."orvanta"] with the single key `url`. The file is edited line
// by line, without a TOML parser, so that everything outside the entry's
// table keeps its text; the tables mcp_servers.orvanta,
// mcp_servers."orvanta" and mcp_servers.'orvanta' all name the entry. No
// locks, no state; any thread that may block.
namespace vexa::server::clients {

namespace fs = std::filesystem;

// The name of the table that `line` opens: the trimmed line starts with "["
// but not "[[", and what follows its first "]" is blank or a "#" comment;
// the name is the trimmed text between. Nothing for any other line, arrays
// of tables included.
std::optional<std::string> toml_table_header(std::string_view line);

// The entry's table for `url`: the header [mcp_servers."orvanta"] and the
// line url = "<url>" (backslashes and double quotes escaped), without a
// final line feed.
std::string codex_entry_table(std::string_view url);

// `text` with the entry's table, its body and its sub-tables removed, and on
// install (remove = false) the table for `url` appended after one empty line.
// A line opening an array of tables ends the entry's table too, so nothing
// outside it is lost. Line breaks come out as LF, trailing blank lines go;
// removal leaving no line gives the empty text. Pure.
std::string toml_set_entry(std::string_view text, std::string_view url, bool remove);

// Sets or removes the entry in the Codex file at `path`. An existing file is
// backed up and rewritten (on removal too, even without the entry); a
// missing one is created on install and left missing on removal. Fails with
// "读取配置失败：{}" and as replace_config does; never creates a folder.
core::Result<EditOutcome> write_codex_entry(const fs::path& path, std::string_view url, bool remove,
                                            const EditSeams& seams = {});

// The entry of the Codex file at `path` compared with `expected`: the
// address is the last `url = "..."` or `url = '...'` of the entry's table,
// escapes not interpreted. Never fails.
EntryStatus toml_entry_status(const fs::path& path, std::string_view expected);

}  // namespace vexa::server::clients
