/*
 * Reads, lists and saves the project's screen documents, one folder per screen. The functions
 * qualified with disk go to the files on each call, while load_screen, list_screens and
 * load_all_screens without it copy their answer out of the store's snapshot. A save runs in a
 * fixed order: validate, resolve the path, create the folder, copy the old file, write the new
 * one, then ask the store for a snapshot so that it can notice the change. Failures travel back as
 * core::Result errors; a screen that isn't there is an empty optional instead.
 */
#include "vexa-project/src/project_screens.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vexa-core/src/log.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-design/src/screen_id.hpp"
#include "vexa-design/src/screen_read.hpp"
#include "vexa-design/src/validate.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/src/project_store.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

// "%Y%m%d-%H%M%S-%3f" in local time, then the save counter.
std::string backup_file_name() {
  const auto now = std::chrono::system_clock::now();
  // Taken from the same instant as the seconds, so the two parts can't disagree. The padding to
  // three digits keeps names within one second in time order: 7 ms with counter 12 ends in
  // "-007-12.json".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{}-{:03}-{}.json", core::format_local(now, "%Y%m%d-%H%M%S"), ms, core::next_save_counter());
}

// Deletes the oldest copies (by name, which begins with the time stamp) so
// that at most kScreenBackupsKept files with the extension json remain.
void prune_backups(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Pruning is best effort: a folder that can't be opened, or a copy that can't be removed below,
  // doesn't fail the save.
  if (ec) return;
  std::vector<fs::path> copies;
  for (const fs::directory_entry& e : it) {
    if (e.path().extension() == ".json") copies.push_back(e.path());
  }
  if (copies.size() <= kScreenBackupsKept) return;
  std::sort(copies.begin(), copies.end());
  // Adding to i rather than subtracting from size() keeps the unsigned arithmetic from wrapping.
  // With 32 copies and 30 kept, i takes 0 and 1, the two oldest.
  for (std::size_t i = 0; i + kScreenBackupsKept < copies.size(); ++i) fs::remove(copies[i], ec);
}

// The copy of the current screen.json, when there is one to copy.
core::Result<std::optional<std::string>> back_up(const fs::path& screen_dir, const fs::path& file) {
  if (!is_file(file)) return std::nullopt;
  const fs::path backups = screen_dir / "backups";
  if (auto made = create_folder(backups, "创建备份目录失败："); !made) return core::fail(std::move(made.error()));
  std::string name = backup_file_name();
  count_file_read();
  auto bytes = core::read_file(file);
  // An unreadable old file doesn't block the save, which goes on without a copy. Failing to create
  // the folder or write the copy does stop it, before screen.json is touched.
  if (!bytes) return std::nullopt;
  if (auto w = core::write_atomic(backups / name, *bytes, true); !w) return core::fail(w.error());
  // Runs after the new copy is written, so that copy counts towards the limit.
  prune_backups(backups);
  return name;
}

}  // namespace

core::Result<fs::path> screen_path(const ProjectStore& store, std::string_view id) {
  const auto trimmed = design::checked_screen_id(id, design::ScreenIdRule::kStore);
  if (!trimmed) return core::fail(fmt::format("非法的画面 ID：{}", id), core::ErrorKind::kInvalid);
  // The folder name comes from the checked, trimmed id, never from the raw argument.
  return store.screens_dir() / std::string(*trimmed) / "screen.json";
}

core::Result<model::Screen> read_screen_file(const fs::path& path) {
  auto text = read_utf8_file(path);
  if (!text) {
    return core::fail(core::Error(fmt::format("读取画面失败：{}", core::display_path(path)), core::ErrorKind::kInternal)
                          .caused_by(text.error()));
  }
  auto screen = design::deserialize_screen_json_slice(*text);
  if (!screen) {
    return core::fail(
        core::Error(fmt::format("解析画面 JSON 失败：{}", core::display_path(path)), core::ErrorKind::kInternal)
            .caused_by(screen.error().text()));
  }
  return std::move(*screen);
}

core::Result<std::optional<model::Screen>> disk::load_screen(const ProjectStore& store, std::string_view id) {
  const auto path = screen_path(store, id);
  // A refused id and an absent file both give an empty optional, so callers can't tell them apart
  // here.
  if (!path || !is_file(*path)) return std::nullopt;
  auto screen = read_screen_file(*path);
  if (!screen) return core::fail(std::move(screen.error()));
  return std::optional<model::Screen>(std::move(*screen));
}

