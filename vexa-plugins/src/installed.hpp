#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-plugins/src/manifest.hpp"
#include "vexa-plugins/src/store_paths.hpp"

// The plug-in folders found under the plug-ins folder, which the host turns
// into its table of installed plug-ins, and the version kept for a rollback.
// Blocking file-system work that changes nothing; any thread that may block.
namespace vexa::plugins::store {

// One plug-in folder.
struct InstalledDir {
  std::string name;  // the folder name, invalid UTF-8 shown as U+FFFD
  std::filesystem::path dir;
  // The folder's parsed plugin.json, or why the folder is not a usable
  // plug-in: "读不到 plugin.json：<system error>", the parser's message, or
  // "目录名 <name> 和说明书 id <id> 不一致".
  core::Result<manifest::Manifest> manifest;
};

// The manifest in `<dir>/plugin.json`, of either flavour. Errors:
// "读不到 plugin.json：<system error>" (also for a text that is not UTF-8)
// and the parser's message (manifest::parse()).
core::Result<manifest::Manifest> read_manifest_file(const std::filesystem::path& dir);

// The next usable entry of `listing` (an open listing of the plug-ins
// folder), which it advances; none when the listing is exhausted or breaks.
// Entries that cannot be examined, that are not folders, that are symbolic
// links or whose names begin with "." are passed over.
std::optional<InstalledDir> next_installed_dir(std::filesystem::directory_iterator& listing);

// Every usable entry of the plug-ins folder, sorted by name (bytes); empty
// when the folder cannot be listed. Never fails.
std::vector<InstalledDir> scan_installed(const PluginPaths& paths);

// The version in `<plugins>/.prev/<id>/plugin.json`; none when that file is
// missing, unreadable or no manifest of either flavour.
std::optional<std::string> previous_manifest(const PluginPaths& paths, std::string_view id);

}  // namespace vexa::plugins::store
