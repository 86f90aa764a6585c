#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace vexa::core {

// The error read_file adds to the system's own: what is opened is not a
// regular file (a device, a FIFO, a socket). Its message is "not a regular
// file".
std::error_code not_regular_file_error();

// The whole content of the regular file at `path` (links followed), at most
// `max_bytes` long. Opening never waits: a FIFO is refused, not held open
// for a writer that may never come. Errors: the system's (a folder is
// EISDIR, a file over `max_bytes` EFBIG) or not_regular_file_error().
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace vexa::core
