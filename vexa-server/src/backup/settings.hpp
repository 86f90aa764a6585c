#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"

// The backup settings of the server, backup.json in the data directory: the
// daily scheduled backup (on or off, its time of day, how many scheduled
// snapshots stay), the folder of snapshots and the record of the last
// scheduled or manual run. Nothing caches it: every user reads it afresh.
namespace vexa::server::backup {

inline constexpr std::string_view kSettingsFile = "backup.json";
inline constexpr std::string_view kBackupLog = "orvanta::backup";

// The last scheduled or manual run. Read: `at`, `ok` and `message`
// required, the rest defaulted.
struct LastRun {
  std::string at;  // local RFC 3339 time with a numeric offset; its first ten bytes are the local date
  bool ok = false;
  std::string message;
  std::optional<std::string> file;
  std::uint32_t attempts = 0;  // scheduled runs on the local date of `at`
  std::optional<std::string> last_auto_ok_date;

  friend bool operator==(const LastRun&, const LastRun&) = default;
};

// The whole content of backup.json. Every key may be missing; `enabled`,
// `time` and `keep` must not be null; undeclared keys are skipped; a key
// given twice is an error. Values are taken as written, without range
// checks or trimming.
struct BackupSettings {
  bool enabled = true;
  std::string time = "00:00";
  std::uint32_t keep = 7;
  std::optional<std::string> dir;
  std::optional<LastRun> last;

  friend bool operator==(const BackupSettings&, const BackupSettings&) = default;
};

const core::json::RecordOf<LastRun>& json_record(std::type_identity<LastRun>);
const core::json::RecordOf<BackupSettings>& json_record(std::type_identity<BackupSettings>);

// The member of backup.json that `key` names, or kSkip for any other key.
enum class BackupSettingsField : std::uint8_t { kEnabled, kTime, kKeep, kDir, kLast, kSkip };
BackupSettingsField backup_settings_field_from_str(std::string_view key);

// Reads `text` as a BackupSettings document. Error: the JSON reader's
// (kInvalid).
core::Result<BackupSettings> parse_settings(std::string_view text);

// The settings of `data_dir`. A missing or unreadable file (also one that
// is not UTF-8) gives the defaults silently; a file that breaks the reading
// rules gives the defaults and the warning "备份设置 {} 解析失败，按默认值处理：{}".
// Never fails; blocking.
BackupSettings load_settings(const std::filesystem::path& data_dir);

// The text that save_settings() writes: pretty JSON with two spaces a
// level, null for an absent `dir`, `last`, `file` or `last_auto_ok_date`,
// one line feed at the end.
std::string settings_text(const BackupSettings& settings);

// Writes `settings` to backup.json, replacing the file in one rename; the
// data directory is created first ("创建数据目录失败：{}" over the system's
// error). Errors of the atomic write otherwise. Blocking.
core::Result<void> save_settings(const std::filesystem::path& data_dir, const BackupSettings& settings);

// Loads the settings, lets `change` edit them and saves them, all under one
// process-wide mutex, so that two writers (the settings endpoint, the run
// recorder) never lose each other's change. The mutex is held only over
// this read-modify-write, never during a snapshot. Blocking.
core::Result<void> update_settings(const std::filesystem::path& data_dir,
                                   const std::function<void(BackupSettings&)>& change);

// The folder that snapshots go to: `dir` trimmed of white space at both
// ends when that leaves text, else <data_dir>/backups.
std::filesystem::path backup_dir(const std::filesystem::path& data_dir, const BackupSettings& settings);

}  // namespace vexa::server::backup
