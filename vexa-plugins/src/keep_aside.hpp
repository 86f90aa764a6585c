#pragma once

#include <filesystem>
#include <string_view>

#include "vexa-core/src/write_atomic.hpp"

// What a save does with a file it is about to replace but could not read:
// the person may still want what was in it. Blocking file work.
namespace vexa::plugins::store {

// Renames `file` to "<its name>.bad-<local %Y%m%d%H%M%S>" beside it and logs
// a warning that names `what` ("插件设置文件") and the new name, or why the
// rename failed; the save goes ahead either way.
void keep_aside(const std::filesystem::path& file, std::string_view what,
                core::AtomicFileOps& ops = core::AtomicFileOps::system());

}  // namespace vexa::plugins::store
