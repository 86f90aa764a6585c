#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The judgements of the short texts of a plug-in that the manifest rules,
// validation, the plug-in host, the scaffold and the index checks share:
// ids, tool names, versions, manifest paths, program commands, write-like
// tool names and the front matter of a skill's SKILL.md. Pure text rules
// (only has_path_separator() and program_path() look at the disk); paths
// are judged as Windows reads them, since manifests and packages also come
// from there. Texts are UTF-8; white space is Unicode white space. Nothing
// is trimmed unless said. Any thread.
namespace vexa::plugins::manifest {

// The longest plug-in id and tool name, in characters; the messages of the
// manifest rules and the authoring guide quote these.
inline constexpr std::size_t kMaxPluginIdChars = 24;
inline constexpr std::size_t kMaxToolNameChars = 30;
// The data areas a plug-in may ask to read (`data_access`), in the order
// messages and the authoring guide list them.
inline constexpr std::array<std::string_view, 4> kDataAreas = {"history", "alarms", "tags", "oee"};

// 2 to 24 characters of a-z, 0-9 and "-", beginning with a letter, not
// ending in "-", without "--". Reserved beginnings are the callers' rule.
// Also judges driver protocol ids and the ids of index entries.
bool is_valid_plugin_id(std::string_view text);

// 2 to 30 characters of a-z, 0-9 and "_", beginning with a letter, without
// "__" (a trailing "_" is allowed).
bool is_valid_tool_name(std::string_view text);

// Three dot-separated runs of ASCII digits before the first "-" or "+"
// (a pre-release or build suffix is ignored); leading zeros allowed.
bool is_three_part_version(std::string_view text);

// Whether a manifest path stays inside the plug-in folder: trimmed, not
// empty, not beginning with "/", "\" or "~", no drive prefix (":" as second
// byte), and no part between "/" and "\" that is exactly "..".
bool is_safe_relative_path(std::string_view text);

// Whether a program command names a file of the plug-in rather than a
// command on the search path: it holds "/" or "\", or `folder` holds a
// regular file of that name (not a folder, not a symbolic link). A failed
// look-up counts as false. Blocks on the file system.
bool has_path_separator(std::string_view command, const std::filesystem::path& folder);

// The program that `command` starts, as the system gets it: for a file of
// the plug-in (has_path_separator()) its path in `folder`, a "\" read as
// "/"; otherwise the bare name, for the search path. Blocks on the file
// system.
std::filesystem::path program_path(std::string_view command, const std::filesystem::path& folder);

// Whether a tool name, ASCII letters lower-cased, holds anywhere one of the
// words of writing to a device ("write_tag", "set_value", "force_tag", ...).
// Such tools are refused at installation and hidden when a plug-in reports
// them: the system never writes to devices.
bool is_write_like_tool_name(std::string_view text);

// The problems of the metadata block at the top of a skill's SKILL.md
// (byte-order marks skipped; "---", lines "name:" and "description:",
// "---"), against the skill's folder name; empty when the block is correct.
std::vector<std::string> check_skill_front_matter(std::string_view text, std::string_view folder_name);

}  // namespace vexa::plugins::manifest
