/*
 * Saves several project files as one change that either takes effect as a whole or is rolled back.
 * save_batch() writes the parts present in a batch; save_file_set() makes the project's files
 * equal a given set, deletions included. Both first record the present contents, then stage the
 * new texts, then commit. A commit failure tells how many steps were done, and exactly those are
 * undone from the recorded contents. The roll-back is best effort: what it cannot restore is
 * logged, and the caller still gets the original error.
 */
#include "vexa-project/src/project_batch.hpp"

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-project/src/project_defaults.hpp"
#include "vexa-project/src/project_journal.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::project {

// The result follows the order of the screens, not of the ids. An id without a screen adds
// nothing, and an id given twice selects its screen once.
std::vector<std::reference_wrapper<const model::Screen>> select_by_names(model::ScreenSet screens,
                                                                         std::span<const std::string> ids) {
  const std::set<std::string_view> wanted(ids.begin(), ids.end());
  std::vector<std::reference_wrapper<const model::Screen>> out;
  for (const model::Screen& s : screens) {
    if (wanted.contains(s.id)) out.push_back(std::cref(s));
  }
  return out;
}

namespace fs = std::filesystem;

namespace {

// One target of a batch. The index in the plan matters: files are staged in this order, and the
// count in a commit failure refers to it.
struct PlannedWrite {
  fs::path path;
  std::string text;
  std::optional<std::string> previous;  // none: the target did not exist
};

// Turns the batch into paths and texts without touching the disk, so an invalid screen or an
// unusable screen id stops the save before there is anything to undo.
core::Result<std::vector<PlannedWrite>> plan(const ProjectStore& store, const ProjectBatch& batch) {
  std::vector<PlannedWrite> out;
  for (const model::Screen& screen : batch.screens) {
    if (auto invalid = screen_validation_error(screen)) return core::fail(std::move(*invalid));
    auto path = screen_path(store, screen.id);
    if (!path) return core::fail(std::move(path.error()));
    out.push_back({std::move(*path), model::screen_file_text(screen), std::nullopt});
  }
  // Each optional part that is absent leaves its file alone; a present but empty one still
  // rewrites it.
  if (batch.tags) out.push_back({store.file(kTagsFile), tags_file_text(*batch.tags), std::nullopt});
  if (batch.alarm_rules) out.push_back({store.file(kAlarmsFile), alarms_file_text(*batch.alarm_rules), std::nullopt});
  if (batch.history_groups) {
    out.push_back({store.file(kHistoryFile), history_file_text(*batch.history_groups), std::nullopt});
  }
  if (batch.oee) out.push_back({store.file(kOeeFile), oee_file_text(*batch.oee), std::nullopt});
  return out;
}

core::Error save_failed(const fs::path& path, const core::Error& cause) {
  return core::Error(fmt::format("保存 {} 失败，已回滚本次修改", core::display_path(path)), core::ErrorKind::kInternal)
      .caused_by(cause);
}

// Records what each target holds now. Only a target that does not exist is
// "absent": one that exists but cannot be read would be deleted by a
// roll-back, so it stops the batch before anything is written.
core::Result<void> read_previous(std::vector<PlannedWrite>& writes) {
  for (PlannedWrite& w : writes) {
    std::error_code ec;
    const fs::file_status st = fs::status(w.path, ec);
    // The type is tested rather than `ec`, which may be set for a missing file as well. `previous`
    // stays empty, and a roll-back then removes the file.
    if (st.type() == fs::file_type::not_found) continue;
    count_file_read();
    auto bytes = core::read_file(w.path);
    if (!bytes) {
      // The error of the status call is preferred as the earlier cause; the read error is used
      // when the status call succeeded.
      const std::error_code why = ec ? ec : bytes.error();
      return core::fail(save_failed(w.path, core::Error::from_system(why)));
    }
    w.previous = std::move(*bytes);
  }
  return {};
}

core::Result<StagedFile> stage_one(const PlannedWrite& w, core::AtomicFileOps& ops) {
  // The folder must exist before the file can be staged, as for the first file in a new screen
  // folder. A folder made here is not removed if the save fails later.
  if (auto made = create_folder(w.path.parent_path()); !made) return core::fail(std::move(made.error()));
  return stage_file(w.path, w.text, ops);
}

// Handles each file on its own: a failure is logged and the loop goes on, so one file that cannot
// be restored does not keep the others from being put back.
void roll_back(std::span<const PlannedWrite> done, core::AtomicFileOps& ops) {
  for (const PlannedWrite& w : done) {
    std::optional<core::Error> failure;
    if (w.previous) {
      if (auto r = core::write_atomic(w.path, *w.previous, true, ops); !r) failure = r.error();
    } else {
      std::error_code ec;
      // remove() reports no error for a file that is already gone, which is the state wanted here.
      fs::remove(w.path, ec);
      if (ec) failure = core::Error::from_system(ec);
    }
    if (failure) core::log::warn(kLogTarget, "回滚 {} 失败：{}", core::display_path(w.path), failure->message());
  }
}

// The mode a file of the set is staged or written again with: collect.json
// is owner-only whatever mode it had; the others keep theirs.
std::optional<unsigned> forced_mode(std::string_view name) {
  if (name == kCollectFile) return core::kSecretFileMode;
  return std::nullopt;
}

// `message_format` needs exactly one placeholder, for the path. It is a runtime format string, so
// the compiler does not check it and a malformed one throws.
core::Error path_error(const char* message_format, const fs::path& shown, const core::Error& cause) {
  return core::Error(fmt::format(fmt::runtime(message_format), core::display_path(shown)), core::ErrorKind::kInternal)
      .caused_by(cause);
}

// Puts back what a failed file-set save changed: the first `renamed` of
// `written` and the first `deleted` of `deleted`.
void restore_file_set(const ProjectStore& store, const ProjectFileSet& current, std::span<const std::string> written,
                      std::span<const std::string> deleted, core::AtomicFileOps& ops) {
  auto restore = [&](const std::string& name) {
    const fs::path path = store.file(name);
    std::optional<core::Error> failure;
    // `current` holds the contents from before the save. A name found there is written back; a
    // name not found was created by the save and is deleted, with ENOENT accepted because the file
    // is then gone anyway.
    if (const auto it = current.find(name); it != current.end()) {
      const unsigned mode = forced_mode(name).value_or(core::kFileMode);
      if (auto r = core::write_atomic(path, it->second, true, mode, ops); !r) failure = r.error();
    } else if (const int rc = ops.unlink(path); rc < 0 && rc != -ENOENT) {
      failure = core::Error::from_errno(-rc);
    }
    if (failure) core::log::warn(kLogTarget, "回滚 {} 失败：{}", core::display_path(path), failure->message());
  };
  // The callers pass only the completed part of each list, so files that the commit never reached
  // are not rewritten.
  for (const std::string& name : written) restore(name);
  for (const std::string& name : deleted) restore(name);
}

// Stages the named files in order, all or none: on a failure the ones already staged are discarded
// here, so the caller has no staged files to clean up. Each name must be a key of `files`, since
// at() throws otherwise.
core::Result<std::vector<StagedFile>> stage_file_set(const ProjectStore& store, const ProjectFileSet& files,
                                                     std::span<const std::string> names, core::AtomicFileOps& ops) {
  std::vector<StagedFile> staged;
  for (const std::string& name : names) {
    const fs::path path = store.file(name);
    if (auto made = create_folder(path.parent_path(), "创建目录失败："); !made) {
      discard_staged(staged, ops);
      return core::fail(std::move(made.error()));
    }
    auto s = stage_file(path, files.at(name), ops, forced_mode(name));
    if (!s) {
      discard_staged(staged, ops);
      return core::fail(path_error("写入 {} 失败", path, s.error()));
    }
    staged.push_back(std::move(*s));
  }
  return staged;
}

}  // namespace

