/*
 * Makes, names, lists, prunes and opens the project snapshots of the backup folder. A file name
 * carries the time, kind and counter of its snapshot, so listing needs no look inside the
 * packages, and files whose names do not parse are neither listed nor pruned. Creating one
 * collects the project files, counts them, picks a free name, writes the package and only then
 * prunes old ones. Snapshots taken before a deletion are of the manual kind but are named in a
 * record file, which gives them a quota of their own. Pruning and the unchanged check both rely on
 * list_snapshots() returning the newest first.
 */
#include "vexa-server/src/backup/snapshots.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/stale_temporaries.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-project/src/project_inventory.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/src/backup/package_write.hpp"

namespace vexa::server::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNamePrefix = "project-";
constexpr std::string_view kNameSuffix = ".vexa.zip";
// Applies to each kind but the scheduled one, whose number comes from the settings.
constexpr std::size_t kKeepOtherKinds = 10;
// A separate quota, so that many deletions do not push out the snapshots a user made by hand, nor
// the reverse.
constexpr std::size_t kKeepBeforeDeletion = 10;
// Far above what kKeepBeforeDeletion names take.
constexpr std::size_t kMaxDeletionRecord = 64 * 1024;

std::optional<unsigned> digits(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for unsigned gives none instead of a wrapped value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<LocalDateTime> parse_stamp(std::string_view date, std::string_view time) {
  // Both parts are known to be all digits after this line, which is what allows the unchecked
  // dereferences of the two-digit pieces below: "093005" gives 9, 30 and 5.
  if (date.size() != 8 || time.size() != 6 || !digits(date) || !digits(time)) return std::nullopt;
  const std::string iso = fmt::format("{}-{}-{}", date.substr(0, 4), date.substr(4, 2), date.substr(6, 2));
  auto day = core::CivilDate::parse(iso);
  if (!day) return std::nullopt;
  LocalDateTime t{*day, *digits(time.substr(0, 2)), *digits(time.substr(2, 2)), *digits(time.substr(4, 2))};
  if (t.hour > 23 || t.minute > 59 || t.second > 60) return std::nullopt;
  return t;
}

std::string created_at_of(const LocalDateTime& t) {
  const core::LocalInstant at = core::local_instant(t.date, t.hour * 60 + t.minute);
  // The name holds local time without an offset. Where a clock change skips that minute or repeats
  // it, the instant is not certain and the text stays empty.
  if (at.fit != core::LocalTimeFit::kUnique) return {};
  return core::format_rfc3339_local(core::from_unix_ms(at.unix_ms + std::int64_t{t.second} * 1000)).value_or("");
}

// The newest auto snapshot of `folder` packs exactly `files`.
bool same_as_newest_auto(const fs::path& folder, const ProjectFileSet& files) {
  const std::vector<SnapshotInfo> listed = list_snapshots(folder);
  // The list is sorted newest first, so the first hit is the newest one of that kind.
  const auto newest = std::ranges::find(listed, BackupKind::kAuto, &SnapshotInfo::kind);
  if (newest == listed.end()) return false;
  auto manifest = read_package_manifest(folder / newest->name);
  // A package that cannot be read counts as different, which leads to a new snapshot rather than a
  // skipped one.
  if (!manifest) return false;
  std::map<std::string_view, std::string_view> packed;
  for (const ManifestFile& f : manifest->files) {
    std::string_view path = f.path;
    // Keys lose the package's project prefix to match the names in `files`; entries outside that
    // prefix are ignored. The views point into `manifest`, which outlives them.
    if (path.starts_with(kProjectPrefix)) packed[path.substr(kProjectPrefix.size())] = f.sha256;
  }
  // With equal counts, finding each project file with the same hash proves both sets equal. A
  // removed file shows up here, before any hashing.
  if (packed.size() != files.size()) return false;
  return std::ranges::all_of(files, [&packed](const auto& file) {
    const auto it = packed.find(file.first);
    return it != packed.end() && it->second == sha256_hex(file.second);
  });
}

bool name_taken(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A failed lookup counts as free. Otherwise the loop in fresh_name() would never end in a folder
  // that cannot be searched.
  return !ec && st.type() != fs::file_type::not_found;
}

void remove_snapshot(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::remove(folder / name, ec);
  if (ec) core::log::warn(kBackupLog, "清理旧备份 {} 失败：{}", name, core::Error::from_system(ec).message());
}

// Prunes the snapshots of `kind` but those named in `spared`.
void prune(const fs::path& folder, BackupKind kind, std::uint32_t keep, const std::set<std::string>& spared) {
  // The settings file is not range-checked, so `keep` may be 0; at least one scheduled snapshot
  // stays even then.
  const std::size_t kept = kind == BackupKind::kAuto ? std::max<std::size_t>(keep, 1) : kKeepOtherKinds;
  std::size_t seen = 0;
  for (const SnapshotInfo& s : list_snapshots(folder)) {
    // The order of the tests matters: `seen` grows only for snapshots of this kind that are not
    // spared. With 3 to keep, the newest three raise it to 3 and stay, and the fourth is removed.
    if (s.kind != kind || spared.contains(s.name) || ++seen <= kept) continue;
    remove_snapshot(folder, s.name);
  }
}

// The manual snapshot names of the deletion record; none when it cannot be
// read (its snapshots then count as manual ones).
std::set<std::string> deletion_record(const fs::path& folder) {
  std::set<std::string> out;
  auto text = core::read_file(folder / kDeletionRecord, kMaxDeletionRecord);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // Without a final line feed find() gives npos, and the minimum makes the rest of the text the
    // last line.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const auto parsed = parse_snapshot_name(line);
    // Lines that are not manual snapshot names are dropped, so a damaged record cannot bring in
    // other files.
    if (parsed && parsed->kind == BackupKind::kManual) out.emplace(line);
  }
  return out;
}

