#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"

// Programs started to live on by themselves: the desktop's file manager, the
// restart command of a self-update.
namespace vexa::server::launch {

// Starts `program` with `args` (the program is not repeated in them)
// directly, never through a shell, in a session of its own, with default
// signal handling, an empty signal mask and standard input, output and error
// on /dev/null and no other descriptor of the server, and does not wait for it: a thread of its own reaps it, the
// server never looks at its exit. A name without "/" is looked up on PATH.
// Error: it could not be started, with the system's text. Any thread.
core::Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// As start_detached, and tells how the program ended: the future turns ready
// once the reaping thread has seen it end, with its exit code (128 plus the
// signal's number when a signal ended it). Waiting on it is optional.
core::Result<std::shared_future<int>> start_detached_watched(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args);

}  // namespace vexa::server::launch
