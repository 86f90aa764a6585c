/*
 * Replaces and deletes several project files as one step that a restart can finish. stage_file
 * writes each new file under a temporary name, commit_staged records all steps in a journal and
 * then carries them out, and at start-up repair_journal redoes whatever a leftover journal still
 * lists. The state shared between the two runs is on disk: the journal and the temporaries. Safety
 * after a crash rests on the order of syncs, renames and removals, so steps must not be moved past
 * each other.
 */
#include "vexa-project/src/project_journal.hpp"

#include <unistd.h>

#include <optional>
#include <set>

#include <fmt/format.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/stale_temporaries.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalHeader = "orvanta-save-journal 1";
constexpr std::size_t kMaxJournalBytes = 1024 * 1024;

// The file operations return a negated errno, so -13 becomes errno 13 here. The format is checked
// only at run time and may have no placeholder beyond the one for the path.
core::Error step_error(const char* message_format, const fs::path& shown, int neg_errno) {
  core::Error e(fmt::format(fmt::runtime(message_format), core::display_path(shown)), core::ErrorKind::kInternal);
  e.caused_by(core::Error::from_errno(-neg_errno));
  return e;
}

// `path` relative to `base`, when it lies below it.
std::optional<std::string> relative_below(const fs::path& base, const fs::path& path) {
  // Compares names only and touches no disk, so it also works for a target that does not exist
  // yet. With base /p, "/p/screens/a" gives "screens/a", while "/q/x" gives "../q/x" and is
  // refused below.
  const fs::path rel = path.lexically_relative(base);
  if (rel.empty() || rel.is_absolute()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  std::string text = rel.generic_string();
  // Tab and line feed separate the fields and lines of the journal; a name holding one would be
  // read back as different steps.
  if (text.find_first_of("\t\n\r") != std::string::npos) return std::nullopt;
  return text;
}

// A journal line "<temporary>\t<target>" is a rename, "-\t<target>" a
// deletion ("-" is no temporary's name).
constexpr std::string_view kDeletionMark = "-";

// Every path must already have passed relative_below, since the results are dereferenced
// unchecked; commit_staged tests them first. Replacing tags.json gives a line such as
// ".tags.json.412.7.tmp", a tab and "tags.json".
std::string journal_text(const fs::path& project_dir, std::span<const StagedFile> files,
                         std::span<const fs::path> deletions) {
  std::string out(kJournalHeader);
  out += '\n';
  for (const StagedFile& f : files) {
    out += *relative_below(project_dir, f.temporary);
    out += '\t';
    out += *relative_below(project_dir, f.target);
    out += '\n';
  }
  for (const fs::path& d : deletions) {
    out += kDeletionMark;
    out += '\t';
    out += *relative_below(project_dir, d);
    out += '\n';
  }
  return out;
}

// The parsed steps, with names joined to the project folder again. All renames come before all
// deletions, as in commit_staged.
struct Journal {
  std::vector<StagedFile> renames;
  std::vector<fs::path> deletions;
};

// The steps of a journal; none when it is no complete journal or names a
// file outside the project folder or a temporary that is not its target's.
std::optional<Journal> parse_journal(const fs::path& project_dir, std::string_view text) {
  // A text without the final line feed was cut off. The test also guarantees that each search for
  // a line feed below finds one. One bad line rejects the whole journal, so that no part of it is
  // carried out.
  if (!text.starts_with(kJournalHeader) || !text.ends_with('\n')) return std::nullopt;
  text.remove_prefix(kJournalHeader.size() + 1);
  Journal journal;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    // Joining an absolute name drops the project folder, and ".." parts stay in the path; the
    // check that follows refuses both.
    const fs::path target = project_dir / fs::path(line.substr(tab + 1));
    if (!relative_below(project_dir, target)) return std::nullopt;
    if (line.substr(0, tab) == kDeletionMark) {
      journal.deletions.push_back(target);
      continue;
    }
    StagedFile f{project_dir / fs::path(line.substr(0, tab)), target};
    if (!relative_below(project_dir, f.temporary)) return std::nullopt;
    const auto temp = core::parse_temporary_name(f.temporary.filename().string());
    // A rename may only put a temporary over the file it was made for, in the same folder:
    // ".tags.json.412.7.tmp" can replace tags.json and nothing else.
    if (!temp || temp->target != f.target.filename().string() || f.temporary.parent_path() != f.target.parent_path()) {
      return std::nullopt;
    }
    journal.renames.push_back(std::move(f));
  }
  return journal;
}

