#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-model/src/screen_set.hpp"
#include "vexa-project/src/project_store.hpp"

// The screen files of the project: <data>/project/screens/<id>/screen.json,
// with byte copies of overwritten files in the screen's backups/ folder.
namespace vexa::project {

// How many backup copies of one screen are kept.
inline constexpr std::size_t kScreenBackupsKept = 30;

// <data>/project/screens/<trimmed id>/screen.json. Screen ids come from URLs
// and tool arguments, so an id that breaks the store's id rule (1 to 64 bytes
// of a-z, 0-9 and "-" after trimming) is refused before any path is built:
// "非法的画面 ID：{}" with the id as given.
core::Result<std::filesystem::path> screen_path(const ProjectStore& store, std::string_view id);

// Reads and parses one screen file as a whole document. Errors: "读取画面失败：{}"
// (also for text that is not UTF-8) and "解析画面 JSON 失败：{}", with the
// path and the underlying error as cause.
core::Result<model::Screen> read_screen_file(const std::filesystem::path& path);

// The screen of that id, from the store's snapshot; none for an id that breaks the rule, a missing file
// or a path that is no regular file; an error when the file cannot be read
// or parsed.
core::Result<std::optional<model::Screen>> load_screen(const ProjectStore& store, std::string_view id);

// From the store's snapshot: the summaries of every readable screen file, sorted by the documents' ids
// (byte order, stable). A missing screens folder is an empty list; a corrupt
// file is skipped with one warning "跳过损坏的画面文件 {}：{}". Error:
// "读取工程画面目录失败：{}" when the folder cannot be listed.
core::Result<std::vector<model::ScreenSummary>> list_screens(const ProjectStore& store);

// Every screen in the order of list_screens(), loaded again by id; documents
// whose id names no loadable file are left out.
core::Result<std::vector<model::Screen>> load_all_screens(const ProjectStore& store);

struct SavedScreen {
  std::filesystem::path path;
  std::optional<std::string> backup_name;  // the copy made of the previous file

  // The copy's path, beside screen.json in backups/; none without a copy.
  std::optional<std::filesystem::path> backup_path() const {
    if (!backup_name) return std::nullopt;
    return path.parent_path() / "backups" / *backup_name;
  }
};

// The three loaders above as they read the files, for the store's snapshot.
namespace disk {
core::Result<std::optional<model::Screen>> load_screen(const ProjectStore& store, std::string_view id);
core::Result<std::vector<model::ScreenSummary>> list_screens(const ProjectStore& store);
core::Result<std::vector<model::Screen>> load_all_screens(const ProjectStore& store);
}  // namespace disk

// The screens of `screens` whose id equals one of `ids` byte for byte, in
// the order of `screens`, each at most once; ids that match nothing are
// ignored. The references point into `screens`. Pure.
std::vector<std::reference_wrapper<const model::Screen>> select_by_names(model::ScreenSet screens,
                                                                         std::span<const std::string> ids);

// The validation error of a screen about to be saved, or none when valid.
std::optional<core::Error> screen_validation_error(const model::Screen& screen);

}  // namespace vexa::project
