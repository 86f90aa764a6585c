#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/tag_def.hpp"

// The rules every tag definition satisfies before it is stored. Pure
// functions; any thread.
namespace vexa::tags::table_io {

inline constexpr std::size_t kMaxTagNameBytes = 64;
inline constexpr std::uint8_t kMaxDecimals = 6;
inline constexpr double kMinScaleMagnitude = 1e-12;

// True when `name`, exactly as given (not trimmed), is 1 to 64 bytes of
// ASCII letters, digits, "_" and ".", begins with a letter or "_", and is not
// one of the formula language's reserved words.
bool is_valid_tag_name(std::string_view name);

// Every problem of `tag`, one user-facing message each, in a fixed order:
// name, scale, offset, range, decimals, then (not for system tags) poll
// interval of io tags, the reserved System_ prefix, the formula of calc
// tags. The name is judged and shown trimmed. Empty when the tag is valid.
std::vector<std::string> validate_tag_def(const model::TagDef& tag);

}  // namespace vexa::tags::table_io
