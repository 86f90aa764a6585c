#include "vexa-server/src/backup/precheck.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/collect_secrets.hpp"
#include "vexa-project/src/project_inventory.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/backup/name_changes.hpp"
#include "vexa-server/src/backup/package_read.hpp"

namespace vexa::server::backup {

namespace json = core::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCollectFile = "collect.json";
constexpr std::size_t kNamedChannels = 5;

struct Section {
  std::string_view key;
  std::string_view label;
};
constexpr std::array<Section, 6> kSections = {{
    {"screens", "画面"},
    {"tags", "点表变量"},
    {"alarm_rules", "报警规则"},
    {"history_groups", "归档组"},
    {"equipments", "统计设备"},
    {"shifts", "班次"},
}};

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

template <typename V>
std::set<std::string> keys_of(const std::map<std::string, V>& map) {
  std::set<std::string> out;
  for (const auto& [key, value] : map) out.insert(out.end(), key);
  return out;
}

ProjectChange change_row(const Section& s, std::uint64_t before, std::uint64_t after, NameChanges names) {
  return ProjectChange{std::string(s.key),     std::string(s.label),    before, after,
                       std::move(names.added), std::move(names.removed)};
}

std::vector<ProjectChange> change_rows(const project::ProjectInventory& now, const project::ProjectInventory& next) {
  const std::set<std::string> screens_now = keys_of(now.screens);
  const std::set<std::string> screens_next = keys_of(next.screens);
  const std::set<std::string> rules_now = keys_of(now.alarm_rules);
  const std::set<std::string> rules_next = keys_of(next.alarm_rules);
  const std::set<std::string> groups_now = keys_of(now.history_groups);
  const std::set<std::string> groups_next = keys_of(next.history_groups);
  return {
      change_row(kSections[0], screens_now.size(), screens_next.size(), name_changes(screens_now, screens_next)),
      change_row(kSections[1], now.tags.size(), next.tags.size(), name_changes(now.tags, next.tags)),
      change_row(kSections[2], rules_now.size(), rules_next.size(), name_changes(rules_now, rules_next)),
      change_row(kSections[3], groups_now.size(), groups_next.size(), name_changes(groups_now, groups_next)),
      change_row(kSections[4], now.equipments.size(), next.equipments.size(),
                 name_changes(now.equipments, next.equipments)),
      // Shifts count as listed (a repeated id twice); the lists compare ids.
      change_row(kSections[5], now.shift_ids.size(), next.shift_ids.size(),
                 name_changes(now.shift_ids, next.shift_ids)),
  };
}

// The channel ids of a collect.json text: the text `id` of every object in
// its `channels` array; none when the text is no such object.
std::set<std::string> known_channels(const ProjectFileSet& files) {
  std::set<std::string> out;
  const auto it = files.find(std::string(kCollectFile));
  if (it == files.end()) return out;
  auto doc = json::parse_value(it->second, json::Form::kBytes);
  if (!doc || doc->kind() != json::Kind::kObject) return out;
  const json::Value* channels = doc->find("channels");
  if (!channels || channels->kind() != json::Kind::kArray) return out;
  for (const json::Value& c : channels->as_array()) {
    const json::Value* id = c.kind() == json::Kind::kObject ? c.find("id") : nullptr;
    if (id && id->kind() == json::Kind::kString) out.insert(id->as_string());
  }
  return out;
}

// The warning of the tags whose channel the kept configuration lacks, or
// none. Tags without a text channel_id, with an empty one or a default_
// one are passed over, as is a tags.json that is no array.
std::optional<std::string> missing_channel_warning(const ProjectFileSet& files) {
  const auto tags = files.find("tags.json");
  if (tags == files.end()) return std::nullopt;
  auto doc = json::parse_value(tags->second, json::Form::kBytes);
  if (!doc || doc->kind() != json::Kind::kArray) return std::nullopt;
  const std::set<std::string> known = known_channels(files);
  std::set<std::string> missing;
  std::uint64_t count = 0;
  for (const json::Value& t : doc->as_array()) {
    const json::Value* ch = t.kind() == json::Kind::kObject ? t.find("channel_id") : nullptr;
    if (!ch || ch->kind() != json::Kind::kString) continue;
    const std::string& id = ch->as_string();
    if (id.empty() || id.starts_with("default_") || known.contains(id)) continue;
    ++count;
    missing.insert(id);
  }
  if (count == 0) return std::nullopt;
  const auto named_end =
      std::next(missing.begin(), static_cast<std::ptrdiff_t>(std::min(missing.size(), kNamedChannels)));
  return fmt::format(
      "有 {} 个变量用的通道（{}）本机没有，下发后这些变量会退回默认通道；要么在本机先建好同名通道，要么不保留本机通信设置",
      count, fmt::join(missing.begin(), named_end, "、"));
}

// The local collect.json in place of the package's (none: dropped), and
// the warnings that say so.
void keep_local_comm(const fs::path& data_dir, ProjectFileSet& files, std::vector<std::string>& warnings) {
  auto local = core::read_file(project::collect_file_path(data_dir));
  if (local) {
    files.insert_or_assign(std::string(kCollectFile), std::move(*local));
  } else {
    files.erase(std::string(kCollectFile));
  }
  warnings.emplace_back("保留了本机的通信设置（通道、ZENTRA 地址、采集周期），没用包里的");
  if (auto w = missing_channel_warning(files)) warnings.push_back(std::move(*w));
}

void package_warnings(const OpenedPackage& package, std::vector<std::string>& warnings) {
  if (!package.ignored.empty()) {
    warnings.push_back(fmt::format("包里有 {} 个文件不属于工程配置，已忽略（如 {}）", package.ignored.size(),
                                   package.ignored.front()));
  }
  if (package.manifest.includes_data) {
    warnings.emplace_back("包里带了历史库和报警库，这次只还原工程配置，数据库不导入");
  }
  if (package.manifest.app_version != kPrecheckAppVersion) {
    warnings.push_back(
        fmt::format("工程包由 {} 版生成，当前程序是 {} 版", package.manifest.app_version, kPrecheckAppVersion));
  }
}

}  // namespace

