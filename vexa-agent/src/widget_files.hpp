#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"

// The drawings folder: one page `<id>.html` per drawing, the newest 50
// kept. An id is the creation time in milliseconds (at least 13 digits),
// "-" and the title's slug, "-n" added when the name is taken, so names
// sort in the order of creation. Saves and reads take no lock; any thread.
namespace vexa::agent::widget {

inline constexpr std::size_t kKeptWidgets = 50;

// The result of a save.
struct SavedWidget {
  std::string id;
  std::string title;  // the stored title: trimmed, at most 40 characters
  std::string path;   // the file written
  std::int64_t created_at_ms = 0;
};

// The slug of a stored title: its first 24 characters, letters and digits
// kept, each run of other characters one "_", no "_" at the ends; "widget"
// when nothing is left.
std::string title_slug(std::string_view title);

// Stores a drawing that passed check_widget_args as a page in `dir`
// (created with its parents when missing) and prunes the folder to the
// newest kKeptWidgets pages. The file is created exclusively: a name that
// exists, or that another save takes at the same moment, moves on to the
// next counter. Errors (kInternal): "创建画图目录失败：{error}",
// "保存画图文件失败：{error}".
core::Result<SavedWidget> save_widget_page(const std::filesystem::path& dir, std::string_view title,
                                           std::string_view widget_code);
// The same at the time `now_ms`.
core::Result<SavedWidget> save_widget_page(const std::filesystem::path& dir, std::string_view title,
                                           std::string_view widget_code, std::int64_t now_ms);

// The file of drawing `id` in `dir`, or nothing when the id is empty,
// begins with ".", holds "/", "\", ":" or "..", or names no regular file
// (links followed).
std::optional<std::filesystem::path> card_path(const std::filesystem::path& dir, std::string_view id);

// The page to serve for drawing `id`: its title and fragment wrapped again
// in the current page document; a stored file without the page markers as
// it is; nothing when card_path refuses or the file is unreadable or not
// UTF-8.
std::optional<std::string> render_page(const std::filesystem::path& dir, std::string_view id);

}  // namespace vexa::agent::widget
