/*
 * Checks settings sent by a client, compares them with the stored ones and saves them without
 * losing the record of the last run. checked_settings() builds clean values, dir_changed() and
 * protection_lowered() classify the difference, and save_changed_settings() makes the folder and
 * stores. The checked settings carry no `last`; it is filled in only at the save, under the
 * settings mutex.
 */
#include "vexa-server/src/backup/settings_change.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/path_keys.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/backup/runs.hpp"

namespace vexa::server::backup {

namespace fs = std::filesystem;

namespace {

core::Error invalid(std::string text) { return core::Error(std::move(text), core::ErrorKind::kInvalid); }

}  // namespace

core::Result<BackupSettings> checked_settings(const BackupSettings& body, const std::optional<fs::path>& program_dir) {
  const auto minute = parse_time_of_day(body.time);
  if (!minute) return core::fail(invalid("备份时间格式应为 HH:MM（例如 00:00、23:30）"));
  if (body.keep < 1 || body.keep > 90) return core::fail(invalid("保留份数应在 1 到 90 之间"));
  // Starts from the defaults and copies field by field, so a `last` sent in `body` is not taken
  // over.
  BackupSettings next;
  next.enabled = body.enabled;
  next.keep = body.keep;
  // "7:5" parses to 425 and is stored as "07:05".
  next.time = fmt::format("{:02}:{:02}", *minute / 60, *minute % 60);
  const std::string_view dir = body.dir ? core::trim_unicode(*body.dir) : std::string_view();
  if (!dir.empty()) {
    const fs::path folder(dir);
    if (!folder.is_absolute()) {
      return core::fail(invalid("备份目录要写完整路径（例如 D:\\VEXA-Backup 或 /Volumes/Backup/vexa）"));
    }
    if (program_dir && core::path_within(folder, *program_dir)) {
      return core::fail(invalid("备份目录不能放在程序安装目录里（升级或卸载程序会一起删掉），请换一个目录"));
    }
    next.dir = std::string(dir);
  }
  return next;
}

std::optional<fs::path> program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // On a system without /proc the read fails and the result is none.
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool dir_changed(const BackupSettings& stored, const BackupSettings& next) { return stored.dir != next.dir; }

bool protection_lowered(const BackupSettings& stored, const BackupSettings& next) {
  // Going from 7 to 5 kept snapshots counts, from 7 to 10 does not. Switching off counts only when
  // the schedule was on.
  return next.keep < stored.keep || (stored.enabled && !next.enabled);
}

core::Result<BackupSettings> save_changed_settings(const fs::path& data_dir, BackupSettings next, bool create_folder) {
  // Made before the save, so that a folder that cannot be created leaves backup.json as it was.
  if (create_folder) {
    const fs::path folder = backup_dir(data_dir, next);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      return core::fail(invalid(
          fmt::format("备份目录 {} 建不了：{}", core::display_path(folder), core::Error::from_system(ec).message())));
    }
  }
  auto saved = update_settings(data_dir, [&next](BackupSettings& stored) {
    // Taken from the file inside the update, so a run recorded since the caller read the settings
    // is kept. `next` is captured by reference, which puts the same `last` into the returned
    // value.
    next.last = stored.last;
    stored = next;
  });
  if (!saved) return core::fail(std::move(saved.error()));
  return next;
}

}  // namespace vexa::server::backup
