#include "vexa-server/src/backup/status.hpp"

#include <sys/statvfs.h>

#include <string>
#include <system_error>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/src/backup/settings.hpp"
#include "vexa-server/src/backup/snapshots.hpp"

namespace vexa::server::backup {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

json::Value unsigned_value(std::uint64_t n) { return json::Value(n); }

json::Value snapshot_value(const fs::path& folder, const SnapshotInfo& s) {
  json::Object o;
  o.insert_or_assign("created_at", json::Value(s.created_at));
  o.insert_or_assign("kind", json::Value(std::string(kind_word(s.kind))));
  o.insert_or_assign("kind_label", json::Value(s.kind_label));
  o.insert_or_assign("name", json::Value(s.name));
  o.insert_or_assign("size", unsigned_value(s.size));
  auto manifest = read_package_manifest(folder / s.name);
  o.insert_or_assign("summary", manifest ? summary_to_value(manifest->summary) : json::Value());
  return json::Value(std::move(o));
}

json::Value storage_value(const fs::path& data_dir, const std::vector<SnapshotInfo>& snapshots) {
  const fs::path data = data_dir / "data";
  std::uint64_t backups = 0;
  for (const SnapshotInfo& s : snapshots) backups += s.size;
  json::Object o;
  o.insert_or_assign("alarms_bytes", unsigned_value(prefix_files_size(data, "alarms.sqlite")));
  o.insert_or_assign("backups_bytes", unsigned_value(backups));
  struct statvfs vfs {};
  const bool known = ::statvfs(data_dir.c_str(), &vfs) == 0;
  o.insert_or_assign("disk_free_bytes",
                     known ? unsigned_value(std::uint64_t{vfs.f_bavail} * vfs.f_frsize) : json::Value());
  o.insert_or_assign("disk_total_bytes",
                     known ? unsigned_value(std::uint64_t{vfs.f_blocks} * vfs.f_frsize) : json::Value());
  o.insert_or_assign("history_bytes", unsigned_value(tree_size(data / "history")));
  o.insert_or_assign("logs_bytes", unsigned_value(tree_size(data_dir / "logs")));
  o.insert_or_assign("oee_bytes", unsigned_value(prefix_files_size(data, "oee.sqlite")));
  return json::Value(std::move(o));
}

}  // namespace

const json::RecordOf<LogCleanup>& json_record(std::type_identity<LogCleanup>) {
  static const auto r = json::Record::of<LogCleanup>(
      "LogCleanup",
      {json::required<&LogCleanup::deleted>("deleted"), json::required<&LogCleanup::freed_bytes>("freed_bytes")});
  return r;
}

json::Value backup_status(const fs::path& data_dir, CallerReach reach) {
  const BackupSettings settings = load_settings(data_dir);
  const fs::path folder = backup_dir(data_dir, settings);
  const std::vector<SnapshotInfo> snapshots = list_snapshots(folder);
  json::Array listed;
  for (const SnapshotInfo& s : snapshots) listed.push_back(snapshot_value(folder, s));
  json::Object o;
  o.insert_or_assign("backup_dir", json::Value(core::display_path(folder)));
  o.insert_or_assign("default_dir", json::Value(!settings.dir.has_value()));
  o.insert_or_assign("import_local", json::Value(reach.import_local));
  o.insert_or_assign("local", json::Value(reach.local));
  o.insert_or_assign("settings", json::to_value(settings));
  o.insert_or_assign("snapshots", json::Value(std::move(listed)));
  o.insert_or_assign("storage", storage_value(data_dir, snapshots));
  return json::Value(std::move(o));
}

LogCleanup clear_old_logs(const fs::path& data_dir, core::SystemTime now) {
  const std::string today = "vexa-" + core::format_local(now, "%Y-%m-%d") + ".log";
  LogCleanup out;
  std::error_code ec;
  fs::directory_iterator listing(data_dir / "logs", ec);
  if (ec) return out;
  for (const fs::directory_entry& entry : listing) {
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry_ec) continue;
    const std::string name = core::to_utf8_lossy(entry.path().filename().native());
    if (!name.starts_with("vexa-") || !name.ends_with(".log") || name == today) continue;
    const std::uint64_t size = entry.file_size(entry_ec);
    if (entry_ec) continue;
    if (fs::remove(entry.path(), entry_ec) && !entry_ec) {
      ++out.deleted;
      out.freed_bytes += size;
    }
  }
  return out;
}

}  // namespace vexa::server::backup
