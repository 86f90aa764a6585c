/*
 * Manages a folder with one SQLite file per day: finds the files by name, deletes those past
 * retention, sums their sizes and rows, and hands out connections for writing. purge and stats
 * both work on the date-sorted result of list_day_files. Writing goes through write_connection,
 * which keeps open files in conns_ and compares file identities before reusing one;
 * open_for_writing beneath it moves a damaged file away and starts a fresh one. purge drops
 * entries of conns_ as well, so a connection pointer must not be kept across either call.
 */
#include "vexa-history/src/history_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "vexa-core/src/saturating.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-history/src/day_aside.hpp"
#include "vexa-history/src/day_store.hpp"
#include "vexa-history/src/history_time.hpp"

namespace vexa::history {

namespace {

constexpr std::uint32_t kMaxRetentionDays = 3650;
constexpr std::string_view kPrefix = "hist-";
constexpr std::string_view kSuffix = ".sqlite";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

// lstat looks at the name itself, not at the target of a link. Errors other than ENOENT do not
// count, so a file that cannot be examined is not reported as removed.
bool gone(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A file that cannot be opened or read counts as 0 rows, so one bad day does not fail the
// statistics.
std::uint64_t count_rows(const std::filesystem::path& path) {
  auto db = open_day_db(path, true);
  if (!db) return 0;
  core::Statement count(db->db(), "SELECT COUNT(*) FROM samples");
  auto row = count.step();
  if (!row || !*row) return 0;
  const std::int64_t n = count.int64_at(0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::filesystem::path history_folder_path(const std::filesystem::path& data_dir) {
  return data_dir / "data" / "history";
}

std::filesystem::path day_file_path(const std::filesystem::path& dir, const core::CivilDate& day) {
  return dir / (std::string(kPrefix) + day.to_string() + std::string(kSuffix));
}

// The list runs from the oldest day to the newest, which boundary_sample() and stats() depend on.
// A folder that does not exist gives an empty list, not an error.
core::Result<std::vector<DayFile>> list_day_files(const std::filesystem::path& dir) {
  std::error_code ec;
  if (const auto st = std::filesystem::status(dir, ec); ec || !std::filesystem::exists(st)) {
    return std::vector<DayFile>{};
  }
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    return core::fail(core::Error("读取历史目录失败：" + core::display_path(dir), core::ErrorKind::kInternal)
                          .caused_by(core::Error::from_system(ec)));
  }
  std::vector<DayFile> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return core::fail(core::Error::from_system(ec));
    const std::string name = it->path().filename().string();
    // The least length is 5 + 7 + 2 = 14, so the subtraction below cannot wrap round. A name of 22
    // characters leaves 10 for the day.
    if (!core::is_valid_utf8(name) || name.size() < kPrefix.size() + kSuffix.size() + 2) continue;
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    std::string day = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const auto date = core::CivilDate::parse(day);
    if (!date) continue;
    files.push_back(DayFile{std::move(day), *date, it->path()});
  }
  // A failing increment can leave the iterator at the end, and the loop then stops without seeing
  // the error. This check keeps a half-read folder from passing as a complete list.
  if (ec) return core::fail(core::Error::from_system(ec));
  std::stable_sort(files.begin(), files.end(), [](const DayFile& a, const DayFile& b) { return a.date < b.date; });
  return files;
}

core::Result<std::uint64_t> DayStore::purge(std::uint32_t retention_days, std::int64_t now_ms) {
  const std::uint32_t days = std::clamp<std::uint32_t>(retention_days, 1, kMaxRetentionDays);
  // The cutoff day itself is kept: with a retention of 1 day on the 10th it is the 9th, and files
  // of the 8th and before are removed.
  const core::CivilDate cutoff = local_day(now_ms).minus_days(days);
  auto files = list_day_files(dir_);
  if (!files) return core::fail(std::move(files.error()));
  std::uint64_t removed = 0;
  for (const DayFile& file : *files) {
    if (!(file.date < cutoff)) continue;
    if (const auto open = conns_.find(file.day); open != conns_.end()) conns_.erase(open);
    std::error_code ec;
    std::filesystem::remove(file.path, ec);
    // The side files do not match the name pattern, so a later listing would not find them if they
    // stayed. Errors are ignored here; the day file being gone is what counts, and one that
    // remains is listed again at the next purge.
    std::filesystem::remove(with_suffix(file.path, "-wal"), ec);
    std::filesystem::remove(with_suffix(file.path, "-shm"), ec);
    if (gone(file.path)) ++removed;
  }
  return removed;
}

core::Result<HistoryStats> DayStore::stats(std::uint32_t retention_days) {
  auto files = list_day_files(dir_);
  if (!files) return core::fail(std::move(files.error()));
  HistoryStats out;
  out.retention_days = retention_days;
  out.day_files = files->size();
  for (const DayFile& file : *files) {
    out.total_bytes = saturating_add(out.total_bytes, size_or_zero(file.path));
    out.total_bytes = saturating_add(out.total_bytes, size_or_zero(with_suffix(file.path, "-wal")));
    out.total_bytes = saturating_add(out.total_bytes, size_or_zero(with_suffix(file.path, "-shm")));
    out.total_rows = saturating_add(out.total_rows, count_rows(file.path));
  }
  if (!files->empty()) {
    out.earliest_day = files->front().day;
    out.latest_day = files->back().day;
  }
  return out;
}

// The pointer leads into conns_ and holds until its entry is dropped. Before a new file is opened
// the other entries are cut down to one, so at most two stay open, such as those of the old and
// the new day around midnight.
core::Result<DayDb*> DayStore::write_connection(const std::string& day) {
  const std::filesystem::path path = dir_ / (std::string(kPrefix) + day + std::string(kSuffix));
  if (auto open = conns_.find(day); open != conns_.end()) {
    // A file deleted or replaced under the connection would take the rows
    // into an unlinked inode: reopen on the path instead.
    if (file_id(path) == open->second.id) return &open->second.db;
    conns_.erase(open);
  }
  while (conns_.size() > 1) conns_.erase(conns_.begin());
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  auto db = open_for_writing(path);
  if (!db) return core::fail(std::move(db.error()));
  // Taken after opening, since opening may have created the file or put a new one in its place.
  const auto id = file_id(path);
  auto [it, inserted] = conns_.insert_or_assign(day, OpenDay{std::move(*db), id.value_or(FileId{})});
  if (on_day_file_opened_) on_day_file_opened_();
  return &it->second.db;
}

// An error on a file that is not found unusable is returned as it is, and the file stays in place.
// Otherwise the rename frees the path, and the result of the second open is returned without a
// further try.
core::Result<DayDb> DayStore::open_for_writing(const std::filesystem::path& path) {
  auto db = open_day_db(path, false);
  if (db || !core::is_unusable_database(path)) return db;
  // Every pass of the day would fail on it: the day goes on in a new file.
  auto aside = set_aside_day_file(path);
  if (!aside) return core::fail(std::move(aside.error()));
  core::log::warn("orvanta::history", "历史日库 {} 已损坏（{}），已改名为 {} 保留，当天记录改写到新文件",
                  core::display_path(path), db.error().full(), core::display_path(*aside));
  return open_day_db(path, false);
}

core::Result<std::unique_ptr<HistoryStore>> open_history_store(const std::filesystem::path& folder,
                                                               std::function<void()> on_day_file_opened) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return core::fail(core::Error("创建历史库目录失败：" + core::display_path(folder), core::ErrorKind::kInternal)
                          .caused_by(core::Error::from_system(ec)));
  }
  return std::unique_ptr<HistoryStore>(std::make_unique<DayStore>(folder, std::move(on_day_file_opened)));
}

// Both days are null when the folder holds no day files, as stats() then leaves them unset.
const json::RecordOf<HistoryStats>& json_record(std::type_identity<HistoryStats>) {
  static const auto r = json::Record::of<HistoryStats>(
      "HistoryStats", {
                          json::field<&HistoryStats::day_files>("day_files"),
                          json::field<&HistoryStats::total_bytes>("total_bytes"),
                          json::field<&HistoryStats::total_rows>("total_rows"),
                          json::field<&HistoryStats::earliest_day>("earliest_day").null_when_absent(),
                          json::field<&HistoryStats::latest_day>("latest_day").null_when_absent(),
                          json::field<&HistoryStats::retention_days>("retention_days"),
                      });
  return r;
}

}  // namespace vexa::history
