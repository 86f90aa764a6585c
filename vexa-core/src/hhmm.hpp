#pragma once

#include <optional>
#include <string_view>

namespace vexa::core {

// The minute of the day of an "H:M" text (trimmed; both parts unsigned
// decimal, a leading "+" allowed; hour below 24, minute below 60), or none.
std::optional<unsigned> parse_hhmm(std::string_view text);

}  // namespace vexa::core
