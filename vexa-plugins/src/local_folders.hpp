#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/write_atomic.hpp"

// The folders on this machine that the catalogue scans for plug-ins, kept in
// `<plugins>/.local-sources.json` as a JSON array of canonical absolute
// paths, oldest first. Nothing is kept in memory between calls. Blocking
// file work: call these on the blocking pool, never on an I/O thread.
namespace vexa::plugins::registry {

inline constexpr std::string_view kLocalFoldersFile = ".local-sources.json";
inline constexpr std::size_t kMaxLocalFolders = 10;

// True when `inner` equals `outer` or lies below it, component by component
// ("/a/bc" is not inside "/a/b"). Both are taken as given: pass canonical
// paths.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The list as stored. A file that does not parse as an array of strings
// reads as empty and is left alone. Without a readable file, a first list is
// derived from the parents of the installed plug-ins' folder sources in the
// settings (at most ten, none inside the plug-ins folder or the bundled
// folder) and saved when not
// empty. Never fails.
std::vector<std::string> load_local_folders(const std::filesystem::path& plugins);

// Writes the list as the whole file (two-space indentation, no final line
// feed) through ".local-sources.json.tmp" renamed over it; a file there that
// does not parse is first kept as ".local-sources.json.bad-<stamp>". Creates
// the plug-ins folder. Errors: the system's. Takes no lock: the three
// changes below take the registry lock around load-change-save.
core::Result<void> save_local_folders(const std::filesystem::path& plugins, const std::vector<std::string>& folders,
                                      core::AtomicFileOps& ops = core::AtomicFileOps::system());

// Adds the folder a person typed: trimmed, "~" or "~/..." expanded with HOME
// (else USERPROFILE), absolute, canonicalised, a folder, neither inside nor
// enclosing the plug-ins folder, not listed yet, fewer than ten listed.
// Errors (kInvalid unless said): "请填文件夹路径", "找不到用户目录，请填完整路径",
// "请填完整路径（以 / 或盘符开头，也可以用 ~/）", "文件夹不存在：{}" (kNotFound),
// "这不是文件夹：{}", "不能扫 VEXA 自己的插件目录或它的上级目录",
// kBundledAddMessage for the bundled folder or one inside it (kConflict),
// "已经在扫这个文件夹了" (kConflict), "最多扫 10 个文件夹，先「不再扫描」一个"
// (kConflict), save_local_folders()'s.
core::Result<void> add_local_folder(const std::filesystem::path& plugins, std::string_view typed,
                                    core::AtomicFileOps& ops = core::AtomicFileOps::system());

// Removes every entry equal to `folder` (exact text). Errors:
// kBundledForgetMessage (kInvalid) for the bundled folder or a path inside
// it, "没有在扫这个文件夹：{}" (kNotFound), save_local_folders()'s.
core::Result<void> forget_local_folder(const std::filesystem::path& plugins, std::string_view folder,
                                       core::AtomicFileOps& ops = core::AtomicFileOps::system());

// After an install from the local folder or zip `package`: lists its parent
// folder unless the parent lies in the plug-ins folder or the bundled folder
// or is listed already;
// the oldest entry goes when ten are listed. Silent.
void remember_local_folder(const std::filesystem::path& plugins, const std::filesystem::path& package,
                           core::AtomicFileOps& ops = core::AtomicFileOps::system());

}  // namespace vexa::plugins::registry
