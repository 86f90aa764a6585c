#include "vexa-core/src/json_reader.hpp"

#include <algorithm>
#include <iterator>

namespace vexa::core::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Value to_value(const Scalar& s) {
  switch (s.kind) {
    case Kind::kBool: return Value(s.boolean);
    case Kind::kUnsigned: return Value(s.u);
    case Kind::kSigned: return Value(s.i);
    case Kind::kFloat: return Value(s.f);
    case Kind::kString: return Value(s.str);
    default: return Value();
  }
}

// Takes the pending entries above `base` off the end of `stack` into a
// vector of exactly their number, also when the read fails on the way.
template <typename T>
class PendingRange {
 public:
  explicit PendingRange(std::vector<T>& stack) : stack_(stack), base_(stack.size()) {}
  ~PendingRange() { stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(base_), stack_.end()); }
  PendingRange(const PendingRange&) = delete;
  PendingRange& operator=(const PendingRange&) = delete;

  std::vector<T> take() {
    const auto first = stack_.begin() + static_cast<std::ptrdiff_t>(base_);
    return std::vector<T>(std::make_move_iterator(first), std::make_move_iterator(stack_.end()));
  }

 private:
  std::vector<T>& stack_;
  std::size_t base_;
};

}  // namespace

Reader::Reader(std::string_view input, Form form, const ReadOptions& options)
    : Source(form, options), data_(input.data()), size_(input.size()), check_utf8_(form == Form::kBytes) {
  frames_.reserve(16);
}

ReadError Reader::at(std::size_t offset, std::string message, ErrorCategory category) const {
  ReadError e;
  e.message = std::move(message);
  e.category = category;
  const std::string_view before(data_, offset);
  const std::size_t last_lf = before.rfind('\n');
  e.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  e.column = last_lf == std::string_view::npos ? offset : offset - last_lf - 1;
  return e;
}

std::unexpected<ReadError> Reader::fail_here(Syntax s) const {
  return std::unexpected(at(pos_, std::string(syntax_text(s)), syntax_category(s)));
}

// The point just after the byte the reader is looking at.
std::unexpected<ReadError> Reader::fail_peek(Syntax s) const {
  return std::unexpected(at(std::min(size_, pos_ + 1), std::string(syntax_text(s)), syntax_category(s)));
}

ReadError Reader::error(std::string message) { return at(pos_, std::move(message), ErrorCategory::kData); }

void Reader::place(ReadError& e) {
  if (e.has_position()) return;
  if (options().detached == DetachedPosition::kAfterContainerEnd && !frames_.empty()) {
    const int c = peek_byte();
    if (frames_.back().object) {
      if (c == '}') ++pos_;
    } else if (c == ']') {
      ++pos_;
    } else if (c == ',') {
      ++pos_;
      peek_byte();
    }
  }
  const ReadError p = at(pos_, {}, e.category);
  e.line = p.line;
  e.column = p.column;
}

ReadResult<Shape> Reader::peek() {
  const int c = peek_byte();
  switch (c) {
    case -1: return fail_peek(Syntax::kEofValue);
    case 'n': return Shape::kNull;
    case 't':
    case 'f': return Shape::kBool;
    case '"': return Shape::kString;
    case '[': return Shape::kArray;
    case '{': return Shape::kObject;
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) return Shape::kNumber;
      return fail_peek(Syntax::kExpectedValue);
  }
}

Status Reader::ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= size_) return fail_here(Syntax::kEofValue);
    if (data_[pos_++] != expected) return fail_here(Syntax::kExpectedIdent);
  }
  return {};
}

