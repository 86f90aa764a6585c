#pragma once

#include <filesystem>
#include <optional>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/backup/settings.hpp"

// A change of the backup settings as the settings endpoint asks it: the
// checks of the new values, then the save that keeps the recorded `last`.
namespace vexa::server::backup {

// The settings that `body` asks for: `time` trimmed and rewritten "HH:MM",
// `dir` trimmed (none when it is empty or only white space), `enabled` and
// `keep` as given, no `last`. `program_dir` is the folder of the running
// program (none when unknown: the check is skipped). Errors (kInvalid):
// "备份时间格式应为 HH:MM（例如 00:00、23:30）", "保留份数应在 1 到 90 之间",
// "备份目录要写完整路径（例如 D:\VEXA-Backup 或 /Volumes/Backup/vexa）" for a
// relative `dir`, "备份目录不能放在程序安装目录里（升级或卸载程序会一起删掉），请换一个目录"
// for a `dir` that is the program folder or lies below it (whole components,
// `..` folded). Pure but for the path comparison, which reads the file
// system: blocking.
core::Result<BackupSettings> checked_settings(const BackupSettings& body,
                                              const std::optional<std::filesystem::path>& program_dir);

// The folder of the running program, from /proc/self/exe; none when the
// system does not say. Blocking.
std::optional<std::filesystem::path> program_folder();

// Whether `next` names another backup folder than `stored` (texts compared
// byte for byte, an absent `dir` only equal to an absent one).
bool dir_changed(const BackupSettings& stored, const BackupSettings& next);

// Whether `next` keeps fewer scheduled snapshots than `stored`, or switches
// the schedule off: a change that lets old snapshots go, which only the
// server's own machine may make (as a change of the folder).
bool protection_lowered(const BackupSettings& stored, const BackupSettings& next);

// Creates the backup folder of `next` when `create_folder` ("备份目录 {} 建不了：{}",
// kInvalid), then stores `next` with the `last` that backup.json holds at
// that moment (update_settings). Returns the settings stored. Errors of the
// save otherwise. Blocking.
core::Result<BackupSettings> save_changed_settings(const std::filesystem::path& data_dir, BackupSettings next,
                                                   bool create_folder);

}  // namespace vexa::server::backup
