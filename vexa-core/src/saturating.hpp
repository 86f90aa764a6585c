#pragma once

#include <cstdint>
#include <limits>

// Integer arithmetic that stops at the limits of its type instead of
// overflowing, for differences of instants that outside input may set to
// anything. Pure; any thread.
namespace vexa::core {

// a - b, saturating at the limits of int64.
constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace vexa::core