core::Result<FileSetChanges> save_file_set(const ProjectStore& store, const ProjectFileSet& files,
                                           core::AtomicFileOps& ops, MissingDefaults missing) {
  // Read before anything changes, because it serves twice: to find the files that differ and as
  // the source of a roll-back.
  auto current = collect_project_files(store.root);
  if (!current) return core::fail(std::move(current.error()));
  const FileSetChanges changes = file_set_changes(*current, files);
  // The marker goes first: from the moment a file the set lacks is deleted,
  // no reader may generate it again.
  DefaultsMarker marker;
  // With kKept the marker is not touched, which suits writing an earlier set back.
  if (missing == MissingDefaults::kOff) {
    auto set = set_defaults_marker(store, defaults_off_text(files), ops);
    if (!set) return core::fail(std::move(set.error()));
    marker = std::move(*set);
  }
  // Equal sets need no staging or commit, but the marker may have changed on its own, and then the
  // store is still asked for a new snapshot.
  if (changes.empty()) {
    if (marker.changed) (void)store.snapshot();
    return changes;
  }
  auto staged = stage_file_set(store, files, changes.written, ops);
  if (!staged) {
    // No target has changed yet and the staged files are discarded already, so the marker is the
    // only thing to put back.
    restore_defaults_marker(store, marker, ops);
    return core::fail(std::move(staged.error()));
  }
  std::vector<fs::path> deletions;
  for (const std::string& name : changes.deleted) deletions.push_back(store.file(name));
  // The deletions travel with the renames in one commit, so its failure counts cover both.
  if (auto r = commit_staged(store.project_dir(), *staged, ops, deletions); !r) {
    const CommitFailure& f = r.error();
    const std::span<const std::string> written(changes.written);
    const std::span<const std::string> deleted(changes.deleted);
    // If 2 of 3 files were renamed and nothing was deleted, the first two are restored and the
    // error below names the third, written[2]. The marker follows last, so the files are back
    // before generated defaults may be allowed again.
    restore_file_set(store, *current, written.first(f.renamed), deleted.first(f.deleted), ops);
    restore_defaults_marker(store, marker, ops);
    (void)store.snapshot();
    // Fewer renames than files means that a rename failed, and its index equals the count of those
    // done. Otherwise the failure came in the deletions.
    if (f.renamed < written.size())
      return core::fail(path_error("写入 {} 失败", store.file(written[f.renamed]), f.error));
    // A deletion failed: the commit's error names the file already.
    return core::fail(f.error);
  }
  (void)store.snapshot();
  return changes;
}

