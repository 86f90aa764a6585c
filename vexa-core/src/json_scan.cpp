#include "vexa-core/src/json_reader.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "vexa-core/src/json_chars.hpp"
#include "vexa-core/src/text.hpp"

// The token scanners of the reader: numbers, strings and skipped values.
namespace vexa::core::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The byte a one-letter escape stands for; 0 for `u` and for letters that
// are no escape.
constexpr std::array<char, 256> kPlainEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the longest valid UTF-8 beginning of `s`.
std::size_t valid_utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i + 8 <= s.size()) {
    std::uint64_t chunk;
    std::memcpy(&chunk, s.data() + i, 8);
    if (chunk & 0x8080808080808080ULL) break;
    i += 8;
  }
  char32_t c;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = decode_utf8(s, i, c);
    if (len == 0) return i;
    i += len;
  }
  return i;
}

Scalar float_scalar(double f) {
  Scalar s;
  s.kind = Kind::kFloat;
  s.f = f;
  return s;
}

}  // namespace

// Digits and exponent as the grammar allows; the integer classes are exact,
// floats are converted by std::from_chars (correctly rounded).
ReadResult<Scalar> Reader::number(bool positive) {
  const std::size_t start = positive ? pos_ : pos_ - 1;
  if (pos_ >= size_) return fail_here(Syntax::kEofValue);
  const char first = data_[pos_++];
  std::uint64_t mantissa = 0;
  bool overflow = false;
  bool nonzero = false;
  if (first == '0') {
    if (pos_ < size_ && is_digit(data_[pos_])) return fail_peek(Syntax::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    mantissa = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    while (pos_ < size_ && is_digit(data_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(data_[pos_] - '0');
      if (!overflow) {
        if (mantissa > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
        } else {
          mantissa = mantissa * 10 + digit;
        }
      }
      ++pos_;
    }
  } else {
    return fail_here(Syntax::kInvalidNumber);
  }
  bool is_float = overflow;
  if (pos_ < size_ && data_[pos_] == '.') {
    ++pos_;
    std::size_t digits = 0;
    for (; pos_ < size_ && is_digit(data_[pos_]); ++pos_, ++digits) {
      if (data_[pos_] != '0') nonzero = true;
    }
    if (digits == 0) return fail_peek(pos_ < size_ ? Syntax::kInvalidNumber : Syntax::kEofValue);
    is_float = true;
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    ++pos_;
    bool negative_exp = false;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) negative_exp = data_[pos_++] == '-';
    if (pos_ >= size_) return fail_here(Syntax::kEofValue);
    const char d0 = data_[pos_++];
    if (!is_digit(d0)) return fail_here(Syntax::kInvalidNumber);
    std::int32_t exp = d0 - '0';
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    while (pos_ < size_ && is_digit(data_[pos_])) {
      const int digit = data_[pos_++] - '0';
      if (exp >= kMax / 10 && (exp > kMax / 10 || digit > kMax % 10)) {
        // An exponent beyond 32 bits: out of range, or zero.
        if (nonzero && !negative_exp) return fail_here(Syntax::kNumberOutOfRange);
        while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
        return float_scalar(positive ? 0.0 : -0.0);
      }
      exp = exp * 10 + digit;
    }
    is_float = true;
  }
  Scalar s;
  if (!is_float) {
    if (positive) {
      s.kind = Kind::kUnsigned;
      s.u = mantissa;
      return s;
    }
    if (mantissa == 0) return float_scalar(-0.0);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (mantissa <= kMinMagnitude) {
      s.kind = Kind::kSigned;
      s.i = mantissa == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mantissa);
      return s;
    }
  }
  double f = 0;
  const auto res = std::from_chars(data_ + start, data_ + pos_, f);
  if (res.ec == std::errc::result_out_of_range) {
    if (!underflows(start)) return fail_here(Syntax::kNumberOutOfRange);
    f = positive ? 0.0 : -0.0;
  }
  return float_scalar(f);
}

// For a number that std::from_chars found out of range: whether it is too
// small (it reads as zero) rather than too large.
bool Reader::underflows(std::size_t start) const {
  const char* p = data_ + start;
  const char* end = data_ + pos_;
  if (*p == '-') ++p;
  std::int64_t magnitude = 0;
  bool found = false;
  for (; p < end && is_digit(*p); ++p) {
    if (found || *p != '0') {
      if (found) ++magnitude;
      found = true;
    }
  }
  if (p < end && *p == '.') {
    for (++p; p < end && is_digit(*p); ++p) {
      if (!found) {
        --magnitude;
        found = *p != '0';
      }
    }
  }
  std::int64_t exp = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::from_chars(p, end, exp);
    if (negative) exp = -exp;
  }
  return magnitude + exp < 0;
}