core::Result<bool> save_deletion_record(const fs::path& folder, const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + "\n";
  std::error_code ec;
  // The first deletion snapshot may come before the folder exists. The error code is not looked at
  // because the write below fails in that case and reports it.
  fs::create_directories(folder, ec);
  return core::write_atomic(folder / kDeletionRecord, text, true);
}

// Keeps the newest kKeepBeforeDeletion recorded snapshots that exist,
// deletes the older ones and records what is left.
void prune_deletion_snapshots(const fs::path& folder, const std::set<std::string>& recorded) {
  std::set<std::string> kept;
  for (const SnapshotInfo& s : list_snapshots(folder)) {
    // Recorded names without a file never reach `kept`, so the record sheds them here, including
    // those of snapshots whose writing failed.
    if (s.kind != BackupKind::kManual || !recorded.contains(s.name)) continue;
    if (kept.size() < kKeepBeforeDeletion) {
      kept.insert(s.name);
    } else {
      remove_snapshot(folder, s.name);
    }
  }
  if (kept == recorded) return;
  if (auto saved = save_deletion_record(folder, kept); !saved) {
    core::log::warn(kBackupLog, "保存删除前备份的记录失败：{}", saved.error().full());
  }
}

std::string fresh_name(const fs::path& folder, BackupKind kind, WallClock now) {
  std::string name = snapshot_base_name(kind, now());
  // Two snapshots of a kind in the same second get "-2", "-3" and so on. Counting starts at 2
  // because parse_snapshot_name() refuses lower numbers.
  for (std::uint64_t counter = 2; name_taken(folder / name); ++counter) {
    std::string base = snapshot_base_name(kind, now());
    // Goes in front of the suffix, where the parser looks for it after the kind word.
    base.insert(base.size() - kNameSuffix.size(), fmt::format("-{}", counter));
    name = std::move(base);
  }
  return name;
}

void close_descriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  // The reset makes a second call harmless; closing the same number twice could hit a file opened
  // in the meantime.
  fd = -1;
}

