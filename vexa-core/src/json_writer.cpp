/*
 * Turns a stream of write events into JSON text or into a value tree. The text writer keeps one
 * count per open container, from which it derives commas and indentation, and a flag that ties a
 * key to its value. The tree builder keeps pointers to the open containers and puts each new value
 * into the innermost. Both expect balanced begin and end calls, and a key before each value in an
 * object.
 */
#include "vexa-core/src/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "vexa-core/src/json_chars.hpp"

namespace vexa::core::json {
namespace {

template <typename I>
void append_integer(std::string& out, I v) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
  // out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the stretch not yet copied. For a"b, the quote at 1 flushes a and sets run to 2, and
  // the final append adds b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without the cast a byte from 0x80 up could become a negative index where char is signed.
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kStringSpecial[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void Sink::value(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull: return null();
    case Kind::kBool: return boolean(v.as_bool());
    case Kind::kUnsigned: return unsigned_integer(v.as_unsigned());
    case Kind::kSigned: return signed_integer(v.as_signed());
    case Kind::kFloat: return number(v.as_float());
    case Kind::kString: return string(v.as_string());
    case Kind::kArray:
      begin_array();
      // Recurses once per nesting level, so the depth of the tree bounds the stack used.
      for (const Value& e : v.as_array()) value(e);
      return end_array();
    case Kind::kObject:
      begin_object();
      for (const Member& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
}

TextWriter::TextWriter(std::string& out, Layout layout, NumberForm numbers)
    : out_(out), layout_(layout), numbers_(numbers) {}

void TextWriter::new_line() {
  out_ += '\n';
  // Two spaces per open container, so callers must push or pop the count first to get the right
  // depth.
  out_.append(2 * counts_.size(), ' ');
}

void TextWriter::before_value() {
  // The key has already written the comma and counted the member, so its value adds neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The first element sees 0 and writes no comma, later ones do.
  if (counts_.back()++ > 0) out_ += ',';
  if (layout_ == Layout::kPretty) new_line();
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  append_integer(out_, v);
}

void TextWriter::signed_integer(std::int64_t v) {
  before_value();
  append_integer(out_, v);
}

void TextWriter::number(double v) {
  before_value();
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) {
    out_ += "null";
  } else {
    append_number(out_, v, numbers_);
  }
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void TextWriter::begin_array() {
  before_value();
  out_ += '[';
  counts_.push_back(0);
}

void TextWriter::end_array() {
  const std::uint32_t n = counts_.back();
  // Popped before the line break so that the bracket lines up with the line that opened it. An
  // empty array stays [] even in the pretty layout.
  counts_.pop_back();
  if (layout_ == Layout::kPretty && n > 0) new_line();
  out_ += ']';
}

void TextWriter::begin_object() {
  before_value();
  out_ += '{';
  counts_.push_back(0);
}

void TextWriter::key(std::string_view k) {
  if (counts_.back()++ > 0) out_ += ',';
  if (layout_ == Layout::kPretty) new_line();
  append_quoted(out_, k);
  out_ += layout_ == Layout::kPretty ? ": " : ":";
  after_key_ = true;
}

void TextWriter::end_object() {
  const std::uint32_t n = counts_.back();
  counts_.pop_back();
  if (layout_ == Layout::kPretty && n > 0) new_line();
  out_ += '}';
}

// Returns the stored value so that a begin call can push its address. Those addresses stay valid
// because values go only to the innermost container, so an outer one cannot grow while a child is
// open.
Value& ValueBuilder::put(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return root_;
  }
  Value& top = *open_.back();
  if (top.kind() == Kind::kArray) {
    top.as_array().push_back(std::move(v));
    return top.as_array().back();
  }
  // Uses up the pending key before a nested object can set its own. Members end up sorted, and a
  // repeated key keeps its last value.
  return top.as_object().insert_or_assign(std::move(key_), std::move(v));
}

void ValueBuilder::null() { put(Value()); }
void ValueBuilder::boolean(bool b) { put(Value(b)); }
void ValueBuilder::unsigned_integer(std::uint64_t v) { put(Value(v)); }
void ValueBuilder::signed_integer(std::int64_t v) { put(Value(v)); }
void ValueBuilder::number(double v) { put(std::isfinite(v) ? Value(v) : Value()); }
void ValueBuilder::string(std::string_view s) { put(Value(s)); }
void ValueBuilder::begin_array() { open_.push_back(&put(Value(Array{}))); }
void ValueBuilder::end_array() { open_.pop_back(); }
void ValueBuilder::begin_object() { open_.push_back(&put(Value(Object{}))); }
void ValueBuilder::key(std::string_view k) { key_.assign(k); }
void ValueBuilder::end_object() { open_.pop_back(); }

Value ValueBuilder::take() {
  Value out = std::move(root_);
  root_ = Value();
  // The pointers referred to the tree just moved out, so they are dropped and the builder can
  // start again from a null root.
  open_.clear();
  return out;
}

}  // namespace vexa::core::json
