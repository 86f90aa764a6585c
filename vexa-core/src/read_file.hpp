#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "vexa-core/src/error.hpp"

namespace vexa::core {

// The whole content of the regular file at `path` (links followed), at most
// `max_bytes` long. Opening never waits (a FIFO is refused, not opened for a
// writer that may never come). Errors, meant as the cause below the caller's
// own message: the system's error (a folder is "Is a directory"), "not a
// regular file" (devices, FIFOs, sockets), "larger than N bytes".
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace vexa::core