ReadResult<Scalar> Reader::scalar() {
  const int c = peek_byte();
  Scalar s;
  switch (c) {
    case 'n':
      ++pos_;
      if (auto st = ident("ull"); !st) return std::unexpected(std::move(st.error()));
      return s;
    case 't':
    case 'f':
      ++pos_;
      if (auto st = ident(c == 't' ? "rue" : "alse"); !st) return std::unexpected(std::move(st.error()));
      s.kind = Kind::kBool;
      s.boolean = c == 't';
      return s;
    case '"': {
      ++pos_;
      auto str = string();
      if (!str) return std::unexpected(std::move(str.error()));
      s.kind = Kind::kString;
      s.str = *str;
      return s;
    }
    case '-': ++pos_; return number(false);
    default:
      if (c >= 0 && is_digit(static_cast<char>(c))) return number(true);
      // Not a scalar: the same error as peek() gives, or a misuse.
      if (auto shape = peek(); !shape) return std::unexpected(std::move(shape.error()));
      return fail_peek(Syntax::kExpectedValue);
  }
}

Status Reader::enter(bool object) {
  peek_byte();
  if (--remaining_depth_ == 0) return fail_peek(Syntax::kRecursionLimit);
  ++pos_;
  frames_.push_back(Frame{object, true});
  return {};
}

Status Reader::enter_array() { return enter(false); }
Status Reader::enter_object() { return enter(true); }

ReadResult<int> Reader::after_separator(Syntax missing) {
  Frame& f = frames_.back();
  if (f.first) {
    f.first = false;
    return peek_byte();
  }
  if (peek_byte() != ',') return fail_peek(missing);
  ++pos_;
  return peek_byte();
}

ReadResult<bool> Reader::next_element() {
  int c = peek_byte();
  if (c == ']') return false;
  if (c == -1) return fail_peek(Syntax::kEofList);
  auto next = after_separator(Syntax::kExpectedListCommaOrEnd);
  if (!next) return std::unexpected(std::move(next.error()));
  c = *next;
  if (c == ']') return fail_peek(Syntax::kTrailingComma);
  if (c == -1) return fail_peek(Syntax::kEofValue);
  return true;
}

Status Reader::leave_array() {
  const int c = peek_byte();
  if (c == ']') {
    ++pos_;
    ++remaining_depth_;
    frames_.pop_back();
    return {};
  }
  if (c == ',') {
    ++pos_;
    return fail_peek(peek_byte() == ']' ? Syntax::kTrailingComma : Syntax::kTrailingCharacters);
  }
  return fail_peek(c == -1 ? Syntax::kEofList : Syntax::kTrailingCharacters);
}

ReadResult<std::optional<std::string_view>> Reader::next_key() {
  int c = peek_byte();
  if (c == '}') return std::nullopt;
  if (c == -1) return fail_peek(Syntax::kEofObject);
  auto next = after_separator(Syntax::kExpectedObjectCommaOrEnd);
  if (!next) return std::unexpected(std::move(next.error()));
  c = *next;
  if (c == '"') {
    ++pos_;
    auto key = string();
    if (!key) return std::unexpected(std::move(key.error()));
    return *key;
  }
  if (c == '}') return fail_peek(Syntax::kTrailingComma);
  return fail_peek(c == -1 ? Syntax::kEofValue : Syntax::kKeyMustBeString);
}

Status Reader::member_value() {
  const int c = peek_byte();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return fail_peek(c == -1 ? Syntax::kEofObject : Syntax::kExpectedColon);
}

Status Reader::leave_object() {
  const int c = peek_byte();
  if (c == '}') {
    ++pos_;
    ++remaining_depth_;
    frames_.pop_back();
    return {};
  }
  if (c == ',') return fail_peek(Syntax::kTrailingComma);
  return fail_peek(c == -1 ? Syntax::kEofObject : Syntax::kTrailingCharacters);
}

// Containers are made bottom-up: their entries wait on the reader's pending
// stacks, shared by all levels, and each array or object is allocated once,
// at its closing bracket, with exactly its size.
Status Reader::build(Value& out, bool sorted) {
  auto shape = peek();
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (*shape == Shape::kArray) return build_array(out, sorted);
  if (*shape == Shape::kObject) return build_object(out, sorted);
  auto s = scalar();
  if (!s) return std::unexpected(std::move(s.error()));
  out = to_value(*s);
  return {};
}

