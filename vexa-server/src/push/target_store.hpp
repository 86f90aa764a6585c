#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-server/src/push/settings.hpp"

// The changes of the target list: storing a target that passed its hello,
// removing one, and recording the outcome of the last push to one. Each
// holds lock_push_files() from its load to the end of its save and blocks
// on file work (the blocking pool, never an I/O thread).
namespace vexa::server::push {

// At most this many targets are stored.
inline constexpr std::size_t kTargetLimit = 50;
// A target's name keeps at most this many characters.
inline constexpr std::size_t kTargetNameChars = 40;

// The name to store: `given` trimmed when that leaves text, else the hello
// answer's non-empty string `name`, cut to kTargetNameChars characters and
// trimmed again; `url` when that leaves nothing. Pure.
std::string chosen_target_name(std::string_view given, const core::json::Value& hello, std::string_view url);

// Stores a target of the normalised address `url` and key `key` under
// `name`, stamped now, with no `last`: a target already stored under that
// address keeps its id and moves to the end, any other gets 4 random bytes
// in hex. kInvalid "最多存 50 台机器" when kTargetLimit targets of other
// addresses are stored (the file left alone); a failed save kInvalid with
// its whole chain. The target as stored.
core::Result<Target> store_target(const std::filesystem::path& data_dir, std::string url, std::string key,
                                  std::string name);

// Removes every target whose id is `id` exactly. kNotFound "没有这台机器"
// when there is none (the file left alone); a failed save kInternal with
// its whole chain.
core::Result<void> remove_target(const std::filesystem::path& data_dir, std::string_view id);

// Sets the `last` of the first target whose id is `id` to {action, at: now,
// detail, ok} and saves. Writes nothing when no target has that id; a failed
// save is ignored.
void record_target_result(const std::filesystem::path& data_dir, std::string_view id, std::string_view action, bool ok,
                          std::string_view detail);

}  // namespace vexa::server::push
