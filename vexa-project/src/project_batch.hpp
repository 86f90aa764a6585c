#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexa-model/src/alarm_rule.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-model/src/history_group.hpp"
#include "vexa-model/src/oee_config.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-project/src/project_defaults.hpp"
#include "vexa-project/src/project_file_set.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::project {

// The files of one multi-file save. A part left empty is not touched; a list
// given with no elements is written as "[]".
struct ProjectBatch {
  std::vector<std::reference_wrapper<const model::Screen>> screens;
  std::optional<std::vector<model::TagDef>> tags;
  std::optional<std::vector<model::AlarmRule>> alarm_rules;
  std::optional<std::vector<model::HistoryGroup>> history_groups;
  std::optional<model::OeeProjectConfig> oee;
};

// Saves the screens (validated; no backup copies), then tags.json,
// alarms.json, history.json and oee.json, all or nothing. Every text is
// prepared and the previous content of every target is read before the
// first write; a target that cannot be read, other than one that does not
// exist, ends the call before anything is written ("保存 {} 失败，已回滚本次修改"
// would otherwise delete it on roll-back). When a write fails, the targets
// written before it get their previous bytes back (or are removed when they
// did not exist), each failure of that logged as "回滚 {} 失败：{}", and the
// call fails with "保存 {} 失败，已回滚本次修改" naming the failed target.
// Preparation errors: the screen validation and id errors of save_screen().
// `ops` carries every file write, roll-back included.
core::Result<void> save_batch(const ProjectStore& store, const ProjectBatch& batch,
                              core::AtomicFileOps& ops = core::AtomicFileOps::system());

// Makes the project folder's file set equal to `files` (names already
// checked with is_project_file) as one multi-file save: the current set is
// gathered, every file that is new or differs is staged (its parent folders
// created first; collect.json, which may hold a gateway password, always
// owner-only), and the journal renames them into place and deletes the
// files `files` lacks (only those files: emptied screen folders stay). An
// equal set writes nothing. All or nothing: when a step fails, what was
// renamed gets its previous bytes back (or is removed when it is new) and
// what was deleted is written again, each failure of that logged as
// "回滚 {} 失败：{}"; a crash is completed by recover_project_dir(). Installs
// the next snapshot. With `missing` kOff (a package put back) the defaults
// of the generatable files the set lacks are turned off first
// (project_defaults.hpp), also when the set writes nothing else, and turned
// back on by the roll-back; kKept leaves them as they are. Errors: those of
// collect_project_files(), "创建目录失败：{}" (a folder), "写入 {} 失败" and
// "删除 {} 失败" (a file or the marker), each over the step's error. `ops`
// carries every file step, roll-back included.
core::Result<FileSetChanges> save_file_set(const ProjectStore& store, const ProjectFileSet& files,
                                           core::AtomicFileOps& ops = core::AtomicFileOps::system(),
                                           MissingDefaults missing = MissingDefaults::kOff);

}  // namespace vexa::project