// Scalars, most of the entries, are made in their place on the stack;
// containers are built aside and moved there.
template <typename Append>
Status Reader::build_entry(bool sorted, Append append) {
  auto shape = peek();
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (*shape == Shape::kArray || *shape == Shape::kObject) {
    Value v;
    if (auto st = *shape == Shape::kArray ? build_array(v, sorted) : build_object(v, sorted); !st) return st;
    append(std::move(v));
    return {};
  }
  auto s = scalar();
  if (!s) return std::unexpected(std::move(s.error()));
  append(to_value(*s));
  return {};
}

Status Reader::build_array(Value& out, bool sorted) {
  if (auto st = enter_array(); !st) return st;
  PendingRange<Value> elements(pending_values_);
  for (;;) {
    auto more = next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto st = build_entry(sorted, [&](Value&& v) { pending_values_.push_back(std::move(v)); });
    if (!st) return st;
  }
  if (auto st = leave_array(); !st) return st;
  out = Value(elements.take());
  return {};
}

Status Reader::build_object(Value& out, bool sorted) {
  if (auto st = enter_object(); !st) return st;
  PendingRange<Member> members(pending_members_);
  for (;;) {
    auto key = next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::string k(**key);  // the view does not outlive the next string read
    if (auto st = member_value(); !st) return st;
    auto st = build_entry(sorted, [&](Value&& v) { pending_members_.emplace_back(std::move(k), std::move(v)); });
    if (!st) return st;
  }
  if (auto st = leave_object(); !st) return st;
  Object o;
  o.assign(members.take());
  if (sorted) o.sort_unique();
  out = Value(std::move(o));
  return {};
}

ReadResult<Value> Reader::value() {
  Value v;
  if (auto st = build(v, true); !st) return std::unexpected(std::move(st.error()));
  return v;
}

ReadResult<Value> Reader::content() {
  Value v;
  if (auto st = build(v, false); !st) return std::unexpected(std::move(st.error()));
  return v;
}

ReadResult<std::size_t> Reader::word(std::span<const std::string_view> words) {
  const int c = peek_byte();
  if (c == '"') {
    ++pos_;
    auto w = string();
    if (!w) return std::unexpected(std::move(w.error()));
    return word_index(*this, *w, words);
  }
  if (c != '{') return not_a_word(c);
  // {"word": null}: the word is read as a value, not as an object key.
  if (--remaining_depth_ == 0) return fail_peek(Syntax::kRecursionLimit);
  ++pos_;
  auto shape = peek();
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (*shape != Shape::kString) return std::unexpected(invalid_type("variant identifier"));
  auto w = scalar();
  if (!w) return std::unexpected(std::move(w.error()));
  auto index = word_index(*this, w->str, words);
  if (!index) return index;
  if (auto st = member_value(); !st) return std::unexpected(std::move(st.error()));
  shape = peek();
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (*shape != Shape::kNull) return std::unexpected(invalid_type("unit"));
  if (auto s = scalar(); !s) return std::unexpected(std::move(s.error()));
  const int end = peek_byte();
  if (end == '}') {
    ++pos_;
    ++remaining_depth_;
    return index;
  }
  return fail_here(end == -1 ? Syntax::kEofObject : Syntax::kExpectedValue);
}

// "expected value" either way; a number, literal or list that is itself
// well-formed (and followed by what may follow a value) is JSON of the
// wrong kind (kData), not malformed text, so the body readers answer it as
// they answer any other value of the wrong type.
std::unexpected<ReadError> Reader::not_a_word(int c) {
  if (c == -1) return fail_peek(Syntax::kEofValue);
  std::unexpected<ReadError> refused = fail_peek(Syntax::kExpectedValue);
  const std::size_t start = pos_;
  const int depth = remaining_depth_;
  const std::size_t frames = frames_.size();
  bool value = (c == '[' || c == '-' || c == 'n' || c == 't' || c == 'f' || is_digit(static_cast<char>(c))) &&
               skip().has_value();
  if (value) {
    const int next = peek_byte();
    value = next == ',' || next == '}' || next == ']' || next == -1;
  }
  pos_ = start;
  remaining_depth_ = depth;
  frames_.resize(frames);
  if (value) refused.error().category = ErrorCategory::kData;
  return refused;
}

