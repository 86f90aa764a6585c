#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/write_atomic.hpp"

// Crash consistency of saves that change several project files at once.
// Every new file is first written whole and synced under a temporary name;
// then a journal in the project folder lists the renames that put them in
// place and is synced; then the files are renamed and the journal removed.
// A journal that a crash leaves behind is completed at the next start-up, so
// that the files of one save are either all old or all new. All operations
// block; callers hold the project write lock (start-up: before anything
// reads the project).
namespace vexa::project {

// The journal's name in the project folder.
inline constexpr std::string_view kSaveJournalFile = ".save-journal.json";

// One file of a save: its synced temporary and the target it replaces.
struct StagedFile {
  std::filesystem::path temporary;
  std::filesystem::path target;
};

// Writes `text` to a synced temporary beside `target` (".<name>.<pid>.<n>.tmp",
// the pattern of core::write_atomic), with the mode `target` has (else
// kFileMode less the umask). Errors: "创建临时文件失败：{}", "写入临时文件失败：{}",
// "落盘失败：{}"; nothing is left behind then.
core::Result<StagedFile> stage_file(const std::filesystem::path& target, std::string_view text,
                                    core::AtomicFileOps& ops);

// A commit that failed: how many files (the first ones) were renamed before
// the failing step.
struct CommitFailure {
  std::size_t renamed;
  core::Error error;
};

// Puts the staged files in place, each over its target, through the journal
// of `project_dir` (every target lies below it). Error: the first failing
// step (the journal write, a rename); the journal and the temporaries not
// yet renamed are removed then, so the caller can roll back what was renamed.
std::expected<void, CommitFailure> commit_staged(const std::filesystem::path& project_dir, std::span<const StagedFile> files,
                                 core::AtomicFileOps& ops);

// Removes staged temporaries that were never renamed.
void discard_staged(std::span<const StagedFile> files, core::AtomicFileOps& ops);

// Start-up, before the project is read: completes a journal left in
// `project_dir` (renames the temporaries it lists that still exist) or
// discards it (none exists, or it cannot be read), logging one line either
// way, then removes the temporaries of the atomic-write pattern anywhere
// under `project_dir` whose process is no longer alive.
void recover_project_dir(const std::filesystem::path& project_dir,
                         core::AtomicFileOps& ops = core::AtomicFileOps::system());

}  // namespace vexa::project