core::Result<std::vector<model::ScreenSummary>> disk::list_screens(const ProjectStore& store) {
  const fs::path dir = store.screens_dir();
  std::error_code ec;
  // A folder whose existence can't be determined also counts as empty; only a failed listing below
  // is an error.
  if (!fs::exists(dir, ec) || ec) return std::vector<model::ScreenSummary>{};
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return core::fail(
        core::Error(fmt::format("读取工程画面目录失败：{}", core::display_path(dir)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(ec)));
  }
  std::vector<model::ScreenSummary> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return core::fail(core::Error::from_system(ec));
    const fs::path file = it->path() / "screen.json";
    if (!is_file(file)) continue;
    auto screen = read_screen_file(file);
    if (!screen) {
      core::log::warn(kLogTarget, "跳过损坏的画面文件 {}：{}", core::display_path(file), screen.error().message());
      continue;
    }
    out.push_back(model::screen_summary(*screen));
  }
  // A failed increment leaves the end iterator, which ends the loop, so this check keeps a partial
  // list from passing as complete.
  if (ec) return core::fail(core::Error::from_system(ec));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

core::Result<std::vector<model::Screen>> disk::load_all_screens(const ProjectStore& store) {
  auto summaries = disk::list_screens(store);
  if (!summaries) return core::fail(std::move(summaries.error()));
  std::vector<model::Screen> out;
  for (const model::ScreenSummary& s : *summaries) {
    // Looks up the document's own id, which may differ from the folder it was listed from. Unlike
    // in the listing, a file that fails to load here fails the whole call.
    auto screen = disk::load_screen(store, s.id);
    if (!screen) return core::fail(std::move(screen.error()));
    if (*screen) out.push_back(std::move(**screen));
  }
  return out;
}

std::optional<core::Error> screen_validation_error(const model::Screen& screen) {
  const std::vector<std::string> problems = design::validate_screen(screen);
  if (problems.empty()) return std::nullopt;
  return core::Error(fmt::format("画面 {} 校验未通过：\n- {}", screen.id, fmt::join(problems, "\n- ")),
                     core::ErrorKind::kInvalid);
}

core::Result<SavedScreen> save_screen(const ProjectStore& store, const model::Screen& screen) {
  // Comes first, so an invalid screen leaves no folder, copy or file behind.
  if (auto invalid = screen_validation_error(screen)) return core::fail(std::move(*invalid));
  auto path = screen_path(store, screen.id);
  if (!path) return core::fail(std::move(path.error()));
  const fs::path dir = path->parent_path();
  if (dir.empty()) return core::fail("无法确定画面目录", core::ErrorKind::kInternal);
  if (auto made = create_folder(dir, "创建画面目录失败："); !made) return core::fail(std::move(made.error()));
  // Must precede the write, or the copy would hold the new content. On a first save there is
  // nothing to copy and the name stays empty.
  auto backup = back_up(dir, *path);
  if (!backup) return core::fail(std::move(backup.error()));
  const std::string text = model::screen_file_text(screen);
  auto written = core::write_atomic(*path, text, true);
  (void)store.snapshot();
  // Looked at only after the snapshot call, so the store checks its files after a failed write
  // too.
  if (!written) {
    return core::fail(
        core::Error(fmt::format("保存画面文件失败：{}", core::display_path(*path)), core::ErrorKind::kInternal)
            .caused_by(written.error()));
  }
  return SavedScreen{*path, std::move(*backup)};
}

core::Result<fs::path> save_screen_path_only(const ProjectStore& store, const model::Screen& screen) {
  auto saved = save_screen(store, screen);
  if (!saved) return core::fail(std::move(saved.error()));
  return std::move(saved->path);
}

core::Result<std::optional<model::Screen>> load_screen(const ProjectStore& store, std::string_view id) {
  auto screen = store.snapshot()->screen(id);
  if (!screen) return core::fail(std::move(screen.error()));
  if (!*screen) return std::nullopt;
  // Copies the screen, because the snapshot's own is const and shared with other readers.
  return std::optional<model::Screen>(**screen);
}

core::Result<std::vector<model::ScreenSummary>> list_screens(const ProjectStore& store) {
  return store.snapshot()->screen_list;
}

core::Result<std::vector<model::Screen>> load_all_screens(const ProjectStore& store) {
  // Holding the snapshot keeps its screens alive and consistent while they are copied, even if a
  // newer one is installed meanwhile.
  const auto snap = store.snapshot();
  if (!snap->screens) return core::fail(snap->screens.error());
  std::vector<model::Screen> out;
  out.reserve(snap->screens->size());
  for (const auto& s : *snap->screens) out.push_back(*s);
  return out;
}

}  // namespace vexa::project
