#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/error.hpp"

// The lexical units of the formula language of calculated tags.
namespace vexa::tags::expr {

enum class TokenKind : std::uint8_t {
  kNumber,
  kBool,
  kIdent,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kLt,
  kLe,
  kGt,
  kGe,
  kEqEq,
  kNotEq,
  kAndAnd,
  kOrOr,
  kBang,
  kLParen,
  kRParen,
  kComma,
};

// One token and its byte span [begin, end) in the tokenized text. `text`
// views that text, so a token lives no longer than the text it came from.
struct Token {
  TokenKind kind = TokenKind::kNumber;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view text;
  double number = 0;     // kNumber: finite, never negative
  bool boolean = false;  // kBool
};

// Splits `text` into tokens, skipping ASCII blanks (space, \t, \n, \f, \r).
// Numbers are digit runs with at most one point (no sign, no exponent);
// identifiers are a letter or "_" then letters, digits, "_" and ".". The
// first unsupported character or bad number fails with its column, 1 plus its
// byte offset in `text`.
core::Result<std::vector<Token>> tokenize(std::string_view text);
// The same into `out`, which is cleared first (its capacity is reused).
core::Result<void> tokenize_into(std::string_view text, std::vector<Token>& out);

// The form in which messages show a token: Number(2.0), Bool(true),
// Ident("e5"), RParen, ...
std::string display(const Token& token);
// "Some(<display>)", or "None" for the end of the formula.
std::string display_option(const Token* token);

}  // namespace vexa::tags::expr
