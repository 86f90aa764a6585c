#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The plug-ins that come with the server: the folder `bundled-plugins`
// beside the running program (the build assembles it, `orvanta install`
// runs the program where it lies). The catalogue offers its plug-in folders
// like those of a scanned local folder, under the source "随附插件"; the
// folder is never stored in the local folder list, never forgotten and never
// written to. Blocking file work: any thread that may block.
namespace vexa::plugins::registry {

inline constexpr std::string_view kBundledSourceId = "bundled";
inline constexpr std::string_view kBundledSourceName = "随附插件";
inline constexpr std::string_view kBundledFolderName = "bundled-plugins";
// Replaces the folder beside the program when set and not blank (tests, and
// a program started from elsewhere than its build tree).
inline constexpr std::string_view kBundledFolderVariable = "VEXA_BUNDLED_PLUGINS_DIR";
inline constexpr std::string_view kBundledAddMessage = "「随附插件」的文件夹随服务器一起提供，已经在扫了";
inline constexpr std::string_view kBundledForgetMessage =
    "「随附插件」是随服务器一起提供的插件文件夹，只读，不能不再扫描";

// The bundled folder, canonical: VEXA_BUNDLED_PLUGINS_DIR when set and not
// blank, else the folder of /proc/self/exe joined with "bundled-plugins";
// none when that is no folder. Read anew at every call.
std::optional<std::filesystem::path> bundled_folder();

// True when `path` (canonicalised here, links followed; a path that does
// not exist is taken as given) is the bundled folder or lies inside it.
bool within_bundled_folder(const std::filesystem::path& path);

}  // namespace vexa::plugins::registry
