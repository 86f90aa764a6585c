#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-model/src/channel.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_batch.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_store.hpp"

// The savers of the project files. Only the operations behind
// project::apply (change.hpp) call them: every other writer of the project
// goes through a Change, and scripts/check-writes refuses a call from
// anywhere else (tests may use them to lay out a project). Each blocks; the
// caller holds the project write lock.
namespace vexa::project {

// Replace the whole file atomically (the list sorted by its key, pretty JSON
// and one line feed); the errors are those of project_config.hpp.
core::Result<void> save_tags(const ProjectStore& store, std::vector<model::TagDef> tags);
core::Result<void> save_alarm_rules(const ProjectStore& store, std::vector<model::AlarmRule> rules);
core::Result<void> save_history_groups(const ProjectStore& store, std::vector<model::HistoryGroup> groups);
core::Result<void> save_oee_config(const ProjectStore& store, const model::OeeProjectConfig& config);

// Validates the document, copies the previous screen.json (if any) into
// backups/ keeping the newest 30 copies, and replaces screen.json
// atomically. Errors: "画面 {} 校验未通过：\n- {}", the id error of
// screen_path(), "创建画面目录失败：{}", "创建备份目录失败：{}",
// "序列化画面 JSON 失败", "保存画面文件失败：{}"; a failed save leaves
// screen.json whole (old or new).
core::Result<SavedScreen> save_screen(const ProjectStore& store, const model::Screen& screen);
core::Result<std::filesystem::path> save_screen_path_only(const ProjectStore& store, const model::Screen& screen);

// Adds the units of `screen` whose picture is a fallback to the tally of
// symbol-misses.json and rewrites the file; returns the number of such units
// (0 without touching the file). Errors: "创建符号统计目录失败：{}",
// "序列化符号未命中记录失败", or the atomic write's error; the previous file
// stays whole. The caller holds the project write lock across the screen
// save and this call.
core::Result<std::uint64_t> record_symbol_misses(const ProjectStore& store, const model::Screen& screen);

// Writes `config` as collect.json at `path` (pretty, one final line feed) so
// that readers see the old or the new file whole; creates the folder when
// missing. Errors: "创建配置目录失败：{folder}", "保存采集配置失败：{path}",
// each with the system's error as cause.
core::Result<void> write_collect_file(const std::filesystem::path& path, const model::CollectConfig& config);

}  // namespace vexa::project
