#pragma once

#include <filesystem>

#include "vexa-core/src/error.hpp"

namespace vexa::core {

// A folder that only the process's user can reach, for a predictable path
// in a shared folder such as the system's temporary folder. A missing
// `path` is created with mode 0700. An existing one is used only when it is
// a directory itself (a link is refused, whatever it points to), owned by
// the effective user and without any group or other permission bits; else a
// fresh folder is made beside it with mkdtemp, named after `path` followed
// by "-" and six random characters. Returns the folder used. Errors: the
// system's, under "创建私有目录失败：<path>".
Result<std::filesystem::path> private_dir(const std::filesystem::path& path);

}  // namespace vexa::core
