#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/write_atomic.hpp"

// Crash consistency of saves that change several project files at once.
// Every new file is first written whole and synced under a temporary name;
// then a journal in the project folder lists the renames that put them in
// place and the files the save deletes, and is synced; then the files are
// renamed, the deleted ones removed, and the journal removed. A journal that
// a crash leaves behind is completed at the next start-up, so that the files
// of one save are either all old or all new. All operations block; callers
// hold the project write lock (start-up: before anything reads the project).
namespace vexa::project {

// The journal's name in the project folder.
inline constexpr std::string_view kSaveJournalFile = ".save-journal.json";

// One file of a save: its synced temporary and the target it replaces.
struct StagedFile {
  std::filesystem::path temporary;
  std::filesystem::path target;
};

// Writes `text` to a synced temporary beside `target` (".<name>.<pid>.<n>.tmp",
// the pattern of core::write_atomic), with `mode` when given whatever the
// target has (owner-only files stay owner-only also where the target is
// missing or looser), else the mode `target` has, else kFileMode less the
// umask. Errors: "创建临时文件失败：{}", "写入临时文件失败：{}", "落盘失败：{}";
// nothing is left behind then.
core::Result<StagedFile> stage_file(const std::filesystem::path& target, std::string_view text,
                                    core::AtomicFileOps& ops, std::optional<unsigned> mode = std::nullopt);

// A commit that failed: how many files (the first ones) were renamed and how
// many deletions (the first ones) were done before the failing step.
struct CommitFailure {
  std::size_t renamed;
  core::Error error;
  std::size_t deleted = 0;
};

// Puts the staged files in place, each over its target, then deletes the
// files `deletions` names (one that is already gone counts as deleted),
// through the journal of `project_dir` (every target lies below it). Error:
// the first failing step (the journal write, a rename: "替换文件失败：{}", a
// deletion: "删除 {} 失败" over the system's error); the journal and the
// temporaries not yet renamed are removed then, so the caller can roll back
// what was renamed and deleted.
std::expected<void, CommitFailure> commit_staged(const std::filesystem::path& project_dir,
                                                 std::span<const StagedFile> files, core::AtomicFileOps& ops,
                                                 std::span<const std::filesystem::path> deletions = {});

// Removes staged temporaries that were never renamed.
void discard_staged(std::span<const StagedFile> files, core::AtomicFileOps& ops);

// Start-up, before the project is read: completes a journal left in
// `project_dir` (renames the temporaries it lists that still exist, then
// deletes the files it lists for deletion that still exist) or discards it
// (nothing of it is left to do, or it cannot be read), logging one line
// either way, then removes the temporaries of the atomic-write pattern
// anywhere under `project_dir` whose process is no longer alive.
void recover_project_dir(const std::filesystem::path& project_dir,
                         core::AtomicFileOps& ops = core::AtomicFileOps::system());

// The two steps of recover_project_dir(), in this order, for a start that
// begins reading the project between them: the journal first (it renames
// temporaries that the second step would remove), then the temporaries,
// which no reader of the project reads, so that a load may run beside it.
void complete_interrupted_save(const std::filesystem::path& project_dir,
                               core::AtomicFileOps& ops = core::AtomicFileOps::system());
void remove_save_temporaries(const std::filesystem::path& project_dir);

}  // namespace vexa::project
