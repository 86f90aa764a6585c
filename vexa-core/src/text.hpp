#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vexa::core {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD (one per maximal
// invalid subpart, as the Unicode standard recommends).
std::string to_utf8_lossy(std::string_view s);

// A path in the form messages show it: its text, invalid sequences replaced
// by U+FFFD, not quoted.
std::string display_path(const std::filesystem::path& p);

// True for the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `s` without leading and trailing Unicode White_Space. Invalid UTF-8 bytes
// are never trimmed.
std::string_view trim_unicode(std::string_view s);

// Decodes one code point at `s[pos]`; on success returns its length in bytes
// and stores it in `out`; returns 0 for an ill-formed sequence.
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& out);

void append_utf8(std::string& out, char32_t c);

// The number of Unicode scalar values in `s`; a byte that begins no valid
// sequence counts as one.
std::size_t char_count(std::string_view s);

// The prefix of `s` that holds its first `n` Unicode scalar values (all of
// `s` when it is shorter), counted as by char_count().
std::string_view first_chars(std::string_view s, std::size_t n);

// `s` with every code point lower-cased by the simple Unicode case mapping
// (that of the C.UTF-8 locale; ASCII letters only where the locale is
// missing). Invalid bytes are kept as they are.
std::string unicode_lower(std::string_view s);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

// Appends `cell` as one CSV field: a text holding a comma, quotation mark,
// line feed or carriage return goes inside quotation marks with every inner
// one doubled; any other text, the empty one included, as it is.
void append_csv_field(std::string& out, std::string_view cell);

}  // namespace vexa::core
