/*
 * Splits formula text into tokens in one pass from left to right, choosing a scanner by the class
 * of the byte at the current position. Numbers, words and operators take the longest match, blanks
 * are dropped, and the first byte that fits nowhere ends the scan with a message naming its
 * column. Tokens carry offsets and views into the scanned text, so that text must outlive them.
 * The display functions render tokens for the parser's error messages.
 */
#include "vexa-tags/src/expr_token.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "vexa-core/src/number_format.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::tags::expr {
namespace {

// Byte classes of the scanner, one table lookup per byte.
enum : std::uint8_t { kBlank = 1, kDigit = 2, kLetter = 4, kIdentRest = 8 };

// Digits may continue an identifier but not start one, so "a1" is one word. The point is
// continuation only: "a.b" is a single identifier, while ".5" is refused at its first byte. Bytes
// left at 0, among them those of non-ASCII characters, belong to no class.
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> c{};
  for (unsigned char b : {' ', '\t', '\n', '\f', '\r'}) c[b] = kBlank;
  for (int b = '0'; b <= '9'; ++b) c[b] = kDigit | kIdentRest;
  for (int b = 'a'; b <= 'z'; ++b) c[b] = kLetter | kIdentRest;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = kLetter | kIdentRest;
  c['_'] = kLetter | kIdentRest;
  c['.'] = kIdentRest;
  return c;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

// Plain char may be signed, so without the cast a byte above 127 could become a negative index.
bool has(char c, std::uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }
bool is_digit(char c) { return has(c, kDigit); }
bool is_ident_char(char c) { return has(c, kIdentRest); }
bool is_blank(char c) { return has(c, kBlank); }
// A letter or "_": the first byte of an identifier.
bool is_ident_start(char c) { return has(c, kLetter); }

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

// The whole character at `pos` (a multi-byte character is shown whole; a
// byte that starts no character shows as U+FFFD).
std::string character_at(std::string_view text, std::size_t pos) {
  char32_t c;
  const std::size_t len = core::decode_utf8(text, pos, c);
  if (len == 0) return core::to_utf8_lossy(text.substr(pos, 1));
  return std::string(text.substr(pos, len));
}

// `pos` counts bytes, yet the column is also right in characters, because whatever the scanner
// accepted before it is ASCII.
core::Error unsupported(std::string_view text, std::size_t pos) {
  return invalid(fmt::format("第 {} 列出现不支持的字符 '{}'", pos + 1, character_at(text, pos)));
}

core::Result<Token> scan_number(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  bool seen_point = false;
  // Stops before a second point: "1.2.3" yields the run "1.2", and the next scan rejects the point
  // at column 4. Exponents are not part of a number, so "1e5" becomes the number 1 followed by the
  // identifier e5.
  while (end < text.size() && (is_digit(text[end]) || (text[end] == '.' && !seen_point))) {
    seen_point = seen_point || text[end] == '.';
    ++end;
  }
  const std::string_view run = text.substr(pos, end - pos);
  Token t{TokenKind::kNumber, pos, end, run};
  const auto res = std::from_chars(run.data(), run.data() + run.size(), t.number, std::chars_format::fixed);
  // Has to precede the next test, which would report an out-of-range result as a malformed number.
  if (res.ec == std::errc::result_out_of_range || (res.ec == std::errc() && !std::isfinite(t.number))) {
    return std::unexpected(invalid(fmt::format("第 {} 列数字太大：{}", pos + 1, run)));
  }
  if (res.ec != std::errc() || res.ptr != run.data() + run.size()) {
    return std::unexpected(invalid(fmt::format("第 {} 列数字格式无效：{}", pos + 1, run)));
  }
  return t;
}

// The caller has checked the first byte, so the word is not empty and the scan advances. Only the
// exact words are booleans; "True" and "true1" are identifiers.
Token scan_word(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && is_ident_char(text[end])) ++end;
  const std::string_view word = text.substr(pos, end - pos);
  if (word == "true" || word == "false") return Token{TokenKind::kBool, pos, end, word, 0, word == "true"};
  return Token{TokenKind::kIdent, pos, end, word};
}

