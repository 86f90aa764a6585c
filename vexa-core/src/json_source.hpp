#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexa-core/src/json_error.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/number_format.hpp"

namespace vexa::core::json {

// The four input forms of a record read; they share every rule and differ
// only where the Form matters (positions, syntax, UTF-8, key order, the
// wording of over-long arrays and of enumeration words).
enum class Form : std::uint8_t {
  kText,     // a whole document known to be UTF-8
  kBytes,    // a whole document of raw bytes; kept strings are tested for UTF-8
  kContent,  // a buffered tree that keeps the order and repeats of its input
  kValue,    // a parsed value: sorted objects, one entry per key
};

// Where an error that a record raises without a position of its own (a
// duplicate key, an untagged value that fits no variant) is placed in text.
enum class DetachedPosition : std::uint8_t {
  // Where the reader stands when the error arises: a duplicate key just after
  // its closing quote.
  kWhereRaised,
  // After the enclosing container's end check has looked past the blanks
  // (and taken a closing brace or bracket that follows at once): a duplicate
  // key after the blanks that follow it, before its colon.
  kAfterContainerEnd,
};

// The details in which the record families of the system differ; each
// reader passes the options of the record family it reads.
struct ReadOptions {
  // Text of a float named in "invalid type: floating point `..`": kPlainPoint
  // (never an exponent: 100000000000000000000.0) or kApi (1e20).
  NumberForm float_text = NumberForm::kPlainPoint;
  DetachedPosition detached = DetachedPosition::kWhereRaised;
};

// What the next value is, before it is read.
enum class Shape : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// A null, boolean, number or string, read whole. `str` stays valid until the
// next call on the source that produced it.
struct Scalar {
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view str;
};

// "null", "boolean `true`", "integer `5`", "floating point `2.0`", "string \"x\"".
std::string describe(const Scalar& s, NumberForm float_text);
// As above, plus "sequence" and "map".
std::string describe(const Value& v, NumberForm float_text);
// The scalar part of a value (its kind alone for arrays and objects).
Scalar scalar_of(const Value& v);

// A pull interface over one input form, used by the codecs and the record
// engine. The value the source stands at is consumed by exactly one of
// scalar(), enter_array()/enter_object() ... leave_*(), skip(), value(),
// word() or invalid_type(). Not thread-safe; one read at a time.
class Source {
 public:
  explicit Source(Form form, const ReadOptions& options) : form_(form), options_(options) {}
  virtual ~Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  Form form() const { return form_; }
  bool is_text() const { return form_ == Form::kText || form_ == Form::kBytes; }
  const ReadOptions& options() const { return options_; }

  // The shape of the next value; nothing is consumed. Text: the end of input
  // is "EOF while parsing a value", a byte that begins no value "expected value".
  virtual ReadResult<Shape> peek() = 0;
  // Reads a null, boolean, number or string whole.
  virtual ReadResult<Scalar> scalar() = 0;

  // Arrays: enter_array() takes the opening bracket (one nesting level in
  // text); next_element() tells whether an element follows and leaves the
  // source at it; leave_array() ends the array, refusing elements not read
  // ("trailing characters" in text, "invalid length" in the tree forms).
  virtual Status enter_array() = 0;
  virtual ReadResult<bool> next_element() = 0;
  virtual Status leave_array() = 0;

  // Objects: next_key() yields the next key (escapes decoded; valid until the
  // next call) or nullopt at the end; member_value() must follow before the
  // member's value is read (text: the colon).
  virtual Status enter_object() = 0;
  virtual ReadResult<std::optional<std::string_view>> next_key() = 0;
  virtual Status member_value() = 0;
  virtual Status leave_object() = 0;

  // Reads over the next value without keeping it. Text: only well-formedness
  // is checked; strings are not tested for UTF-8 and nesting is not limited.
  // A key view from next_key() stays valid across skip().
  virtual Status skip() = 0;
  // Reads the next value whole, objects sorted with one entry per key.
  virtual ReadResult<Value> value() = 0;
  // Reads the next value whole as buffered content: objects in the order the
  // source holds them, repeats kept (a parsed value gives its own order), for
  // readers that take a member's tree as their input.
  virtual ReadResult<Value> content() = 0;
  // Reads one word of `words`, given as "word" or as {"word": null}; the
  // index of the word. Other shapes fail with the form's own wording.
  virtual ReadResult<std::size_t> word(std::span<const std::string_view> words) = 0;

  // Looks through the object at hand for member `key` and gives the index
  // of its value among `words` (the tag of an internally tagged variant).
  // On success nothing is consumed. Errors: the value no string, "invalid
  // type: ..., expected variant identifier", or another word, "unknown
  // variant ..." (both with path `key`, in text placed at the value); the
  // key absent, "missing field `key`" (text: after the object). The first
  // of repeated keys counts.
  virtual ReadResult<std::size_t> tag(std::string_view key, std::span<const std::string_view> words) = 0;

  // An error positioned where the source stands (text), or without position.
  virtual ReadError error(std::string message) = 0;
  // "invalid type: {found}, expected {expected}" for the value at hand, which
  // is consumed when it is a scalar (text: positioned after it; before the
  // bracket of an array or object).
  virtual ReadError invalid_type(std::string_view expected) = 0;
  // "invalid type: ..." / "invalid value: ..." for a scalar already read.
  ReadError invalid_type(const Scalar& found, std::string_view expected);
  ReadError invalid_value(const Scalar& found, std::string_view expected);
  // Gives an error that has no position yet the one the options call for.
  virtual void place(ReadError& e) = 0;
  // Tree forms: the element count of the array just entered (0 when unknown).
  virtual std::size_t size_hint() const { return 0; }

 private:
  Form form_;
  ReadOptions options_;
};

// The index of `word` in `words`, or "unknown variant `word`, expected ...".
ReadResult<std::size_t> word_index(Source& s, std::string_view word, std::span<const std::string_view> words);

// An error without position, for the record engine to place (see
// DetachedPosition).
ReadError detached(std::string message);

}  // namespace vexa::core::json