// The number of distinct tag names of the tag table `bytes`, as the tolerant
// project load counts them (0 when it does not parse). Parsing a large
// table is most of a snapshot's own work while the table seldom changes
// between snapshots, so the count of the last table counted is kept with
// the SHA-256 of its bytes and handed out again for the same bytes.
std::size_t tag_count(const std::string& bytes) {
  struct Counted {
    std::mutex mutex;
    std::string sha256;     // guarded by mutex; empty until a table is counted
    std::size_t count = 0;  // guarded by mutex
  };
  static Counted last;
  std::string sha256 = sha256_hex(bytes);
  {
    // The lock is let go before the parse, so a large table does not hold up other callers. Two of
    // them may then parse the same bytes, which costs time but gives the same count.
    std::lock_guard lock(last.mutex);
    if (last.sha256 == sha256) return last.count;
  }
  std::vector<std::string> dropped;
  auto inventory = project::load_project_dir({{std::string(project::kTagsFile), bytes}}, false, dropped);
  const std::size_t count = inventory ? inventory->tags.size() : 0;
  std::lock_guard lock(last.mutex);
  // Hash and count change under one lock, so a reader never pairs the hash of one table with the
  // count of another. A table that does not parse is remembered too, with 0.
  last.sha256 = std::move(sha256);
  last.count = count;
  return count;
}

}  // namespace

ProjectSummary project_summary(const ProjectFileSet& files) {
  // Each file counts on its own in a tolerant load: the tag table apart
  // from the rest gives the same counts.
  ProjectFileSet rest;
  const std::string* tags = nullptr;
  for (const auto& [name, bytes] : files) {
    if (name == project::kTagsFile) {
      tags = &bytes;
    } else {
      // `files` is walked in its own order, so the end is the right hint for each insertion.
      rest.emplace_hint(rest.end(), name, bytes);
    }
  }
  std::vector<std::string> dropped;
  auto inventory = project::load_project_dir(rest, false, dropped);
  // When the rest cannot be loaded all counts are 0, the tags included.
  if (!inventory) return {};
  // The values are positional: their order must follow the members of ProjectSummary.
  return ProjectSummary{inventory->screens.size(),        tags ? tag_count(*tags) : 0,  inventory->alarm_rules.size(),
                        inventory->history_groups.size(), inventory->equipments.size(), inventory->shifts.size()};
}

std::optional<SnapshotName> parse_snapshot_name(std::string_view name) {
  if (!name.starts_with(kNamePrefix) || !name.ends_with(kNameSuffix)) return std::nullopt;
  // The lengths are subtracted below and must not wrap below zero.
  if (name.size() < kNamePrefix.size() + kNameSuffix.size()) return std::nullopt;
  std::string_view middle = name.substr(kNamePrefix.size(), name.size() - kNamePrefix.size() - kNameSuffix.size());
  // What is left is date-time-word, or date-time-word-counter. The word ends at the next dash, so
  // a kind word that contains a dash would not parse.
  const std::size_t first = middle.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = middle.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view date = middle.substr(0, first);
  const std::string_view time = middle.substr(first + 1, second - first - 1);
  const std::string_view rest = middle.substr(second + 1);

  SnapshotName out;
  std::string_view word = rest;
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    word = rest.substr(0, dash);
    const std::string_view number = rest.substr(dash + 1);
    std::uint32_t counter = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), counter);
    // The counter must be a whole number from 2 up: "-1", "-2x" and a bare trailing dash are
    // refused.
    if (number.empty() || number.front() == '-' || number.front() == '+' || ec != std::errc() ||
        end != number.data() + number.size() || counter < 2) {
      return std::nullopt;
    }
    out.counter = counter;
  }
  auto kind = backup_kind_from_str(word);
  // An unknown kind word makes the file a stranger, which keeps it out of the list and so out of
  // pruning.
  if (!kind) return std::nullopt;
  out.kind = *kind;
  auto stamp = parse_stamp(date, time);
  if (!stamp) return std::nullopt;
  out.time = *stamp;
  return out;
}

std::string snapshot_base_name(BackupKind kind, core::SystemTime now) {
  return fmt::format("{}{}-{}{}", kNamePrefix, core::format_local(now, "%Y%m%d-%H%M%S"), kind_word(kind), kNameSuffix);
}

