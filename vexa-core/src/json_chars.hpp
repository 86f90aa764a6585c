#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexa::core::json {

// The bytes that cannot stand raw inside a JSON string: the quote, the
// backslash and the control characters. The reader stops its fast string
// scan at them; the writer escapes them.
inline constexpr std::array<bool, 256> kStringSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// The number of bytes at the start of `p[0..n)` that are not special, eight
// at a time: a byte is flagged when it is a quote, a backslash or below 0x20
// (the borrow of the subtraction can flag bytes above a flagged one, never
// below, so the lowest flag is exact).
inline std::size_t plain_string_run(const char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    const std::uint64_t flags =
        ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w);
    if (flags & kHigh) {
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(flags & kHigh) / 8;
      break;
    }
  }
  while (i < n && !kStringSpecial[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

}  // namespace vexa::core::json
