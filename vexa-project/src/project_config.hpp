#pragma once

#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_store.hpp"

// The project configuration files tags.json, alarms.json, history.json and
// oee.json. A loader gives what the store's snapshot holds of the file (its
// outcome is kept until the file changes). Loading reads the file; while it is missing, the loader derives
// a default from the screens and tags, stores it create-only (never over a
// file that exists) when it is not empty, and returns it; unless a project
// put back without the file turned its default off (project_defaults.hpp),
// when it loads empty. A saver replaces
// the whole file atomically (project_save.hpp). Lists are sorted by their key (tag `name`, rule
// and group `id`; byte order, stable) when loaded and, on a copy, when saved.
//
// Errors carry the message of the file's row and the underlying error as
// cause: for tags.json "读取点表失败：{}", "解析点表 JSON 失败：{}" (path),
// "创建点表目录失败：{}" (folder), "保存点表失败：{}" (path); the other files
// likewise with 报警规则, 历史归档配置 / 历史归档 JSON and 设备统计配置 /
// 设备统计 JSON. A generated default that cannot be stored is returned all
// the same with a warning "自动生成点表失败：{}" (and so on).
namespace vexa::project {

core::Result<std::vector<model::TagDef>> load_tags(const ProjectStore& store);

// Rules naming a device unit but no screen come back with the screen filled
// in where the screens tell it; the file is not rewritten.
core::Result<std::vector<model::AlarmRule>> load_alarm_rules(const ProjectStore& store);

core::Result<std::vector<model::HistoryGroup>> load_history_groups(const ProjectStore& store);

// A missing oee.json gives the default shifts, the equipment seeded from the
// screens and 180 days; it is stored only when some equipment was seeded.
core::Result<model::OeeProjectConfig> load_oee_config(const ProjectStore& store);

// The texts of the project files as the store writes them: the list sorted
// by its key, pretty JSON and one line feed.
std::string tags_file_text(std::vector<model::TagDef> tags);
std::string alarms_file_text(std::vector<model::AlarmRule> rules);
std::string history_file_text(std::vector<model::HistoryGroup> groups);
std::string oee_file_text(const model::OeeProjectConfig& config);

// The loaders above as they read the files, for the store's snapshot; every
// other reader takes the snapshot's outcome through the loaders above.
namespace disk {
core::Result<std::vector<model::TagDef>> load_tags(const ProjectStore& store);
core::Result<std::vector<model::AlarmRule>> load_alarm_rules(const ProjectStore& store);
core::Result<std::vector<model::HistoryGroup>> load_history_groups(const ProjectStore& store);
core::Result<model::OeeProjectConfig> load_oee_config(const ProjectStore& store);
}  // namespace disk

}  // namespace vexa::project
