#pragma once

#include <filesystem>

// Comparison keys of paths, for rules that keep one folder out of another.
namespace vexa::core {

// `path` as a comparison key: resolved through its nearest existing
// ancestor (links followed where the path exists, `..` folded lexically
// where it does not), lower-cased, without a "\\?\" prefix. Blocking: reads
// the file system.
std::filesystem::path normalize_path_key(const std::filesystem::path& path);

// True when `path` equals `base` or lies below it, compared component by
// component on the normalised keys. Blocking.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace vexa::core