// A rename or removal survives a power loss only once its folder is synced. The set makes several
// files of one folder cost one sync.
void sync_folders(std::span<const StagedFile> files, std::span<const fs::path> deletions, core::AtomicFileOps& ops) {
  std::set<fs::path> folders;
  for (const StagedFile& f : files) folders.insert(f.target.parent_path());
  for (const fs::path& d : deletions) folders.insert(d.parent_path());
  for (const fs::path& folder : folders) ops.sync_dir(folder);
}

void repair_journal(const fs::path& project_dir, core::AtomicFileOps& ops) {
  const fs::path journal = project_dir / kSaveJournalFile;
  std::error_code ec;
  if (!fs::is_regular_file(journal, ec)) return;
  const auto text = core::read_file(journal, kMaxJournalBytes);
  const auto steps = text ? parse_journal(project_dir, *text) : std::nullopt;
  // A failed commit removes its journal before its temporaries, so a journal
  // whose temporaries are all gone had every rename done: its deletions are
  // still due.
  std::vector<StagedFile> pending;
  std::vector<fs::path> deletions;
  if (steps) {
    for (const StagedFile& f : steps->renames) {
      // A missing temporary means its rename was already done. If a crash came after the first of
      // three renames, two remain pending here.
      if (fs::is_regular_file(f.temporary, ec)) pending.push_back(f);
    }
    for (const fs::path& d : steps->deletions) {
      // symlink_status looks at the entry itself, so a link whose target is gone still counts as
      // present and is removed.
      if (fs::symlink_status(d, ec).type() != fs::file_type::not_found) deletions.push_back(d);
    }
  }
  if (pending.empty() && deletions.empty()) {
    core::log::warn(kLogTarget, "发现未完成的多文件保存记录 {}，其临时文件已不存在，已丢弃",
                    core::display_path(journal));
  } else {
    // A failing step is logged and the remaining ones still run.
    for (const StagedFile& f : pending) {
      if (const int rc = ops.rename(f.temporary, f.target); rc < 0) {
        core::log::warn(kLogTarget, "补完多文件保存失败：{}", step_error("替换文件失败：{}", f.target, rc).full());
      }
    }
    for (const fs::path& d : deletions) {
      if (const int rc = ops.unlink(d); rc < 0 && rc != -ENOENT) {
        core::log::warn(kLogTarget, "补完多文件保存失败：{}", step_error("删除 {} 失败", d, rc).full());
      }
    }
    sync_folders(pending, deletions, ops);
    core::log::warn(kLogTarget, "发现未完成的多文件保存记录 {}，已补完其余 {} 个文件", core::display_path(journal),
                    pending.size() + deletions.size());
  }
  // Removed only after the folders are synced; the other way round, a crash could leave half a
  // save with no record of the rest.
  ops.unlink(journal);
  ops.sync_dir(project_dir);
}

void remove_stale_temporaries(const fs::path& project_dir) {
  if (const std::size_t removed = core::remove_stale_temporaries(project_dir, true); removed > 0) {
    core::log::info(kLogTarget, "已清理 {} 个中断保存留下的临时文件（{}）", removed, core::display_path(project_dir));
  }
}

}  // namespace

