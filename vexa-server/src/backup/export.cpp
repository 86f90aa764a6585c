/*
 * Builds an export package in a temporary folder inside the data directory. Old leftovers are
 * cleared first, then the project files are read into memory, and on request the databases are
 * copied next to the package, so that packing reads still copies and not files the server is
 * writing. The copies are deleted whether or not packing succeeds. The finished package stays for
 * the caller, and a later export clears it if nobody does.
 */
#include "vexa-server/src/backup/export.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vexa-alarm/src/alarm_store.hpp"
#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-history/src/history_store.hpp"
#include "vexa-history/src/oee_store.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/collect_secrets.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/backup/package_write.hpp"

namespace vexa::server::backup {

namespace fs = std::filesystem;

namespace {

// The process id keeps two processes apart and the counter separates calls within one: pid 4711
// and counter 3 give "4711-3", hence "export-4711-3.vexa.zip".
std::string fresh_suffix() { return fmt::format("{}-{}", ::getpid(), core::next_save_counter()); }

// The comparison is strict: a file modified at 12:00:00 is kept at 13:00:00 and is stale from just
// after that. A time stamp in the future is not stale.
bool is_stale(fs::file_time_type modified, core::SystemTime now) {
  const auto at = std::chrono::file_clock::to_sys(modified);
  return at + kExportStaleAge < now;
}

void remove_stale(const fs::path& folder, core::SystemTime now) {
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  // Before the first export the folder does not exist yet, so a failed listing simply means there
  // is nothing to clear.
  if (ec) return;
  for (const fs::directory_entry& entry : listing) {
    // Each entry has its own error code, so one that cannot be read or removed does not stop the
    // others from being cleared.
    std::error_code entry_ec;
    const auto modified = entry.last_write_time(entry_ec);
    if (entry_ec || !is_stale(modified, now)) continue;
    // fs::remove would also delete an empty directory, so directories are passed over explicitly.
    if (entry.is_directory(entry_ec)) continue;
    fs::remove(entry.path(), entry_ec);
  }
}

core::Result<void> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(core::Error::from_system(ec).context("创建导出目录失败：" + core::display_path(folder)));
  return {};
}

// A gateway address shown to another machine carries "***" for its
// password; a collect.json that does not read is packed as it is.
void mask_gateway_passwords(ProjectFileSet& files) {
  const auto collect = files.find(std::string(project::kCollectFile));
  if (collect == files.end()) return;
  auto config = model::read_collect_config(collect->second);
  if (!config) return;
  // This replaces the bytes in memory, not the file on disk. The text is written anew from the
  // parsed configuration, so its layout can differ from the stored file even where no password was
  // masked.
  collect->second = model::write_collect_json(model::masked_collect_config(std::move(*config))) + "\n";
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link to a database does not count as a
  // regular file. A missing path does not either, which is how an absent database is left out
  // without an error.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// The databases of an export with data, by entry name, in package order.
core::Result<std::vector<PackageDataFile>> gather_databases(const fs::path& data_dir) {
  std::vector<PackageDataFile> out;
  const fs::path alarms = alarm::engine::alarm_database_path(data_dir);
  const fs::path oee = history::oee_database_path(data_dir);
  if (regular_file(alarms)) out.push_back({"data/alarms.sqlite", alarms});
  if (regular_file(oee)) out.push_back({"data/oee.sqlite", oee});
  const fs::path history = history::history_folder_path(data_dir);
  std::error_code ec;
  // A data directory without a history folder is normal and yields just the databases found so
  // far. Once the folder exists, failing to list it is an error, because the package would
  // otherwise lack history without notice.
  if (fs::symlink_status(history, ec).type() != fs::file_type::directory) return out;
  fs::directory_iterator listing(history, ec);
  if (ec) return core::fail(core::Error::from_system(ec).context("读取历史库目录失败：" + core::display_path(history)));
  std::vector<fs::path> days;
  for (const fs::directory_entry& entry : listing) {
    // The day files of the history store; a name that differs only in case
    // ("hist-….SQLITE") is no day file of it and stays out.
    if (entry.path().extension() == ".sqlite") days.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting gives the package a stable one.
  std::ranges::sort(days);
  for (const fs::path& day : days) out.push_back({"data/history/" + day.filename().string(), day});
  return out;
}

// A consistent copy of the live database `source` at `copy`.
core::Result<void> copy_database(const fs::path& source, const fs::path& copy) {
  auto db = core::Db::open(source.string(), core::OpenMode::kReadOnly, kExportBusyTimeoutMs);
  if (!db)
    return core::fail(core::Error(fmt::format("打开 {} 失败", core::display_path(source)), core::ErrorKind::kInternal)
                          .caused_by(db.error()));
  const std::string target = copy.string();
  core::Statement vacuum(*db, "VACUUM INTO ?1");
  // `target` is a named string so that the bound view still points at live text when the statement
  // runs.
  vacuum.bind(1, std::string_view(target));
  auto stepped = vacuum.step();
  // VACUUM INTO returns no rows, so success is a step that reports no row. Both an SQLite error
  // and an unexpected row count as failure, the latter with a cause of its own.
  if (!stepped || *stepped) {
    core::Error cause = stepped ? core::Error("返回了结果行", core::ErrorKind::kInternal) : stepped.error();
    return core::fail(
        core::Error(fmt::format("给 {} 做一致快照失败", core::display_path(source)), core::ErrorKind::kInternal)
            .caused_by(cause));
  }
  return {};
}

// Copies of `databases` in `folder`, with the package's entry names. On
// failure the copies made so far are removed.
core::Result<std::vector<PackageDataFile>> copy_databases(const std::vector<PackageDataFile>& databases,
                                                          const fs::path& folder) {
  std::vector<PackageDataFile> copies;
  for (const PackageDataFile& db : databases) {
    // VACUUM INTO refuses a target that already has content, so each copy needs a fresh name. The
    // entry name in the package stays that of the original.
    PackageDataFile copy{db.entry_name, folder / fmt::format("db-{}.sqlite", fresh_suffix())};
    auto copied = copy_database(db.source, copy.source);
    if (!copied) {
      std::error_code ec;
      // The copy that failed may be half written and is not in `copies` yet, so it is removed
      // separately from the finished ones.
      fs::remove(copy.source, ec);
      for (const PackageDataFile& made : copies) fs::remove(made.source, ec);
      return core::fail(std::move(copied.error()));
    }
    copies.push_back(std::move(copy));
  }
  return copies;
}

}  // namespace

core::Result<fs::path> export_data_dir(const fs::path& data_dir, const ExportOptions& options) {
  const fs::path folder = data_dir / kExportFolder;
  remove_stale(folder, options.now());
  if (auto made = make_folder(folder); !made) return core::fail(std::move(made.error()));
  auto files = collect_project_files(data_dir);
  if (!files) return core::fail(std::move(files.error()));
  // Counted before the masking rewrites collect.json, so the summary describes the project files
  // as read from disk.
  const ProjectSummary summary = project_summary(*files);
  if (options.mask_passwords) mask_gateway_passwords(*files);

  // Stays empty without data; the packing and the clean-up below then have no databases to handle.
  std::vector<PackageDataFile> copies;
  if (options.with_data) {
    auto databases = gather_databases(data_dir);
    if (!databases) return core::fail(std::move(databases.error()));
    auto copied = copy_databases(*databases, folder);
    if (!copied) return core::fail(std::move(copied.error()));
    copies = std::move(*copied);
  }
  const fs::path package = folder / fmt::format("export-{}.vexa.zip", fresh_suffix());
  auto written = write_package(package, BackupKind::kExport, *files, summary, copies);
  std::error_code ec;
  // Runs before the result of the packing is looked at, so a failed package leaves no copies
  // behind either. A copy that cannot be removed does not fail the export; it goes stale and is
  // cleared later.
  for (const PackageDataFile& copy : copies) fs::remove(copy.source, ec);
  if (!written) return core::fail(std::move(written.error()));
  return package;
}

}  // namespace vexa::server::backup