void settle_masked_passwords(ProjectFileSet& files, const ProjectFileSet& current, std::vector<std::string>& warnings) {
  const auto incoming = files.find(std::string(kCollectFile));
  if (incoming == files.end()) return;
  auto sent = model::read_collect_config(incoming->second);
  if (!sent) return;
  model::CollectConfig stored;
  if (const auto it = current.find(std::string(kCollectFile)); it != current.end()) {
    if (auto read = model::read_collect_config(it->second)) stored = std::move(*read);
  }
  model::CollectConfig settled = *sent;
  const std::size_t dropped = model::settle_masked_passwords(settled, stored);
  if (dropped != 0) {
    warnings.push_back(fmt::format(
        "工程包里有 {} 个网关地址的口令是隐去的（***），本机没有同一用户和地址的口令可沿用，导入后这些地址不带口令，"
        "请到数据源和通道设置里重新填写",
        dropped));
  }
  if (settled == *sent) return;
  incoming->second = model::write_collect_json(settled) + "\n";
}

namespace {

// Everything after the package was opened (and its collect.json settled).
core::Result<PrecheckReport> precheck_opened(const fs::path& data_dir, OpenedPackage package, std::string source,
                                             std::vector<std::string> warnings, EmptyProject empty,
                                             PrecheckStore& store) {
  auto current_files = project::collect_project_files(data_dir);
  if (!current_files) return core::fail(std::move(current_files.error()));
  settle_masked_passwords(package.files, *current_files, warnings);
  std::vector<std::string> unused;
  auto next = project::load_project_dir(package.files, true, unused);
  if (!next) return core::fail(std::move(next.error().with_kind(core::ErrorKind::kInvalid)));
  if (empty == EmptyProject::kRefused && next->screens.empty() && next->tags.empty()) {
    return core::fail(invalid("工程包里没有画面也没有点表，看起来是空工程，拒绝导入"));
  }
  std::vector<std::string> problems;
  auto now = project::load_project_dir(*current_files, false, problems);
  if (!now) return core::fail(std::move(now.error()));
  for (const std::string& p : problems) warnings.push_back(fmt::format("当前工程：{}", p));
  package_warnings(package, warnings);

  PrecheckReport report;
  report.token = new_precheck_token();
  report.source = source;
  report.created_at = package.manifest.created_at;
  report.app_version = package.manifest.app_version;
  report.kind_label = std::string(kind_label(package.manifest.kind));
  report.includes_data = package.manifest.includes_data;
  report.warnings = std::move(warnings);
  report.changes = change_rows(*now, *next);
  report.collect_before = collect::comm_settings_of(now->collect);
  report.collect_after = collect::comm_settings_of(next->collect);
  // Compared as they are stored, not as shown: a new gateway password alone
  // changes what the collection connects with, though the report masks it.
  report.collect_changed = report.collect_before != report.collect_after;
  report.unchanged = *current_files == package.files;
  store.put(report.token,
            ImportPrecheck{data_dir, std::move(source), std::move(next->collect), {}, std::move(package.files)});
  return report;
}

void write_names(json::Sink& out, std::string_view key, const std::vector<std::string>& names) {
  out.key(key);
  out.begin_array();
  for (const std::string& n : names) out.string(n);
  out.end_array();
}

void write_change(json::Sink& out, const ProjectChange& c) {
  out.begin_object();
  out.key("key");
  out.string(c.key);
  out.key("label");
  out.string(c.label);
  out.key("before");
  out.unsigned_integer(c.before);
  out.key("after");
  out.unsigned_integer(c.after);
  write_names(out, "added", c.added);
  write_names(out, "removed", c.removed);
  out.end_object();
}

}  // namespace