core::Result<void> save_batch(const ProjectStore& store, const ProjectBatch& batch, core::AtomicFileOps& ops) {
  auto writes = plan(store, batch);
  if (!writes) return core::fail(std::move(writes.error()));
  // Has to run before the commit, which replaces the contents recorded here.
  if (auto r = read_previous(*writes); !r) return r;
  // Every file is written before any target changes; the journal then makes
  // the renames complete even across a crash.
  std::vector<StagedFile> staged;
  for (const PlannedWrite& w : *writes) {
    auto s = stage_one(w, ops);
    if (!s) {
      // Only staged copies exist at this point, so dropping them leaves the targets as they were.
      discard_staged(staged, ops);
      return core::fail(save_failed(w.path, s.error()));
    }
    staged.push_back(std::move(*s));
  }
  if (auto r = commit_staged(store.project_dir(), staged, ops); !r) {
    // `renamed` counts from the start of the plan: with 2 of 5 done, entries 0 and 1 are rolled
    // back and entry 2 is the one named in the error.
    roll_back(std::span<const PlannedWrite>(writes->data(), r.error().renamed), ops);
    (void)store.snapshot();
    return core::fail(save_failed((*writes)[r.error().renamed].path, r.error().error));
  }
  (void)store.snapshot();
  return {};
}

}  // namespace vexa::project
