/*
 * Finds screen.json files at a source path, saves each into the project store and returns one
 * record per saved screen. import_prototype gets its paths from candidates, which tries the source
 * as a file, then as one screen folder, then as a folder of screens. Each path is read, filtered
 * by the id inside the document, saved and measured for its record before the next one is opened,
 * so the first error ends the run at that file.
 */
#include "vexa-project/src/project_import.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vexa-model/src/screen_points.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-design/src/screen_id.hpp"
#include "vexa-project/src/project_screens.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::project {

namespace fs = std::filesystem;

namespace {

// Looks one level below `dir` and no deeper. Entries without a screen.json are passed over, so an
// empty list is a normal result that the caller has to check.
core::Result<std::vector<fs::path>> list_candidates(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return core::fail(
        core::Error(fmt::format("遍历原型目录失败：{}", core::display_path(dir)), core::ErrorKind::kInternal)
            .caused_by(core::Error::from_system(ec)));
  }
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return core::fail(core::Error::from_system(ec));
    fs::path file = it->path() / "screen.json";
    if (is_file(file)) out.push_back(std::move(file));
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop; the error
  // has to be picked up here or a partial list would pass as complete.
  if (ec) return core::fail(core::Error::from_system(ec));
  // Directory order is unspecified; sorting makes the order of saving the same on every run.
  std::sort(out.begin(), out.end());
  return out;
}

// The filter as a folder name, when it is one that a saved screen can have.
std::optional<std::string_view> checked_id(const std::string& id) {
  const auto trimmed = design::checked_screen_id(id, design::ScreenIdRule::kStore);
  // The id must already be in its trimmed form: " main " is refused, not shortened to "main",
  // because the id inside a document is compared exactly.
  if (!trimmed || *trimmed != id) return std::nullopt;
  return trimmed;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

core::Result<std::vector<fs::path>> candidates(const fs::path& source, const std::optional<std::string>& only_id) {
  if (is_file(source)) return std::vector<fs::path>{source};
  // A screen.json directly in the source wins over a `screens` folder beside it.
  if (is_file(source / "screen.json")) return std::vector<fs::path>{source / "screen.json"};
  const fs::path screens = is_folder(source / "screens") ? source / "screens" : source;
  // The filter names a folder only when it is a valid screen id, so that it
  // cannot lead the lookup outside the screens folder; any other filter
  // matches no document that could be saved anyway.
  if (only_id) {
    if (const auto id = checked_id(*only_id)) {
      const fs::path direct = screens / *id / "screen.json";
      if (is_file(direct)) return std::vector<fs::path>{direct};
    }
  }
  // Also reached when a valid filter has no folder of that name: the document may lie under
  // another folder name, and import_prototype compares the id inside it.
  return list_candidates(screens);
}

}  // namespace

core::Result<std::vector<ImportedScreen>> import_prototype(const ProjectStore& store, const fs::path& source,
                                                           const std::optional<std::string>& only_id) {
  std::error_code ec;
  (void)fs::status(source, ec);
  if (ec) return core::fail(fmt::format("源路径不存在：{}", core::display_path(source)), core::ErrorKind::kNotFound);
  auto files = candidates(source, only_id);
  if (!files) return core::fail(std::move(files.error()));
  if (files->empty()) {
    const std::string filter = only_id ? fmt::format("（筛选 ID：{}）", *only_id) : std::string();
    return core::fail(fmt::format("在 {} 下未找到可导入的画面文件{}", core::display_path(source), filter),
                      core::ErrorKind::kNotFound);
  }
  std::vector<ImportedScreen> out;
  for (const fs::path& file : *files) {
    auto screen = read_screen_file(file);
    if (!screen) return core::fail(std::move(screen.error()));
    // The id is known only after reading, so an unreadable document ends the import even when the
    // filter would have skipped it.
    if (only_id && screen->id != *only_id) continue;
    auto saved = save_screen(store, *screen);
    if (!saved) return core::fail(std::move(saved.error()));
    // Computed after the save and only for the record: geometry findings do not stop an import.
    const auto layout = design::layout::layout_screen(*screen);
    const model::ScreenSummary summary = model::screen_summary(*screen);
    out.push_back(ImportedScreen{screen->id, screen->title, screen->archetype, saved->path, summary.unit_count,
                                 summary.point_count, layout.geometry.warnings.size(), layout.geometry.ok});
  }
  if (out.empty()) return core::fail("未匹配到符合条件的原型画面", core::ErrorKind::kNotFound);
  // Two documents with one id give two records; the stable sort keeps them in the order they were
  // saved, so the last of them is the one now in the store.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

std::string imported_screen_line(const ImportedScreen& s) {
  std::string verdict;
  // An error hides the warning count: not ok with 3 warnings prints only the error verdict, while
  // ok with 3 prints the pass verdict with 3.
  if (!s.geometry_ok) {
    verdict = "几何体检存在错误";
  } else if (s.geometry_warnings == 0) {
    verdict = "几何体检通过";
  } else {
    verdict = fmt::format("几何体检通过（{} 条提示）", s.geometry_warnings);
  }
  return fmt::format("已导入 {} | {}（{}，{} 台设备，{} 个测点，{}）-> {}", s.id, s.title, s.archetype, s.unit_count,
                     s.point_count, verdict, core::display_path(s.path));
}

}  // namespace vexa::project