// A first pass over the object that stops at the tag; the reader then
// returns to the object's opening brace, so that the record read after it
// meets every member, and every error, at its own position.
ReadResult<std::size_t> Reader::tag(std::string_view key, std::span<const std::string_view> words) {
  const std::size_t start = pos_;
  const int depth = remaining_depth_;
  const std::size_t frames = frames_.size();
  const auto at_tag = [&](ReadError e) {
    e.prepend_key(key);
    return std::unexpected(std::move(e));
  };
  if (auto st = enter_object(); !st) return std::unexpected(std::move(st.error()));
  for (;;) {
    auto k = next_key();
    if (!k) return std::unexpected(std::move(k.error()));
    if (!*k) break;
    const bool is_tag = **k == key;
    if (auto st = member_value(); !st) return std::unexpected(std::move(st.error()));
    if (!is_tag) {
      if (auto st = skip(); !st) return std::unexpected(std::move(st.error()));
      continue;
    }
    auto shape = peek();
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (*shape != Shape::kString) return at_tag(invalid_type("variant identifier"));
    auto word = scalar();
    if (!word) return std::unexpected(std::move(word.error()));
    auto index = word_index(*this, word->str, words);
    if (!index) return at_tag(std::move(index.error()));
    pos_ = start;
    remaining_depth_ = depth;
    frames_.resize(frames);
    return index;
  }
  if (auto st = leave_object(); !st) return std::unexpected(std::move(st.error()));
  ReadError e = error(missing_field(key));
  e.key = key;
  return std::unexpected(std::move(e));
}

ReadError Reader::invalid_type(std::string_view expected) {
  const int c = peek_byte();
  if (c == '[') return error(json::invalid_type("sequence", expected));
  if (c == '{') return error(json::invalid_type("map", expected));
  auto s = scalar();
  if (!s) return std::move(s.error());
  return Source::invalid_type(*s, expected);
}

// The walk of build() with nothing kept: the same reads in the same order,
// so every refusal is the one value() gives.
Status Reader::check() {
  auto shape = peek();
  if (!shape) return std::unexpected(std::move(shape.error()));
  switch (*shape) {
    case Shape::kArray: {
      if (auto st = enter_array(); !st) return st;
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto st = check(); !st) return st;
      }
      return leave_array();
    }
    case Shape::kObject: {
      if (auto st = enter_object(); !st) return st;
      for (;;) {
        auto key = next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        if (auto st = member_value(); !st) return st;
        if (auto st = check(); !st) return st;
      }
      return leave_object();
    }
    case Shape::kString:
      if (!check_utf8_) {
        ++pos_;
        return check_string();
      }
      break;
    default: break;
  }
  if (auto s = scalar(); !s) return std::unexpected(std::move(s.error()));
  return {};
}

Status Reader::finish() {
  if (peek_byte() != -1) return fail_peek(Syntax::kTrailingCharacters);
  return {};
}

ReadResult<Value> parse_value(std::string_view input, Form form) {
  Reader r(input, form);
  auto v = r.value();
  if (!v) return v;
  if (auto st = r.finish(); !st) return std::unexpected(std::move(st.error()));
  return v;
}

ReadResult<Value> parse_content(std::string_view input, Form form) {
  Reader r(input, form);
  auto v = r.content();
  if (!v) return v;
  if (auto st = r.finish(); !st) return std::unexpected(std::move(st.error()));
  return v;
}

}  // namespace vexa::core::json