core::SystemTime system_now() { return std::chrono::system_clock::now(); }

std::optional<SnapshotInfo> snapshot_entry_info(const fs::directory_entry& entry) {
  std::string name = core::to_utf8_lossy(entry.path().filename().string());
  auto parsed = parse_snapshot_name(name);
  if (!parsed) return std::nullopt;
  SnapshotInfo info;
  info.name = std::move(name);
  info.kind = parsed->kind;
  info.kind_label = std::string(kind_label(parsed->kind));
  info.created_at = created_at_of(parsed->time);
  std::error_code ec;
  // Anything that is not a regular file, or whose size cannot be read, is still listed, with the
  // default size.
  if (entry.is_regular_file(ec)) {
    const std::uintmax_t size = entry.file_size(ec);
    if (!ec) info.size = size;
  }
  info.time = parsed->time;
  info.counter = parsed->counter;
  return info;
}

std::vector<SnapshotInfo> scan_snapshot_dir(fs::directory_iterator listing) {
  std::vector<SnapshotInfo> out;
  std::error_code ec;
  // A read error part way ends the walk and returns the entries found so far.
  for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto info = snapshot_entry_info(*it)) out.push_back(std::move(*info));
  }
  return out;
}

std::vector<SnapshotInfo> list_snapshots(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec) return {};
  std::vector<SnapshotInfo> out = scan_snapshot_dir(std::move(listing));
  std::ranges::stable_sort(out, [](const SnapshotInfo& a, const SnapshotInfo& b) {
    // Descending by time, then by counter, so within one second "-3" comes before "-2". Reversing
    // this would make the pruning functions delete the newest snapshots.
    return std::tie(a.time, a.counter) > std::tie(b.time, b.counter);
  });
  return out;
}

core::Result<SnapshotResult> create_snapshot(const fs::path& data_dir, BackupKind kind, WallClock now) {
  // Read once, so the folder and the number to keep come from the same state of the settings.
  const BackupSettings settings = load_settings(data_dir);
  const fs::path folder = backup_dir(data_dir, settings);
  auto files = collect_project_files(data_dir);
  if (!files) return core::fail(std::move(files.error()));
  SnapshotResult result;
  result.summary = project_summary(*files);

  // Only scheduled runs may skip; the other kinds write a package even for an unchanged project.
  // The result then has a summary but no file.
  if (kind == BackupKind::kAuto && same_as_newest_auto(folder, *files)) {
    result.unchanged = true;
    return result;
  }

  std::string name = fresh_name(folder, kind, now);
  auto written = write_package(folder / name, kind, *files, result.summary, {});
  // Returning before prune() means that a failed write does not cost an old snapshot.
  if (!written) return core::fail(std::move(written.error()));
  // The record matters only to the manual kind, which deletion snapshots share. Without it they
  // would use up the quota of the snapshots made by hand.
  const std::set<std::string> spared = kind == BackupKind::kManual ? deletion_record(folder) : std::set<std::string>{};
  prune(folder, kind, settings.keep, spared);
  result.file = std::move(name);
  return result;
}

core::Result<SnapshotResult> create_deletion_snapshot(const fs::path& data_dir, WallClock now) {
  const fs::path folder = backup_dir(data_dir, load_settings(data_dir));
  auto files = collect_project_files(data_dir);
  if (!files) return core::fail(std::move(files.error()));
  SnapshotResult result;
  result.summary = project_summary(*files);

  // Recorded before it exists: a manual run pruning meanwhile already spares it.
  std::string name = fresh_name(folder, BackupKind::kManual, now);
  std::set<std::string> recorded = deletion_record(folder);
  recorded.insert(name);
  const auto saved = save_deletion_record(folder, recorded);
  auto written = write_package(folder / name, BackupKind::kManual, *files, result.summary, {});
  if (!written) return core::fail(std::move(written.error()));
  // Said only of a snapshot that exists: a folder that cannot be made fails both.
  if (!saved) core::log::warn(kBackupLog, "保存删除前备份的记录失败：{}", saved.error().full());
  // Runs after the package is in place, so the new snapshot is found in the listing and takes its
  // place among the kept ones.
  prune_deletion_snapshots(folder, recorded);
  result.file = std::move(name);
  return result;
}

