#pragma once

#include <span>
#include <string>
#include <string_view>

// Text forms of the design checks that need Unicode character data.
// Pure functions; any thread.
namespace vexa::design {

// `s` under the full Unicode lower-case mapping, language independent (°C
// becomes °c, MΩ mω, a final Σ ς). Ill-formed UTF-8 bytes pass unchanged.
std::string lower_unicode(std::string_view s);

// The texts as a debug list: `["泵", "泵"]`, each text in double quotes,
// separated by ", ". Inside the quotes a backslash goes before `"` and `\`;
// tab, line feed, carriage return and NUL are written \t \n \r \0, and every
// other character that does not print (controls, format characters,
// separators other than the blank, unassigned and private-use code points,
// combining marks) as \u{hex}. An ill-formed byte is written as U+FFFD.
std::string debug_list(std::span<const std::string_view> texts);

}  // namespace vexa::design
