#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

// The order of version texts: plug-in upgrades, `min_app_version`, index
// entries and releases of the program are all compared by it. Pure; any
// thread.
namespace vexa::plugins::store {

// The numbers of `version`, never empty: the text before its first "-" or
// "+" split at every "." (empty pieces kept); a piece of decimal digits is
// its value, an empty piece, one holding anything else (a blank, a letter)
// or one above the 64-bit range is 0. Nothing is trimmed.
std::vector<std::uint64_t> version_parts(std::string_view version);

// `a` against `b`, part by part from the left; when one list of parts
// begins the other, the longer is the greater ("1.2" < "1.2.0",
// "0.3.0-beta" == "0.3.0", "v2.0" < "1.0"). Never fails.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace vexa::plugins::store
