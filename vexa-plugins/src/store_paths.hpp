#pragma once

#include <filesystem>
#include <string_view>

// Where the plug-in store keeps its files. Under the plug-ins folder
// `<data>/plugins`:
//   <id>/            the installed version of plug-in <id> (folder name = manifest id)
//   <id>/state/      the plug-in's own data, kept across upgrades and rollbacks
//   .prev/<id>/      the version the last upgrade replaced, without its state/
//   .prev/.<id>.whole  written once .prev/<id> is whole, removed before it changes
//   .staging/        the store's working folders (stamped_staging_dir())
//   .trash/          uninstalled plug-ins, <id>-<%Y%m%d-%H%M%S>/current and /prev
//   .settings.json   the person's decisions about installed plug-ins
// and the log of plug-in <id> at `<data>/logs/plugins/<id>.log`. A name
// beginning with "." is never a plug-in. Ids given here are plain folder
// names (ids of installed plug-ins, or of manifests that passed the rules);
// the callers check that. Pure path computations: nothing here touches the
// disk. Any thread.
namespace vexa::plugins::store {

inline constexpr std::string_view kStateDir = "state";
inline constexpr std::string_view kPrevDir = ".prev";
inline constexpr std::string_view kStagingDir = ".staging";
inline constexpr std::string_view kTrashDir = ".trash";
inline constexpr std::string_view kSettingsFile = ".settings.json";
inline constexpr std::string_view kManifestFile = "plugin.json";

// The two roots of the store, built once from the data directory.
struct PluginPaths {
  std::filesystem::path plugins;  // <data>/plugins
  std::filesystem::path logs;     // <data>/logs/plugins

  friend bool operator==(const PluginPaths&, const PluginPaths&) = default;
};

PluginPaths plugin_paths(const std::filesystem::path& data_dir);

std::filesystem::path plugin_dir(const PluginPaths& paths, std::string_view id);    // <plugins>/<id>
std::filesystem::path previous_dir(const PluginPaths& paths, std::string_view id);  // <plugins>/.prev/<id>
std::filesystem::path kept_marker(const PluginPaths& paths, std::string_view id);   // <plugins>/.prev/.<id>.whole
std::filesystem::path trash_dir(const PluginPaths& paths);                          // <plugins>/.trash
std::filesystem::path staging_dir(const PluginPaths& paths);                        // <plugins>/.staging
std::filesystem::path log_path(const PluginPaths& paths, std::string_view id);      // <logs>/<id>.log

// A new working folder's name, `<plugins>/.staging/<prefix>-<stamp>-<pid>-<n>`:
// the local time "%Y%m%d%H%M%S", this process's id and the next value of the
// process-wide save counter, so that no two calls of one process give the
// same name. Creates nothing: the caller creates the folder or moves one
// there. Prefixes in use: "install-<id>", "unzip", "rollback-<id>",
// "drop-<id>" (a kept version being deleted).
std::filesystem::path stamped_staging_dir(const std::filesystem::path& plugins, std::string_view prefix);

}  // namespace vexa::plugins::store
