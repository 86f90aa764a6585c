#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/number_format.hpp"

namespace vexa::core::json {

// Where the codecs write a value: JSON text (TextWriter) or a JSON value
// tree (ValueBuilder). Calls must form one well-nested value: in an object,
// key() before every member value. Not thread-safe.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void unsigned_integer(std::uint64_t v) = 0;
  virtual void signed_integer(std::int64_t v) = 0;
  // A double; an infinity or not-a-number is written as null.
  virtual void number(double v) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;

  template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void integer(I v) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) return signed_integer(v);
    }
    unsigned_integer(static_cast<std::uint64_t>(v));
  }
  // Writes a whole value tree, object members in their stored order.
  void value(const Value& v);
};

enum class Layout : std::uint8_t {
  kCompact,  // no whitespace at all
  kPretty,   // every member and element on its own line, two spaces a level
};

// JSON text appended to a string. Strings are UTF-8 between double quotes;
// only the quote, the backslash and control characters are escaped (\b \t \n
// \f \r, else \u00xx in lower case); "/" and non-ASCII text stay as they are.
// Doubles are written in `numbers` (kFile or kApi); non-finite ones as null.
// In kPretty an empty array or object is "[]" / "{}" and no final line feed
// is written.
class TextWriter final : public Sink {
 public:
  explicit TextWriter(std::string& out, Layout layout = Layout::kCompact, NumberForm numbers = NumberForm::kFile);

  void null() override;
  void boolean(bool b) override;
  void unsigned_integer(std::uint64_t v) override;
  void signed_integer(std::int64_t v) override;
  void number(double v) override;
  void string(std::string_view s) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;

 private:
  void before_value();
  void new_line();

  std::string& out_;
  Layout layout_;
  NumberForm numbers_;
  std::vector<std::uint32_t> counts_;  // members or elements of each open container
  bool after_key_ = false;
};

// Builds the JSON value form: objects sorted by key, one entry per key (a
// repeated key keeps its last value); non-finite doubles become null.
class ValueBuilder final : public Sink {
 public:
  void null() override;
  void boolean(bool b) override;
  void unsigned_integer(std::uint64_t v) override;
  void signed_integer(std::int64_t v) override;
  void number(double v) override;
  void string(std::string_view s) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;

  // The finished value; the builder is empty afterwards.
  Value take();

 private:
  Value& put(Value v);

  Value root_;
  std::vector<Value*> open_;  // containers being filled, innermost last
  std::string key_;
};

// Appends `s` as a JSON string with the escapes above.
void append_quoted(std::string& out, std::string_view s);

}  // namespace vexa::core::json
