#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-collect/src/collect_summary.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/src/backup/precheck_store.hpp"

// The precheck of an import: a package is opened and checked, loaded as a
// project, compared with the current project of the data directory and
// kept in the precheck store under a new token; the report says what the
// import would change. Nothing is written to disk. Blocking (file reads,
// inflating): callers run it on the blocking pool; it takes neither the
// project write lock nor the backup lock.
namespace vexa::server::backup {

// The version that a package's app_version is compared with.
inline constexpr std::string_view kPrecheckAppVersion = "0.2.0";

// One section of the change list: screens, tags, alarm rules, history
// groups, OEE equipments or shifts.
struct ProjectChange {
  std::string key;
  std::string label;
  std::uint64_t before = 0;  // items in the current project
  std::uint64_t after = 0;   // items in the package
  std::vector<std::string> added;
  std::vector<std::string> removed;

  friend bool operator==(const ProjectChange&, const ProjectChange&) = default;
};

struct PrecheckReport {
  std::string token;
  std::string source;
  std::string created_at;   // the manifest's, as stored
  std::string app_version;  // the manifest's
  std::string kind_label;
  bool includes_data = false;
  std::vector<std::string> warnings;
  std::vector<ProjectChange> changes;  // six, in the order of the sections
  collect::CommSettings collect_before;
  collect::CommSettings collect_after;
  bool collect_changed = false;  // mode, address or poll interval differ
  bool unchanged = false;        // the set to write is byte for byte the current one
};

// The report as compact JSON, keys in the order of the record above, the
// two settings through collect::write_collect_summary (addresses masked).
std::string precheck_report_json(const PrecheckReport& report);

// The package's collect.json with its masked gateway passwords settled
// against the current project's (model::settle_masked_passwords): the
// stored password where the same user and address is stored, else none,
// with a warning that names how many must be entered again. A collect.json
// that does not read is left as it is. Pure.
void settle_masked_passwords(ProjectFileSet& files, const ProjectFileSet& current, std::vector<std::string>& warnings);

// Prechecks `package` for `data_dir` (bytes taken over and released before
// the call returns; a file read in place, see open_package()). With
// `keep_comm` (only a push receiver sets it) the package's collect.json is
// replaced by this server's own, or dropped when there is none, with the
// warnings of the local settings and of the channels the kept configuration
// lacks. Errors (kInvalid unless the current project cannot be read):
// open_package()'s, the strict load of the package's files,
// "工程包里没有画面也没有点表，看起来是空工程，拒绝导入", and the read of the
// current project's files. Stores nothing on failure. The masked gateway
// passwords of the package are settled (settle_masked_passwords()) before
// the report is made, so the record holds what the apply will write.
core::Result<PrecheckReport> precheck_upload(const std::filesystem::path& data_dir, PackageInput package,
                                             std::string source, bool keep_comm,
                                             PrecheckStore& store = precheck_store());

// Whether a package without screens and tags is refused as an empty project
// (what a person chose to import) or restored (the snapshot an undo puts
// back: the project as it was before, empty included).
enum class EmptyProject { kRefused, kRestored };

// The same for a package file already opened (a stored snapshot), read in
// place as an upload kept on disk is, never keeping the local settings;
// `empty` says what an empty project gets.
core::Result<PrecheckReport> precheck_snapshot(const std::filesystem::path& data_dir, PackageFile file,
                                               std::string source, EmptyProject empty = EmptyProject::kRefused,
                                               PrecheckStore& store = precheck_store());

}  // namespace vexa::server::backup