std::string precheck_report_json(const PrecheckReport& r) {
  std::string text;
  json::TextWriter out(text);
  out.begin_object();
  const std::pair<std::string_view, const std::string*> texts[] = {{"token", &r.token},
                                                                   {"source", &r.source},
                                                                   {"created_at", &r.created_at},
                                                                   {"app_version", &r.app_version},
                                                                   {"kind_label", &r.kind_label}};
  for (const auto& [key, value] : texts) {
    out.key(key);
    out.string(*value);
  }
  out.key("includes_data");
  out.boolean(r.includes_data);
  write_names(out, "warnings", r.warnings);
  out.key("changes");
  out.begin_array();
  for (const ProjectChange& c : r.changes) write_change(out, c);
  out.end_array();
  collect::write_collect_summary(out, "collect_before", r.collect_before);
  collect::write_collect_summary(out, "collect_after", r.collect_after);
  out.key("collect_changed");
  out.boolean(r.collect_changed);
  out.key("unchanged");
  out.boolean(r.unchanged);
  out.end_object();
  return text;
}

namespace {

core::Result<PrecheckReport> precheck_input(const fs::path& data_dir, PackageInput package_input, std::string source,
                                            bool keep_comm, EmptyProject empty, PrecheckStore& store) {
  auto package = open_package(std::move(package_input));
  if (!package) return core::fail(std::move(package.error()));
  std::vector<std::string> warnings;
  if (keep_comm) keep_local_comm(data_dir, package->files, warnings);
  return precheck_opened(data_dir, std::move(*package), std::move(source), std::move(warnings), empty, store);
}

}  // namespace

core::Result<PrecheckReport> precheck_upload(const fs::path& data_dir, PackageInput package_input, std::string source,
                                             bool keep_comm, PrecheckStore& store) {
  return precheck_input(data_dir, std::move(package_input), std::move(source), keep_comm, EmptyProject::kRefused,
                        store);
}

core::Result<PrecheckReport> precheck_snapshot(const fs::path& data_dir, PackageFile file, std::string source,
                                               EmptyProject empty, PrecheckStore& store) {
  return precheck_input(data_dir, file, std::move(source), false, empty, store);
}

}  // namespace vexa::server::backup
