#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-core/src/number_format.hpp"

namespace vexa::core::json {

// What went wrong, in the classes that the HTTP body readers answer
// differently: malformed text (kSyntax), text cut short (kEof), and
// well-formed JSON that does not fit the record (kData).
enum class ErrorCategory : std::uint8_t { kSyntax, kEof, kData };

// Which record rule refused the input, for the callers that answer one of
// them differently and must not tell it from the message text: kUnknownField
// is an undeclared key of a record that refuses them; every other error is
// kOther.
enum class ReadReason : std::uint8_t { kOther, kUnknownField };

// The one error of a JSON read: the reader's English message, the position in
// the text (line 0: none, as for parsed values) and the path of keys and
// element indexes from the root to the value that failed. Callers put their
// own Chinese lead-in before text().
struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  ErrorCategory category = ErrorCategory::kData;
  ReadReason reason = ReadReason::kOther;
  std::string path;  // "template.name", "[3].points[0]"; empty at the root
  // The key that a record rule names (a missing, duplicate or unknown
  // field); empty for every other error.
  std::string key;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line L column C" when there is a position.
  std::string text() const;
  // text() preceded by "path: " when the path is not empty.
  std::string text_with_path() const;
  // The member that the error names, for a caller to point at: the key of a
  // missing, duplicate or unknown field, else the path (empty at the root).
  const std::string& field() const { return key.empty() ? path : key; }
  // An invalid-input error whose message is `lead_in` followed by text(),
  // with this error's path as its field path.
  Error to_error(std::string_view lead_in = {}) const;

  void prepend_key(std::string_view key);
  void prepend_index(std::size_t index);
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;
using Status = std::expected<void, ReadError>;

// The errors of JSON text itself.
enum class Syntax : std::uint8_t {
  kEofList,
  kEofObject,
  kEofString,
  kEofValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedIdent,
  kExpectedValue,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicode,
  kControlCharacter,
  kKeyMustBeString,
  kLoneLeadingSurrogate,
  kUnexpectedEndOfHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kRecursionLimit,
};
std::string_view syntax_text(Syntax s);  // "EOF while parsing a value", ...
ErrorCategory syntax_category(Syntax s);

// Message texts of record and value errors.
std::string missing_field(std::string_view key);    // missing field `key`
std::string duplicate_field(std::string_view key);  // duplicate field `key`
// unknown field `key`, expected `a` | `a` or `b` | one of `a`, `b`, `c`
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
// unknown variant `word`, expected `a` | `a` or `b` | one of `a`, `b`, `c`
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);
std::string expected_words(std::span<const std::string_view> words);
// "1 element in sequence", "3 elements in sequence"
std::string elements_in_sequence(std::size_t count);
// data did not match any variant of untagged enum `type_name`
std::string untagged_mismatch(std::string_view type_name);

// Descriptions of a value found where another was expected ({found}).
std::string describe_unsigned(std::uint64_t v);  // integer `5`
std::string describe_signed(std::int64_t v);     // integer `-1`
// floating point `1920.0`, the number in `form` (kPlainPoint or kApi)
std::string describe_float(double v, NumberForm form);
// string "a\tb": the text quoted with backslash escapes for quote, backslash,
// tab, CR, LF and NUL and \u{hex} for other characters that do not print.
std::string describe_string(std::string_view s);

}  // namespace vexa::core::json
