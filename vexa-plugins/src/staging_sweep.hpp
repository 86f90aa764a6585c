#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-plugins/src/store_paths.hpp"

// Clearing the working folders that the store's operations leave under
// `.staging` when the process dies halfway through them.
namespace vexa::plugins::store {

// Removes the folders of `.staging` named by stamped_staging_dir() with the
// prefixes "install-", "unzip-", "rollback-" and "drop-" whose process is
// no longer alive (this process's own id counts as an earlier process's:
// call it at start-up, before any store operation runs). A folder holding a
// state/ folder carries a plug-in's own data that an interrupted operation
// moved there: it stays, and a warning names it once (a marker in the
// folder remembers it; find_kept_state() offers it). The uploads are swept
// (sweep_uploads()); other entries (the package downloads, trial runs) are
// left alone, and so is .prev but for the temporaries of markers whose write
// was cut short. Errors are ignored (a missing folder has none). Blocking;
// the number of working folders removed.
std::size_t sweep_staging(const PluginPaths& paths);

// The folder of the packages sent from the browser: `.staging/uploads`.
std::filesystem::path uploads_dir(const PluginPaths& paths);

// An upload unused for longer than this is deleted.
inline constexpr std::chrono::seconds kUploadMaxAge = std::chrono::hours{24};
// How often the plug-in host sweeps the uploads while it runs.
inline constexpr std::chrono::seconds kUploadSweepPeriod = std::chrono::hours{1};

// Deletes every file of `dir` whose modification time lies more than
// kUploadMaxAge before `now`; everything else (listing errors, folders,
// times in the future) is passed over. A package in use had its time set
// by note_upload_in_use(). Never fails; blocking; the number deleted.
std::size_t sweep_uploads(const std::filesystem::path& dir, std::filesystem::file_time_type now);

// Marks `package` as in use when it is a file of uploads_dir(): its
// modification time becomes `now`, so that no sweep deletes it for
// kUploadMaxAge, as long as a plan made from it lives. Any other file is
// never touched. Errors are ignored; blocking.
void note_upload_in_use(const PluginPaths& paths, const std::filesystem::path& package,
                        std::filesystem::file_time_type now);

// A plug-in's own data that an interrupted upgrade or rollback left in a
// working folder of `.staging`, while the plug-in runs with another state/.
struct KeptState {
  std::string name;  // the working folder's name, which a restore or discard names
  std::string dir;   // that folder's path, as messages show paths
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t current_files = 0;  // files in the plug-in's state/ now

  friend bool operator==(const KeptState&, const KeptState&) = default;
};

// The kept state of plug-in `id`: of the working folders "install-<id>-…"
// and "rollback-<id>-…" whose process has ended and that hold a state/
// folder (not a link), the newest. None when there is none. Blocking.
std::optional<KeptState> find_kept_state(const PluginPaths& paths, std::string_view id);

// What a restore did: where the state/ it replaced went, when that held
// files.
struct RestoredState {
  std::optional<std::filesystem::path> replaced;
};

// Puts the kept state `name` (find_kept_state()'s) back as the state/ of
// plug-in `id`, whose program is stopped. A state/ that holds files is never
// dropped: it moves to `.trash/<id>-state-<stamp>` first; an empty one is
// removed. Errors: "插件「<id>」没有中断操作留下的数据可恢复" (kNotFound) when
// `name` is not the kept state of `id` any more; the system's error of a
// move, with nothing of the kept state lost.
core::Result<RestoredState> restore_kept_state(const PluginPaths& paths, std::string_view id, std::string_view name);

// Moves the kept state `name` of plug-in `id` to
// `.trash/<id>-kept-state-<stamp>` (nothing is deleted); the trash folder.
// Errors as restore_kept_state().
core::Result<std::filesystem::path> discard_kept_state(const PluginPaths& paths, std::string_view id,
                                                       std::string_view name);

}  // namespace vexa::plugins::store
