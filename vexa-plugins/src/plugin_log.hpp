#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-plugins/src/store_paths.hpp"

// The tail of a plug-in's log for the log views and the logs tool. Blocking
// file reads; any thread that may block.
namespace vexa::plugins::store {

// How much of the end of a log is read.
inline constexpr std::size_t kLogTailBytes = 262'144;

// The last `lines` lines (0 counts as 1) of `<logs>/<id>.log`, oldest
// first, taken from its last kLogTailBytes only (the file is not read
// before them): decoded as UTF-8 with invalid sequences as U+FFFD, so that a
// character cut at the start shows as one; a line ends at "\n", a "\r"
// before it is dropped, and a last line without "\n" counts. The rotated
// older log is not read. Empty when the log cannot be read. Never fails.
std::vector<std::string> tail_log(const PluginPaths& paths, std::string_view id, std::size_t lines);

}  // namespace vexa::plugins::store
