#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-project/src/project_store.hpp"

// Read-only import of screen documents prepared elsewhere into the store.
namespace vexa::project {

struct ImportedScreen {
  std::string id;
  std::string title;
  std::string archetype;
  std::filesystem::path path;  // the screen.json written
  std::uint64_t unit_count = 0;
  std::uint64_t point_count = 0;
  std::uint64_t geometry_warnings = 0;
  bool geometry_ok = true;
};

// Imports from `source`: one screen file (any name), one screen folder
// (holding screen.json), a screens folder, or a state folder holding
// `screens`; with `only_id` only documents of exactly that id. Each screen
// is saved with save_screen() under the id inside it; the source is only
// read. Not all or nothing: screens saved before a failure stay saved.
// Records sorted by id. Errors: "源路径不存在：{}", "遍历原型目录失败：{}",
// "在 {} 下未找到可导入的画面文件{}", "未匹配到符合条件的原型画面", the read
// errors of read_screen_file() and the errors of save_screen().
core::Result<std::vector<ImportedScreen>> import_prototype(const ProjectStore& store,
                                                           const std::filesystem::path& source,
                                                           const std::optional<std::string>& only_id);

// The line printed for one imported screen:
// "已导入 {id} | {title}（{archetype}，{n} 台设备，{n} 个测点，{verdict}）-> {path}".
std::string imported_screen_line(const ImportedScreen& screen);

}  // namespace vexa::project