std::shared_ptr<const project::DeleteSteps> deletion_steps() {
  auto steps = std::make_shared<project::DeleteSteps>();
  // The optional is always filled here, with either the file name or the error of the snapshot.
  steps->snapshot = [](const fs::path& data_dir) -> std::optional<core::Result<std::string>> {
    auto made = create_deletion_snapshot(data_dir);
    if (!made) return core::Result<std::string>(std::unexpected(std::move(made.error())));
    return core::Result<std::string>(made->file.value_or(""));
  };
  return steps;
}

std::size_t remove_interrupted_snapshots(const fs::path& data_dir) {
  const fs::path folder = backup_dir(data_dir, load_settings(data_dir));
  // The packages' ".part" files, and the deletion record's save temporaries.
  return remove_stale_package_parts(folder) + core::remove_stale_temporaries(folder, false);
}

// The moved-from object gets a fresh PackageFile in exchange. If it kept the descriptor, both
// destructors would close the same number.
StoredSnapshot::StoredSnapshot(StoredSnapshot&& other) noexcept
    : path(std::move(other.path)), file(std::exchange(other.file, PackageFile{})), label(std::move(other.label)) {}

StoredSnapshot::~StoredSnapshot() { close_descriptor(file.descriptor); }

core::Result<StoredSnapshot> open_stored_snapshot(const fs::path& data_dir, std::string_view name) {
  // The name is joined to the backup folder below, so separators and a leading dot are refused
  // first, and what remains must parse as a snapshot name.
  if (name.find_first_of("/\\") != std::string_view::npos || name.starts_with('.') || !parse_snapshot_name(name)) {
    return core::fail(core::Error(fmt::format("备份文件名不对：{}", name), core::ErrorKind::kInvalid));
  }
  auto not_found = [name](core::Error cause) {
    return core::fail(core::Error(fmt::format("找不到备份 {}", name), core::ErrorKind::kNotFound).caused_by(cause));
  };
  // Owns the descriptor from here on: each early return below closes it through the destructor.
  StoredSnapshot out;
  out.path = backup_dir(data_dir, load_settings(data_dir)) / std::string(name);
  // Non-blocking: opening a FIFO named like a snapshot would wait for a writer.
  out.file.descriptor = ::open(out.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (out.file.descriptor < 0) return not_found(core::Error::from_errno(errno));
  struct stat st {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that is read
  // later, even when the name is replaced meanwhile.
  if (::fstat(out.file.descriptor, &st) < 0) return not_found(core::Error::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return not_found(core::Error("不是普通文件", core::ErrorKind::kInternal));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxStoredSnapshot) {
    return core::fail(core::Error(fmt::format("备份 {} 超过 {} MB，拒绝读取", name, kMaxStoredSnapshot >> 20),
                                  core::ErrorKind::kInvalid));
  }
  out.label = fmt::format("备份 {}", name);
  return out;
}

std::uint64_t tree_size(const fs::path& path) {
  std::error_code ec;
  // Links are not followed and count 0, so a link to a parent folder cannot cause endless
  // recursion and nothing outside the tree is added.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (fs::is_regular_file(st)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (!fs::is_directory(st)) return 0;
  std::uint64_t total = 0;
  fs::directory_iterator it(path, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // What cannot be read counts as 0 or ends its folder early, so the total may be too low but
    // the call does not fail.
    if (ec) break;
    total += tree_size(it->path());
  }
  return total;
}

std::uint64_t prefix_files_size(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code entry_ec;
    // The link test is needed because is_directory() and file_size() follow links. Folders are
    // passed over, not descended into.
    if (it->is_symlink(entry_ec) || it->is_directory(entry_ec)) continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    // A file that vanishes during the walk is left out and the sum goes on.
    if (!entry_ec) total += size;
  }
  return total;
}

}  // namespace vexa::server::backup
