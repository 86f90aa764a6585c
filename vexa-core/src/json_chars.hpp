#pragma once

#include <array>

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

}  // namespace vexa::core::json
