/*
 * Turns the bytes of project files into one inventory of ids and names. load_project_dir walks the
 * map and read_entry picks a reader by path; each reader parses its bytes, fills its own part of
 * the shared inventory and returns either nothing or one message. A reader touches the inventory
 * only after all its checks have passed, so a rejected file adds nothing to it.
 */
#include "vexa-project/src/project_inventory.hpp"

#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/src/validate.hpp"

namespace vexa::project {

namespace {

// The message of a file that cannot be read, or none.
using Problem = std::optional<std::string>;

Problem read_tags(std::string_view bytes, ProjectInventory& inv) {
  auto tags = model::TagDef::deserialize_json_reader(bytes);
  if (!tags) return fmt::format("点表 tags.json 解析失败：{}", tags.error().text());
  // The set folds repeated tag names into one, so its size can be smaller than the number of
  // entries in the file.
  for (const model::TagDef& t : *tags) inv.tags.insert(t.name);
  return std::nullopt;
}

Problem read_alarms(std::string_view bytes, ProjectInventory& inv) {
  auto rules = model::read_rule_json_str(bytes);
  if (!rules) return fmt::format("报警规则 alarms.json 解析失败：{}", rules.error().text());
  for (const model::AlarmRule& r : *rules) inv.alarm_rules.insert_or_assign(r.id, r.name);
  return std::nullopt;
}

Problem read_history(std::string_view bytes, ProjectInventory& inv) {
  auto groups = model::read_group_json_bytes(bytes);
  if (!groups) return fmt::format("归档组 history.json 解析失败：{}", groups.error().text());
  for (const model::HistoryGroup& g : *groups) inv.history_groups.insert_or_assign(g.id, g.name);
  return std::nullopt;
}

Problem read_oee(std::string_view bytes, ProjectInventory& inv) {
  auto config = model::read_oee_config_bytes(bytes);
  if (!config) return fmt::format("设备统计与班次 oee.json 解析失败：{}", config.error().text());
  for (const model::EquipmentOeeConfig& e : config->equipments) inv.equipments.insert(e.id);
  for (const model::ShiftDef& s : config->shifts) {
    // Both lists must grow together: index i of `shifts` and index i of `shift_ids` describe the
    // same shift.
    inv.shifts.push_back(s.name);
    inv.shift_ids.push_back(s.id);
  }
  return std::nullopt;
}

// The folder name of "screens/<id>/screen.json"; empty for any other path.
std::string_view expected_screen_id(std::string_view path) {
  constexpr std::string_view kPrefix = "screens/";
  constexpr std::string_view kSuffix = "/screen.json";
  // The length test comes first because prefix and suffix can share a slash: "screens/screen.json"
  // has 19 characters, passes both other tests, and 19 - 8 - 12 would wrap around.
  if (path.size() < kPrefix.size() + kSuffix.size() || !path.starts_with(kPrefix) || !path.ends_with(kSuffix)) {
    return {};
  }
  // For "screens/main/screen.json" this is substr(8, 24 - 8 - 12), which gives "main". The view
  // points into `path`.
  return path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
}

Problem read_screen(std::string_view path, std::string_view bytes, ProjectInventory& inv) {
  const std::string_view expected = expected_screen_id(path);
  auto screen = design::deserialize_screen_json_reader(bytes);
  if (!screen) return fmt::format("画面 {} 解析失败：{}", path, screen.error().text());
  if (screen->id != expected) return fmt::format("画面 {} 里的 id 是「{}」，和目录名不一致", path, screen->id);
  // Validation runs on a document that already parsed and has the right id; all its problems are
  // joined into one message, so a file still counts as one failure.
  const std::vector<std::string> problems = design::validate_screen(*screen);
  if (!problems.empty()) return fmt::format("画面 {} 校验未通过：{}", expected, fmt::join(problems, "；"));
  inv.screens.insert_or_assign(screen->id, screen->title);
  return std::nullopt;
}

Problem read_collect(std::string_view bytes, ProjectInventory& inv) {
  auto config = model::read_collect_config(bytes);
  if (!config) return fmt::format("数据源配置 collect.json 无效：{}", config.error().text());
  // Parsing and normalising are separate steps, and `collect` stays unset if either fails, just as
  // when the project has no collect.json.
  auto normalised = model::normalize_collect_config(std::move(*config));
  if (!normalised) return fmt::format("数据源配置 collect.json 无效：{}", normalised.error().fmt());
  inv.collect = std::move(*normalised);
  return std::nullopt;
}

Problem read_entry(const std::string& path, std::string_view bytes, ProjectInventory& inv) {
  if (path == "tags.json") return read_tags(bytes, inv);
  if (path == "alarms.json") return read_alarms(bytes, inv);
  if (path == "history.json") return read_history(bytes, inv);
  if (path == "oee.json") return read_oee(bytes, inv);
  if (path == "collect.json") return read_collect(bytes, inv);
  // A new project file needs its own branch above; without one its bytes would be parsed as a
  // screen.
  return read_screen(path, bytes, inv);
}

}  // namespace

// Map order decides which error strict mode reports: with alarms.json and tags.json both broken,
// it names alarms.json. Tolerant mode returns a value even if every file failed, so the caller
// must look at `messages` to know whether the inventory is complete.
core::Result<ProjectInventory> load_project_dir(const std::map<std::string, std::string>& files, bool strict,
                                                std::vector<std::string>& messages) {
  ProjectInventory inv;
  for (const auto& [path, bytes] : files) {
    Problem problem = read_entry(path, bytes, inv);
    if (!problem) continue;
    if (strict) return core::fail(std::move(*problem), core::ErrorKind::kInvalid);
    messages.push_back(std::move(*problem));
  }
  return inv;
}

}  // namespace vexa::project
