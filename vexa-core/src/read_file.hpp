#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vexa::core {

// The whole content of the file at `path` (links followed). A folder, a
// missing file or any read failure is the system's error.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace vexa::core
