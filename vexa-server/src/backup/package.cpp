#include "vexa-server/src/backup/package.hpp"

#include <array>
#include <span>

#include "vexa-core/src/json_document.hpp"

namespace vexa::server::backup {

namespace json = core::json;

namespace {

struct KindText {
  std::string_view word;
  std::string_view label;
};

constexpr std::array<KindText, 5> kKinds = {{
    {"auto", "定时"},
    {"manual", "手动"},
    {"preimport", "导入前"},
    {"preupdate", "升级前"},
    {"export", "导出"},
}};

constexpr std::array<std::string_view, 5> kKindWords = {kKinds[0].word, kKinds[1].word, kKinds[2].word, kKinds[3].word,
                                                        kKinds[4].word};

// A kind is only ever a word: the generic word codec would also take
// {"auto": null}.
struct KindCodec {
  static json::Status read(json::Source& s, BackupKind& out) {
    auto shape = s.peek();
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (*shape != json::Shape::kString) return std::unexpected(s.invalid_type("a backup kind word"));
    auto index = s.word(kKindWords);
    if (!index) return std::unexpected(std::move(index.error()));
    out = static_cast<BackupKind>(*index);
    return {};
  }
  static void write(json::Sink& k, BackupKind v) { k.string(kind_word(v)); }
};

}  // namespace

std::string_view kind_word(BackupKind kind) { return kKinds[static_cast<std::size_t>(kind)].word; }

std::string_view kind_label(BackupKind kind) { return kKinds[static_cast<std::size_t>(kind)].label; }

std::optional<BackupKind> backup_kind_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].word == text) return static_cast<BackupKind>(i);
  }
  return std::nullopt;
}

const json::RecordOf<ProjectSummary>& json_record(std::type_identity<ProjectSummary>) {
  static const auto r = json::Record::of<ProjectSummary>(
      "ProjectSummary", {
                            json::required<&ProjectSummary::screens>("screens"),
                            json::required<&ProjectSummary::tags>("tags"),
                            json::required<&ProjectSummary::alarm_rules>("alarm_rules"),
                            json::required<&ProjectSummary::history_groups>("history_groups"),
                            json::required<&ProjectSummary::equipments>("equipments"),
                            json::required<&ProjectSummary::shifts>("shifts"),
                        });
  return r;
}

const json::RecordOf<ManifestFile>& json_record(std::type_identity<ManifestFile>) {
  static const auto r =
      json::Record::of<ManifestFile>("ManifestFile", {
                                                         json::required<&ManifestFile::path>("path"),
                                                         json::required<&ManifestFile::size>("size"),
                                                         json::required<&ManifestFile::sha256>("sha256"),
                                                     });
  return r;
}

const json::RecordOf<PackageManifest>& json_record(std::type_identity<PackageManifest>) {
  static const auto r = json::Record::of<PackageManifest>(
      "PackageManifest", {
                             json::required<&PackageManifest::format>("format"),
                             json::required<&PackageManifest::format_version>("format_version"),
                             json::required<&PackageManifest::app_version>("app_version"),
                             json::required<&PackageManifest::created_at>("created_at"),
                             json::required<&PackageManifest::kind, KindCodec>("kind"),
                             json::field<&PackageManifest::includes_data>("includes_data"),
                             json::required<&PackageManifest::files>("files"),
                             json::field<&PackageManifest::summary>("summary"),
                         });
  return r;
}

std::string manifest_text(const PackageManifest& manifest) { return json::to_pretty(manifest); }

core::Result<PackageManifest> parse_package_manifest(std::string_view text) {
  auto read = json::read_text<PackageManifest>(text);
  if (!read) return core::fail(core::Error(read.error().text_with_path(), core::ErrorKind::kInvalid));
  return std::move(*read);
}

std::map<std::string, ManifestFile> manifest_project_entries(const std::vector<ManifestFile>& files) {
  std::map<std::string, ManifestFile> out;
  for (const ManifestFile& f : files) {
    if (!f.path.starts_with(kProjectPrefix)) continue;
    std::string name = f.path.substr(kProjectPrefix.size());
    if (is_project_file(name)) out.insert_or_assign(std::move(name), f);
  }
  return out;
}

json::Value summary_to_value(const ProjectSummary& summary) { return json::to_value(summary); }

}  // namespace vexa::server::backup