// An operator at `pos`: its kind and length, or length 0 when none starts there.
struct Operator {
  TokenKind kind;
  std::size_t length;
};

Operator scan_operator(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
  switch (c) {
    case '!': return next == '=' ? Operator{TokenKind::kNotEq, 2} : Operator{TokenKind::kBang, 1};
    case '<': return next == '=' ? Operator{TokenKind::kLe, 2} : Operator{TokenKind::kLt, 1};
    case '>': return next == '=' ? Operator{TokenKind::kGe, 2} : Operator{TokenKind::kGt, 1};
    // "=", "&" and "|" exist in doubled form only, so "a=b" is refused at column 2. The `u`
    // suffixes matter: an int chosen at run time would be a narrowing conversion inside these
    // braces.
    case '=': return Operator{TokenKind::kEqEq, next == '=' ? 2u : 0u};
    case '&': return Operator{TokenKind::kAndAnd, next == '&' ? 2u : 0u};
    case '|': return Operator{TokenKind::kOrOr, next == '|' ? 2u : 0u};
    case '+': return {TokenKind::kPlus, 1};
    case '-': return {TokenKind::kMinus, 1};
    case '*': return {TokenKind::kStar, 1};
    case '/': return {TokenKind::kSlash, 1};
    case '(': return {TokenKind::kLParen, 1};
    case ')': return {TokenKind::kRParen, 1};
    case ',': return {TokenKind::kComma, 1};
    default: return {TokenKind::kNumber, 0};
  }
}

// Indexed by the numeric value of TokenKind, so the order here must follow that enum. The texts
// appear in messages shown to users.
constexpr std::array<std::string_view, 19> kTokenNames = {
    "Number", "Bool", "Ident", "Plus",   "Minus", "Star", "Slash",  "Lt",     "Le",    "Gt",
    "Ge",     "EqEq", "NotEq", "AndAnd", "OrOr",  "Bang", "LParen", "RParen", "Comma",
};

}  // namespace

core::Result<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  if (auto st = tokenize_into(text, tokens); !st) return std::unexpected(std::move(st.error()));
  return tokens;
}

// clear() keeps the vector's capacity, which makes reuse across formulas cheap. Every branch
// either advances `pos` or returns, so the loop ends. After a failure `tokens` still holds what
// was scanned before it and should not be used.
core::Result<void> tokenize_into(std::string_view text, std::vector<Token>& tokens) {
  tokens.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_blank(c)) {
      ++pos;
    } else if (is_digit(c)) {
      auto t = scan_number(text, pos);
      if (!t) return std::unexpected(std::move(t.error()));
      pos = t->end;
      tokens.push_back(*t);
    } else if (is_ident_start(c)) {
      tokens.push_back(scan_word(text, pos));
      pos = tokens.back().end;
    } else if (const Operator op = scan_operator(text, pos); op.length > 0) {
      tokens.push_back(Token{op.kind, pos, pos + op.length, text.substr(pos, op.length)});
      pos += op.length;
    } else {
      return std::unexpected(unsupported(text, pos));
    }
  }
  return {};
}

std::string display(const Token& token) {
  const std::string_view name = kTokenNames[static_cast<std::size_t>(token.kind)];
  switch (token.kind) {
    case TokenKind::kNumber:
      return fmt::format("{}({})", name, core::format_number(token.number, core::NumberForm::kDebug));
    case TokenKind::kBool: return fmt::format("{}({})", name, token.boolean ? "true" : "false");
    case TokenKind::kIdent: return fmt::format("{}(\"{}\")", name, token.text);
    default: return std::string(name);
  }
}

// An identifier x shows as Some(Ident("x")), a plus sign as Some(Plus).
std::string display_option(const Token* token) { return token ? "Some(" + display(*token) + ")" : "None"; }

}  // namespace vexa::tags::expr
