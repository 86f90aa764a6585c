#include "vexa-core/src/json_error.hpp"

#include <array>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::core::json {
namespace {

constexpr std::array<std::string_view, 20> kSyntaxTexts = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
    "trailing comma",
    "trailing characters",
    "recursion limit exceeded",
};

struct Range {
  char32_t lo, hi;
};

// Characters shown as \u{hex} in a quoted string: other spaces and
// separators, format characters, private use, non-characters and the common
// combining marks (a mark would otherwise attach to the quote before it).
constexpr Range kUnprintable[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0300, 0x036F},    {0x0483, 0x0489},   {0x0591, 0x05BD},
    {0x0600, 0x0605},   {0x0610, 0x061A},   {0x061C, 0x061C},    {0x064B, 0x065F},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},    {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},    {0x2066, 0x206F},   {0x20D0, 0x20FF},
    {0x3000, 0x3000},   {0x3099, 0x309A},   {0xE000, 0xF8FF},    {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool shown_as_code(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if ((c & 0xFFFE) == 0xFFFE) return true;  // the last two code points of every plane
  for (const Range& r : kUnprintable) {
    if (c < r.lo) return false;
    if (c <= r.hi) return true;
  }
  return false;
}

}  // namespace

std::string ReadError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string ReadError::text_with_path() const { return path.empty() ? text() : path + ": " + text(); }

Error ReadError::to_error(std::string_view lead_in) const {
  std::string m(lead_in);
  m += text();
  Error e(std::move(m), ErrorKind::kInvalid);
  e.with_field_path(path);
  return e;
}

void ReadError::prepend_key(std::string_view key) {
  if (path.empty()) {
    path = key;
  } else if (path.front() == '[') {
    path.insert(0, key);
  } else {
    path.insert(0, std::string(key) + '.');
  }
}

void ReadError::prepend_index(std::size_t index) {
  std::string seg = fmt::format("[{}]", index);
  if (!path.empty() && path.front() != '[') seg += '.';
  path.insert(0, seg);
}

std::string_view syntax_text(Syntax s) { return kSyntaxTexts[static_cast<std::size_t>(s)]; }

ErrorCategory syntax_category(Syntax s) {
  return s <= Syntax::kEofValue ? ErrorCategory::kEof : ErrorCategory::kSyntax;
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string expected_words(std::span<const std::string_view> words) {
  if (words.size() == 1) return fmt::format("`{}`", words[0]);
  if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", words[i]);
  }
  return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  return fmt::format("unknown field `{}`, expected {}", key, expected_words(keys));
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  return fmt::format("unknown variant `{}`, expected {}", word, expected_words(words));
}

std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", count);
}

std::string untagged_mismatch(std::string_view type_name) {
  return fmt::format("data did not match any variant of untagged enum {}", type_name);
}

std::string describe_unsigned(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string describe_signed(std::int64_t v) { return fmt::format("integer `{}`", v); }

std::string describe_float(double v, NumberForm form) { return "floating point `" + format_number(v, form) + "`"; }

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    std::size_t len = decode_utf8(s, i, c);
    if (len == 0) {
      c = 0xFFFD;  // only text known to be UTF-8 reaches here
      len = 1;
    }
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        if (shown_as_code(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (len == 1 && c == 0xFFFD) {
          append_utf8(out, c);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace vexa::core::json