ReadResult<unsigned> Reader::hex4() {
  if (size_ - pos_ < 4) {
    pos_ = size_;
    return fail_here(Syntax::kEofString);
  }
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(data_[pos_++]);
    if (h < 0) return fail_here(Syntax::kInvalidEscape);
    n = n * 16 + static_cast<unsigned>(h);
  }
  return n;
}

// One escape of a kept string, after its backslash, decoded onto `out`
// (none: only checked).
Status Reader::escape(std::string* out) {
  if (pos_ >= size_) return fail_here(Syntax::kEofString);
  const char c = data_[pos_++];
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return fail_here(Syntax::kInvalidEscape);
  }
  if (plain != 0) {
    if (out != nullptr) *out += plain;
    return {};
  }
  auto n = hex4();
  if (!n) return std::unexpected(std::move(n.error()));
  char32_t cp = *n;
  if (*n >= 0xDC00 && *n <= 0xDFFF) return fail_here(Syntax::kLoneLeadingSurrogate);
  if (*n >= 0xD800 && *n <= 0xDBFF) {
    for (const char expected : {'\\', 'u'}) {
      if (pos_ >= size_) return fail_here(Syntax::kEofString);
      if (data_[pos_++] != expected) return fail_here(Syntax::kUnexpectedEndOfHexEscape);
    }
    auto low = hex4();
    if (!low) return std::unexpected(std::move(low.error()));
    if (*low < 0xDC00 || *low > 0xDFFF) return fail_here(Syntax::kLoneLeadingSurrogate);
    cp = 0x10000 + ((*n - 0xD800) << 10) + (*low - 0xDC00);
  }
  if (out != nullptr) append_utf8(*out, cp);
  return {};
}

// A kept string, after its opening quote. Without escapes the result is a
// view of the input; with escapes a view of scratch_.
ReadResult<std::string_view> Reader::string() {
  std::size_t segment = pos_;
  bool escaped = false;
  for (;;) {
    pos_ += plain_string_run(data_ + pos_, size_ - pos_);
    if (pos_ >= size_) return fail_here(Syntax::kEofString);
    const char c = data_[pos_];
    if (c == '"') {
      std::string_view out(data_ + segment, pos_ - segment);
      if (escaped) {
        scratch_.append(out);
        out = scratch_;
      }
      ++pos_;
      if (check_utf8_) {
        const std::size_t valid = valid_utf8_prefix(out);
        if (valid != out.size()) {
          // On the line of the closing quote, back from just after it by the
          // decoded bytes that follow the valid beginning.
          ReadError e = at(pos_, std::string(syntax_text(Syntax::kInvalidUnicode)), ErrorCategory::kSyntax);
          const std::size_t back = out.size() - valid;
          e.column = e.column > back ? e.column - back : 0;
          return std::unexpected(std::move(e));
        }
      }
      return out;
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(data_ + segment, pos_ - segment);
      ++pos_;
      // Most escapes are one letter; the rest, and every refusal, go the long way.
      const char plain = pos_ < size_ ? kPlainEscapes[static_cast<unsigned char>(data_[pos_])] : 0;
      if (plain != 0) {
        scratch_ += plain;
        ++pos_;
      } else if (auto st = escape(&scratch_); !st) {
        return std::unexpected(std::move(st.error()));
      }
      segment = pos_;
      continue;
    }
    ++pos_;
    return fail_here(Syntax::kControlCharacter);
  }
}

// A string of the text form checked as string() reads it, after its
// opening quote: the same refusals at the same places, nothing decoded.
Status Reader::check_string() {
  for (;;) {
    pos_ += plain_string_run(data_ + pos_, size_ - pos_);
    if (pos_ >= size_) return fail_here(Syntax::kEofString);
    const char c = data_[pos_++];
    if (c == '"') return {};
    if (c != '\\') return fail_here(Syntax::kControlCharacter);
    if (pos_ < size_ && kPlainEscapes[static_cast<unsigned char>(data_[pos_])] != 0) {
      ++pos_;
      continue;
    }
    if (auto st = escape(nullptr); !st) return st;
  }
}

