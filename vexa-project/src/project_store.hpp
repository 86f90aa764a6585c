#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"

// The project file store: the project's JSON files under <data>/project.
// The store keeps no state besides the data directory and takes no lock:
// callers that change project files hold the application's project write
// lock around their whole read-modify-write, and readers may run at any time
// and see the old or the new file, never a partial one (every file is
// written whole through core::write_atomic). All operations block.
namespace vexa::project {

inline constexpr std::string_view kLogTarget = "orvanta::project";

// The handle of the store; `root` is the data directory.
struct ProjectStore {
  std::filesystem::path root;

  std::filesystem::path project_dir() const { return root / "project"; }
  std::filesystem::path screens_dir() const { return project_dir() / "screens"; }
  std::filesystem::path file(std::string_view name) const { return project_dir() / name; }
};

inline constexpr std::string_view kTagsFile = "tags.json";
inline constexpr std::string_view kAlarmsFile = "alarms.json";
inline constexpr std::string_view kHistoryFile = "history.json";
inline constexpr std::string_view kOeeFile = "oee.json";
inline constexpr std::string_view kSymbolMissesFile = "symbol-misses.json";

// The whole content of a file that must be UTF-8 text. Errors: the system's
// error, or "内容不是有效的 UTF-8 文本" when a byte sequence is ill-formed.
core::Result<std::string> read_utf8_file(const std::filesystem::path& path);

// True when `path` (links followed) is an existing regular file.
bool is_file(const std::filesystem::path& path);

}  // namespace vexa::project