core::Result<StagedFile> stage_file(const fs::path& target, std::string_view text, core::AtomicFileOps& ops,
                                    std::optional<unsigned> mode) {
  // The temporary lies beside its target, so the rename stays within one file system and replaces
  // the file in a single step. Process id and counter keep the names of parallel saves apart.
  const fs::path temp =
      target.parent_path() / fmt::format(".{}.{}.{}.tmp", core::to_utf8_lossy(target.filename().native()), ::getpid(),
                                         core::next_save_counter());
  const int fd = ops.open_truncate(temp, mode.value_or(core::kFileMode));
  if (fd < 0) return core::fail(step_error("创建临时文件失败：{}", temp, fd));
  // Every failure after the open goes through here, so neither the descriptor nor the temporary is
  // left over.
  auto failed = [&](core::Error e) {
    ops.close(fd);
    ops.unlink(temp);
    return core::fail(std::move(e));
  };
  // fchmod, unlike open, ignores the umask: a given mode holds exactly.
  if (const int kept = mode ? static_cast<int>(*mode) : ops.mode_of(target); kept >= 0) {
    if (const int rc = ops.set_mode(fd, static_cast<unsigned>(kept)); rc < 0) {
      return failed(step_error("创建临时文件失败：{}", temp, rc));
    }
  }
  // A write may take only part of the text: if 4096 of 10000 bytes are taken, the next round
  // offers the other 5904. An interrupted write is repeated, and a result of 0 is treated as an
  // I/O error, since repeating it might never end.
  for (std::size_t done = 0; done < text.size();) {
    const long n = ops.write(fd, text.data() + done, text.size() - done);
    if (n == -EINTR) continue;
    if (n <= 0) return failed(step_error("写入临时文件失败：{}", temp, n < 0 ? static_cast<int>(n) : -EIO));
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before any rename, or a crash could leave the target's name on a file
  // with missing content.
  if (const int rc = ops.sync(fd); rc < 0) return failed(step_error("落盘失败：{}", temp, rc));
  ops.close(fd);
  // From here the caller owns the temporary and must hand it to commit_staged or discard_staged.
  return StagedFile{temp, target};
}

std::expected<void, CommitFailure> commit_staged(const fs::path& project_dir, std::span<const StagedFile> files,
                                                 core::AtomicFileOps& ops, std::span<const fs::path> deletions) {
  // Used before the journal exists and before anything is renamed, hence 0 renamed files and all
  // temporaries discarded.
  auto outside = [&](const fs::path& target) {
    discard_staged(files, ops);
    return std::unexpected(CommitFailure{
        0, core::Error(fmt::format("替换文件失败：{}", core::display_path(target)), core::ErrorKind::kInternal)
               .caused_by("the file is not inside the project folder")});
  };
  for (const StagedFile& f : files) {
    if (!relative_below(project_dir, f.temporary) || !relative_below(project_dir, f.target)) return outside(f.target);
  }
  for (const fs::path& d : deletions) {
    if (!relative_below(project_dir, d)) return outside(d);
  }
  const fs::path journal = project_dir / kSaveJournalFile;
  // The turning point of the save: a crash before the journal is in place leaves all old files, a
  // crash after it is completed at the next start.
  if (auto w = core::write_atomic(journal, journal_text(project_dir, files, deletions), true, ops); !w) {
    discard_staged(files, ops);
    return std::unexpected(CommitFailure{0, w.error()});
  }
  // On failure the journal goes first: a journal left without temporaries
  // then always means that every rename was done (repair_journal).
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (const int rc = ops.rename(files[i].temporary, files[i].target); rc < 0) {
      ops.unlink(journal);
      // Starts at i, not i + 1, because the failed file still has its temporary. If the second of
      // three renames fails, `renamed` is 1 and the last two temporaries are removed.
      discard_staged(files.subspan(i), ops);
      return std::unexpected(CommitFailure{i, step_error("替换文件失败：{}", files[i].target, rc)});
    }
  }
  for (std::size_t i = 0; i < deletions.size(); ++i) {
    if (const int rc = ops.unlink(deletions[i]); rc < 0 && rc != -ENOENT) {
      ops.unlink(journal);
      sync_folders(files, deletions.first(i), ops);
      // All renames are done by now, so `renamed` is the full count and no temporaries are left to
      // discard; `deleted` is i, the number of deletions finished before this one.
      return std::unexpected(CommitFailure{files.size(), step_error("删除 {} 失败", deletions[i], rc), i});
    }
  }
  sync_folders(files, deletions, ops);
  ops.unlink(journal);
  // Makes the journal's removal durable. If an old journal came back after a crash, its deletions
  // would run again and could remove a file saved since.
  ops.sync_dir(project_dir);
  return {};
}

// Results are ignored: a temporary that stays behind is removed by a later start-up, once its
// process is gone.
void discard_staged(std::span<const StagedFile> files, core::AtomicFileOps& ops) {
  for (const StagedFile& f : files) ops.unlink(f.temporary);
}

// Neither step returns an error; problems are only logged, so start-up goes on whatever the
// journal held.
void recover_project_dir(const fs::path& project_dir, core::AtomicFileOps& ops) {
  complete_interrupted_save(project_dir, ops);
  remove_save_temporaries(project_dir);
}

void complete_interrupted_save(const fs::path& project_dir, core::AtomicFileOps& ops) {
  repair_journal(project_dir, ops);
}

void remove_save_temporaries(const fs::path& project_dir) { remove_stale_temporaries(project_dir); }

}  // namespace vexa::project
