/*
 * Walks an already parsed tree through the pull interface of a source. One pointer holds the value
 * at hand and a stack of frames holds the open containers, each with the position of its next
 * child. Asking for the next element or key sets the pointer, and reading, entering or skipping
 * the value clears it. Callers must therefore alternate the two and leave each container they
 * enter.
 */
#include "vexa-core/src/json_tree.hpp"

#include <algorithm>
#include <cassert>

namespace vexa::core::json {
namespace {

Shape shape_of(Kind k) {
  switch (k) {
    case Kind::kNull: return Shape::kNull;
    case Kind::kBool: return Shape::kBool;
    case Kind::kString: return Shape::kString;
    case Kind::kArray: return Shape::kArray;
    case Kind::kObject: return Shape::kObject;
    // The three number kinds share one shape.
    default: return Shape::kNumber;
  }
}

}  // namespace

TreeReader::TreeReader(const Value& root, Form form, const ReadOptions& options)
    : Source(form, options), current_(&root) {
  assert(form == Form::kValue || form == Form::kContent);
}

// The codecs read each value exactly once, so a value is always at hand here.
const Value& TreeReader::take() {
  assert(current_ != nullptr);
  const Value& v = *current_;
  // Cleared so that a second read, without a new element or key in between, trips the assert.
  current_ = nullptr;
  return v;
}

ReadResult<Shape> TreeReader::peek() {
  assert(current_ != nullptr);
  return shape_of(current_->kind());
}

ReadResult<Scalar> TreeReader::scalar() { return scalar_of(take()); }

Status TreeReader::enter_array() {
  frames_.push_back(Frame{&take(), 0});
  return {};
}

std::size_t TreeReader::size_hint() const {
  // Zero at the root. Inside a container it is the full size, not what remains.
  if (frames_.empty()) return 0;
  const Value& node = *frames_.back().node;
  return node.kind() == Kind::kArray ? node.as_array().size() : node.as_object().size();
}

ReadResult<bool> TreeReader::next_element() {
  Frame& f = frames_.back();
  const Array& a = f.node->as_array();
  // For two elements the calls move next to 1 and then 2, and the third returns false without
  // touching the value at hand.
  if (f.next >= a.size()) return false;
  current_ = &a[f.next++];
  return true;
}

Status TreeReader::leave_array() {
  // Copied, because pop_back() destroys the frame that is still needed for the counts.
  const Frame f = frames_.back();
  frames_.pop_back();
  const std::size_t count = f.node->as_array().size();
  // Leaving early is an error: with 3 elements and 1 read, both forms report length 3 and only the
  // expectation differs, the content form naming the 1 element read.
  if (f.next == count) return {};
  if (form() == Form::kValue) return std::unexpected(error(invalid_length(count, "fewer elements in array")));
  return std::unexpected(error(invalid_length(count, elements_in_sequence(f.next))));
}

Status TreeReader::enter_object() {
  frames_.push_back(Frame{&take(), 0});
  return {};
}

ReadResult<std::optional<std::string_view>> TreeReader::next_key() {
  Frame& f = frames_.back();
  const Object& o = f.node->as_object();
  if (f.next >= o.size()) return std::nullopt;
  const Member& m = o[f.next++];
  current_ = &m.value;
  // The view points into the tree, so it stays valid as long as the root does.
  return std::string_view(m.key);
}

// Nothing to do, since next_key() has already put the member's value at hand.
Status TreeReader::member_value() { return {}; }

Status TreeReader::leave_object() {
  frames_.pop_back();
  return {};
}

Status TreeReader::skip() {
  take();
  return {};
}

// Sorts objects at every depth and drops repeated keys, whereas content() copies the tree as it
// stands.
ReadResult<Value> TreeReader::value() { return take().sorted_copy(); }

ReadResult<Value> TreeReader::content() { return take(); }

// An enumeration word: a string, or an object of exactly one member whose
// key is the word and whose value is null (buffered content also takes an
// empty object there).
ReadResult<std::size_t> TreeReader::word(std::span<const std::string_view> words) {
  const Value& v = take();
  if (v.kind() == Kind::kString) return word_index(*this, v.as_string(), words);
  const NumberForm ft = options().float_text;
  if (v.kind() != Kind::kObject) {
    return std::unexpected(error(json::invalid_type(describe(v, ft), "string or map")));
  }
  const Object& o = v.as_object();
  if (o.size() != 1) return std::unexpected(error(json::invalid_value("map", "map with a single key")));
  auto index = word_index(*this, o[0].key, words);
  if (!index) return index;
  const Value& unit = o[0].value;
  const bool empty_map = unit.kind() == Kind::kObject && unit.as_object().empty();
  if (unit.is_null() || (empty_map && form() == Form::kContent)) return index;
  return std::unexpected(error(json::invalid_type(describe(unit, ft), "unit")));
}

ReadResult<std::size_t> TreeReader::tag(std::string_view key, std::span<const std::string_view> words) {
  // Looks at the object without taking it, so the same object can then be entered and read as the
  // chosen record.
  assert(current_ != nullptr && current_->kind() == Kind::kObject);
  const Object& o = current_->as_object();
  // Finds the first member with the key, whereas Object::find() on a document-order object gives
  // the last.
  const auto it = std::find_if(o.begin(), o.end(), [&](const Member& m) { return m.key == key; });
  if (it == o.end()) {
    ReadError e = error(missing_field(key));
    e.key = key;
    return std::unexpected(std::move(e));
  }
  ReadResult<std::size_t> index = std::unexpected(ReadError{});
  if (it->value.kind() == Kind::kString) {
    index = word_index(*this, it->value.as_string(), words);
  } else {
    index = std::unexpected(error(json::invalid_type(describe(it->value, options().float_text), "variant identifier")));
  }
  if (!index) index.error().prepend_key(key);
  return index;
}

ReadError TreeReader::error(std::string message) {
  ReadError e;
  e.message = std::move(message);
  return e;
}

ReadError TreeReader::invalid_type(std::string_view expected) {
  // Takes the value in order to describe it, so nothing is at hand afterwards.
  return error(json::invalid_type(describe(take(), options().float_text), expected));
}

}  // namespace vexa::core::json
