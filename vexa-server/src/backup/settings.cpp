/*
 * Reads and writes backup.json through declared JSON records, with defaults standing in for
 * whatever cannot be read. Loading goes from the file's bytes through a UTF-8 check to
 * parse_settings(), and saving goes through settings_text() to an atomic write. Code that changes
 * part of the settings goes through update_settings(), which joins both halves under one mutex; a
 * separate load_settings() and save_settings() pair could overwrite a change made in between.
 */
#include "vexa-server/src/backup/settings.hpp"

#include <mutex>
#include <system_error>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"

namespace vexa::server::backup {

namespace fs = std::filesystem;
namespace json = core::json;

// Built once, on first use, and shared by reference afterwards. The strings are the keys in the
// file, so renaming one makes existing files lose that value, or fail to parse where the key is
// required.
const json::RecordOf<LastRun>& json_record(std::type_identity<LastRun>) {
  static const auto r = json::Record::of<LastRun>(
      "LastRun", {
                     json::required<&LastRun::at>("at"),
                     json::required<&LastRun::ok>("ok"),
                     json::required<&LastRun::message>("message"),
                     json::field<&LastRun::file>("file").null_when_absent(),
                     json::field<&LastRun::attempts>("attempts"),
                     json::field<&LastRun::last_auto_ok_date>("last_auto_ok_date").null_when_absent(),
                 });
  return r;
}

// No key is required here, so "{}" reads as the defaults. `last` nests the LastRun record: a
// `last` object without `at`, `ok` or `message` fails the whole document, not just that member.
const json::RecordOf<BackupSettings>& json_record(std::type_identity<BackupSettings>) {
  static const auto r = json::Record::of<BackupSettings>(
      "BackupSettings", {
                            json::field<&BackupSettings::enabled>("enabled"),
                            json::field<&BackupSettings::time>("time"),
                            json::field<&BackupSettings::keep>("keep"),
                            json::field<&BackupSettings::dir>("dir").null_when_absent(),
                            json::field<&BackupSettings::last>("last").null_when_absent(),
                        });
  return r;
}

BackupSettingsField backup_settings_field_from_str(std::string_view key) {
  if (key == "enabled") return BackupSettingsField::kEnabled;
  if (key == "time") return BackupSettingsField::kTime;
  if (key == "keep") return BackupSettingsField::kKeep;
  if (key == "dir") return BackupSettingsField::kDir;
  if (key == "last") return BackupSettingsField::kLast;
  return BackupSettingsField::kSkip;
}

core::Result<BackupSettings> parse_settings(std::string_view text) {
  auto read = json::read_text<BackupSettings>(text);
  // The path in the message tells which key broke the rules; load_settings() passes it on to the
  // log.
  if (!read) return core::fail(core::Error(read.error().text_with_path(), core::ErrorKind::kInvalid));
  return std::move(*read);
}

BackupSettings load_settings(const fs::path& data_dir) {
  const fs::path path = data_dir / kSettingsFile;
  auto bytes = core::read_file(path);
  // No file is the normal state before the first save, hence no log line, in contrast to the parse
  // failure below.
  if (!bytes || !core::is_valid_utf8(*bytes)) return BackupSettings{};
  auto settings = parse_settings(*bytes);
  if (!settings) {
    core::log::warn(kBackupLog, "备份设置 {} 解析失败，按默认值处理：{}", core::display_path(path),
                    settings.error().message());
    return BackupSettings{};
  }
  return std::move(*settings);
}

std::string settings_text(const BackupSettings& settings) { return json::to_file_text(settings); }

core::Result<void> save_settings(const fs::path& data_dir, const BackupSettings& settings) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  // A directory that exists already is no error for create_directories, so this is met only when
  // the folder really cannot be made.
  if (ec) {
    return core::fail(
        core::Error(fmt::format("创建数据目录失败：{}", core::display_path(data_dir)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(ec)));
  }
  auto written = core::write_atomic(data_dir / kSettingsFile, settings_text(settings), true);
  if (!written) return core::fail(std::move(written.error()));
  return {};
}

core::Result<void> update_settings(const fs::path& data_dir, const std::function<void(BackupSettings&)>& change) {
  static std::mutex settings_mutex;
  // Not recursive: `change` must not call update_settings() itself, or it would wait for its own
  // lock. If `change` throws, the lock is released and nothing is written.
  const std::scoped_lock lock(settings_mutex);
  BackupSettings settings = load_settings(data_dir);
  change(settings);
  return save_settings(data_dir, settings);
}

fs::path backup_dir(const fs::path& data_dir, const BackupSettings& settings) {
  if (settings.dir) {
    const std::string_view trimmed = core::trim_unicode(*settings.dir);
    // The text is copied into the path, as `trimmed` only points into `settings`.
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  return data_dir / "backups";
}

}  // namespace vexa::server::backup
