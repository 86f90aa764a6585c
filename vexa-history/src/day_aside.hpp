#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"

// Day files that SQLite cannot use are set aside, the way an unparsable
// collect.json is kept: renamed "hist-<day>.sqlite.broken-<stamp>" together
// with their -wal and -shm files, so that recording starts a new file for
// that day and queries can name the day whose samples were lost. Blocking;
// under the history store's lock.
namespace vexa::history {

// Renames the day file at `path` and its companions aside; the new name of
// the day file. Error: "移开损坏的历史日库失败：<path>" with the system error.
core::Result<std::filesystem::path> set_aside_day_file(const std::filesystem::path& path);

// The day texts of `dir` ("YYYY-MM-DD") that have a day file set aside,
// ascending, each once.
std::vector<std::string> days_set_aside(const std::filesystem::path& dir);

}  // namespace vexa::history
