#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"

// The package files of a plug-in folder: the walk that lists them within the
// package limits (validation reports its failure, installation copies
// exactly what it lists) and the fingerprint of what it lists (an install
// plan is refused when the folder changed between its preview and its
// execution). Blocking file-system work; any thread that may block.
namespace vexa::plugins::store {

// Names that installation leaves out and the walk skips without looking
// inside (exact, case-sensitive): the first four at any depth, "state" and
// "target" only directly in the walked folder. The manifest rules refuse
// programs and pages placed under any of them.
inline constexpr std::array<std::string_view, 6> kCopySkippedNames{".git",        ".venv", ".DS_Store",
                                                                   "__pycache__", "state", "target"};
bool is_copy_skipped(std::string_view name);

// The package limits; both breaks give kLimitMessage.
inline constexpr std::uint64_t kMaxPluginFiles = 2000;
inline constexpr std::uint64_t kMaxPluginBytes = 104'857'600;
inline constexpr std::string_view kLimitMessage =
    "插件超过上限（2000 个文件 / 100 MB），检查是不是带进了编译产物或依赖缓存";

// The files a walk lists.
struct FileTree {
  // Relative to the walked folder, in path order: component by component,
  // each by its bytes, a path before the paths it begins ("a/b.txt" before
  // "a-b.txt").
  std::vector<std::filesystem::path> files;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;  // the sizes the folder listing reports
};

// Lists the files under `folder`, depth first, passing over the skipped
// names. Symbolic links are never followed: one that is not skipped stops
// the walk ("插件里有符号链接，不装：<relative path>"), and so does any entry
// that is neither a folder nor a regular file, a FIFO, socket or device,
// which a copy or the fingerprint would block on ("插件里有特殊文件，不装：
// <relative path>"). The walk stops at the first file beyond a limit
// (kLimitMessage), and at a folder it cannot list ("读目录失败：<folder>",
// the system error as cause). No file is opened.
core::Result<FileTree> walk_tree(const std::filesystem::path& folder);

// 16 lower-case hexadecimal digits of SipHash-1-3 (keys 0, 0) over the
// listed files in list order, each as its relative path (UTF-8, invalid
// sequences replaced, "\" written "/"), the byte 0xFF, its length as 64-bit
// little-endian and its content. Depends only on the listed paths and
// contents. Errors: the walk's, or the system error of a file that cannot
// be read.
core::Result<std::string> fingerprint_folder(const std::filesystem::path& folder);

}  // namespace vexa::plugins::store