// A skipped string: closed, no raw control bytes, valid escape letters;
// neither UTF-8 nor surrogate pairs are checked.
Status Reader::skip_string() {
  for (;;) {
    pos_ += plain_string_run(data_ + pos_, size_ - pos_);
    if (pos_ >= size_) return fail_here(Syntax::kEofString);
    const char c = data_[pos_++];
    if (c == '"') return {};
    if (c != '\\') return fail_here(Syntax::kControlCharacter);
    if (pos_ >= size_) return fail_here(Syntax::kEofString);
    switch (data_[pos_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u':
        if (auto n = hex4(); !n) return std::unexpected(std::move(n.error()));
        break;
      default: return fail_here(Syntax::kInvalidEscape);
    }
  }
}

Status Reader::skip_exponent() {
  ++pos_;
  if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
  if (pos_ >= size_ || !is_digit(data_[pos_])) {
    if (pos_ < size_) ++pos_;
    return fail_here(Syntax::kInvalidNumber);
  }
  while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  return {};
}

// A skipped number, after its sign: the grammar only, never out of range.
Status Reader::skip_number() {
  const char first = pos_ < size_ ? data_[pos_] : '\0';
  if (first == '0') {
    ++pos_;
    if (pos_ < size_ && is_digit(data_[pos_])) return fail_peek(Syntax::kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  } else {
    if (pos_ < size_) ++pos_;
    return fail_here(Syntax::kInvalidNumber);
  }
  if (pos_ < size_ && data_[pos_] == '.') {
    ++pos_;
    if (pos_ >= size_ || !is_digit(data_[pos_])) return fail_peek(Syntax::kInvalidNumber);
    while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
  }
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) return skip_exponent();
  return {};
}

// Skips one value of any depth without recursion, so skipped values need
// no nesting limit and cannot exhaust the stack. Invariant at the top of
// the outer loop: the reader stands before a value (at the start, after an
// opening bracket, a comma or a member's colon); `enclosing` is the bracket
// of the container that directly holds that value (0 for the value being
// skipped itself), and `skip_stack_` holds the brackets of the containers
// further out, innermost last. The innermost bracket is kept out of the
// string so that a run of scalars in one container pushes and pops nothing.
// After each value the inner loop eats a comma (next value, same container)
// or closing brackets (popping one container each); the skip ends when the
// container it opened first is closed, or at once for a scalar.
Status Reader::skip() {
  skip_stack_.clear();
  char enclosing = 0;
  for (;;) {
    int c = peek_byte();
    char frame = 0;
    Status st;
    switch (c) {
      case -1: return fail_peek(Syntax::kEofValue);
      case 'n':
        ++pos_;
        st = ident("ull");
        break;
      case 't':
        ++pos_;
        st = ident("rue");
        break;
      case 'f':
        ++pos_;
        st = ident("alse");
        break;
      case '-':
        ++pos_;
        st = skip_number();
        break;
      case '"':
        ++pos_;
        st = skip_string();
        break;
      case '[':
      case '{':
        if (enclosing) skip_stack_ += enclosing;
        enclosing = 0;
        ++pos_;
        frame = static_cast<char>(c);
        break;
      default:
        if (!is_digit(static_cast<char>(c))) return fail_peek(Syntax::kExpectedValue);
        st = skip_number();
    }
    if (!st) return st;
    bool accept_comma = true;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
    } else if (!skip_stack_.empty()) {
      frame = skip_stack_.back();
      skip_stack_.pop_back();
    } else {
      return {};
    }
    for (;;) {
      c = peek_byte();
      if (c == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++pos_;
        if (skip_stack_.empty()) return {};
        frame = skip_stack_.back();
        skip_stack_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c == -1) return fail_peek(frame == '[' ? Syntax::kEofList : Syntax::kEofObject);
      if (accept_comma) {
        return fail_peek(frame == '[' ? Syntax::kExpectedListCommaOrEnd : Syntax::kExpectedObjectCommaOrEnd);
      }
      break;
    }
    if (frame == '{') {
      c = peek_byte();
      if (c == -1) return fail_peek(Syntax::kEofObject);
      if (c != '"') return fail_peek(Syntax::kKeyMustBeString);
      ++pos_;
      if (auto s = skip_string(); !s) return s;
      c = peek_byte();
      if (c == -1) return fail_peek(Syntax::kEofObject);
      if (c != ':') return fail_peek(Syntax::kExpectedColon);
      ++pos_;
    }
    if (enclosing) skip_stack_ += enclosing;
    enclosing = frame;
  }
}

}  // namespace vexa::core::json
