#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-project/src/project_file_set.hpp"

// The project package: the one file format in which a whole project moves
// (snapshots, the export download, imports and pushes). A ZIP archive whose
// entries are "manifest.json", then "project/<name>" for each file of the
// project file set in name order, then the data entries ("data/...") of an
// export with data. These are the records both the writer
// (package_write.hpp) and the reader (package_read.hpp) use. Plain values;
// any thread.
namespace vexa::server::backup {

inline constexpr std::string_view kPackageFormat = "orvanta-project";
inline constexpr std::uint32_t kPackageFormatVersion = 1;
inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kProjectPrefix = "project/";
inline constexpr std::string_view kDataPrefix = "data/";

// The project's files by name (project_file_set.hpp owns the set and its
// name rules; the package names them so).
using project::collect_project_files;
using project::is_project_file;
using project::is_safe_name;
using project::ProjectFileSet;

// The checksum text of the manifest: 64 lower-case hexadecimal digits.
using core::sha256_hex;

// What made a package, in this order of declaration.
enum class BackupKind : std::uint8_t { kAuto, kManual, kPreimport, kPreupdate, kExport };

// "auto", "manual", "preimport", "preupdate", "export": the word in
// manifests and snapshot file names.
std::string_view kind_word(BackupKind kind);
// "定时", "手动", "导入前", "升级前", "导出": the label shown to people.
std::string_view kind_label(BackupKind kind);
// The kind whose word is exactly `text` (case-sensitive), or none.
std::optional<BackupKind> backup_kind_from_str(std::string_view text);

// The six record counts of a project, written in this order.
struct ProjectSummary {
  std::uint64_t screens = 0;
  std::uint64_t tags = 0;
  std::uint64_t alarm_rules = 0;
  std::uint64_t history_groups = 0;
  std::uint64_t equipments = 0;
  std::uint64_t shifts = 0;

  friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

// One file entry of the archive: its full entry name, its size before
// compression and the SHA-256 of its bytes (sha256_hex).
struct ManifestFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;

  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

// The content of manifest.json. Read: every key required but
// `includes_data` (false) and `summary` (zeros); undeclared keys skipped; a
// repeated key, a wrong type or a kind other than the five words refused.
struct PackageManifest {
  std::string format;
  std::uint32_t format_version = 0;
  std::string app_version;
  std::string created_at;
  BackupKind kind = BackupKind::kAuto;
  bool includes_data = false;
  std::vector<ManifestFile> files;
  ProjectSummary summary;

  friend bool operator==(const PackageManifest&, const PackageManifest&) = default;
};

const core::json::RecordOf<ProjectSummary>& json_record(std::type_identity<ProjectSummary>);
const core::json::RecordOf<ManifestFile>& json_record(std::type_identity<ManifestFile>);
const core::json::RecordOf<PackageManifest>& json_record(std::type_identity<PackageManifest>);

// The manifest as written into a package: pretty JSON, two spaces a level,
// the keys in declared order, no line feed after the closing brace.
std::string manifest_text(const PackageManifest& manifest);

// Reads `text` (exactly one JSON object, blanks around it allowed) as a
// manifest. Error: the JSON reader's (kInvalid).
core::Result<PackageManifest> parse_package_manifest(std::string_view text);

// The manifest's entries of project files, by the name below "project/":
// only paths "project/<name>" whose <name> passes is_project_file(); of a
// name listed twice the later entry.
std::map<std::string, ManifestFile> manifest_project_entries(const std::vector<ManifestFile>& files);

// The six counts as a JSON object, its keys in byte order (alarm_rules,
// equipments, history_groups, screens, shifts, tags), for answers that
// embed a summary.
core::json::Value summary_to_value(const ProjectSummary& summary);

}  // namespace vexa::server::backup
