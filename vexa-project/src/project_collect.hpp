#pragma once

#include <filesystem>
#include <string_view>

#include "vexa-core/src/error.hpp"

// The collect configuration's file outside the project's write path: the
// preset that installing the service leaves for the first start. Every
// later change of the file is a project::Change (change.hpp).
namespace vexa::project {

// Creates the collect file of `data_dir` (collect_file_path()) with `text`,
// and its folder when missing, unless something is there already. Returns
// true when it wrote the file, false when one was there (left as it is).
// Errors: the folder's system error, or those of core::write_atomic. Blocks.
core::Result<bool> preset_collect_file(const std::filesystem::path& data_dir, std::string_view text);

}  // namespace vexa::project
