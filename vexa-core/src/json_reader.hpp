#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_source.hpp"

namespace vexa::core::json {

// The streaming reader of JSON text (Form::kText, trusted to be UTF-8) and
// JSON bytes (Form::kBytes, every kept string tested for UTF-8), in one pass
// over the input without building a tree. Positions: line = 1 + the line
// feeds before the point, column = bytes since the last line feed. Arrays
// and objects whose values are kept count toward a nesting limit of 127
// levels; values that are skipped do not. Strings without escapes are views
// of the input. `input` must outlive the reader; one thread at a time.
class Reader final : public Source {
 public:
  Reader(std::string_view input, Form form, const ReadOptions& options = {});

  ReadResult<Shape> peek() override;
  ReadResult<Scalar> scalar() override;
  Status enter_array() override;
  ReadResult<bool> next_element() override;
  Status leave_array() override;
  Status enter_object() override;
  ReadResult<std::optional<std::string_view>> next_key() override;
  Status member_value() override;
  Status leave_object() override;
  Status skip() override;
  ReadResult<Value> value() override;
  ReadResult<std::size_t> word(std::span<const std::string_view> words) override;
  ReadResult<std::size_t> tag(std::string_view key, std::span<const std::string_view> words) override;
  ReadError error(std::string message) override;
  ReadError invalid_type(std::string_view expected) override;
  using Source::invalid_type;
  void place(ReadError& e) override;

  // Reads the next value whole with objects in document order, repeats kept
  // (the buffered content form).
  ReadResult<Value> content() override;
  // Reads the next value with every check value() makes, and the same
  // error where it refuses one, without building it; strings of the text
  // form are checked, not decoded.
  Status check();
  // Blanks, then the end of the input; anything else is "trailing characters".
  Status finish();
  // Room for `bytes` of decoded text, so that a long string with escapes
  // read next does not grow its buffer step by step.
  void reserve(std::size_t bytes) { scratch_.reserve(bytes); }

  std::size_t offset() const { return pos_; }

 private:
  struct Frame {
    bool object;
    bool first;
  };

  // Steps over blanks; the next byte, or -1 at the end. Inline, as it runs
  // between every two tokens; indentation is skipped eight spaces at a time.
  int peek_byte() {
    while (pos_ < size_) {
      const unsigned char c = static_cast<unsigned char>(data_[pos_]);
      if (c > ' ') return c;
      ++pos_;
      if (c == ' ') {
        std::uint64_t w;
        while (pos_ + 8 <= size_ && (std::memcpy(&w, data_ + pos_, 8), w == 0x2020202020202020ULL)) pos_ += 8;
      } else if (c != '\n' && c != '\t' && c != '\r') {
        --pos_;
        return c;
      }
    }
    return -1;
  }
  // Steps over the comma before every member or element but the first and
  // returns the next byte; `missing` is the error when neither stands there.
  ReadResult<int> after_separator(Syntax missing);
  ReadError at(std::size_t offset, std::string message, ErrorCategory category) const;
  std::unexpected<ReadError> fail_here(Syntax s) const;
  // The refusal of a value that is neither a word nor its one-key object;
  // `c` is the byte the value begins with (-1 at the end).
  std::unexpected<ReadError> not_a_word(int c);
  std::unexpected<ReadError> fail_peek(Syntax s) const;
  Status ident(std::string_view rest);
  ReadResult<Scalar> number(bool positive);
  bool underflows(std::size_t start) const;
  ReadResult<std::string_view> string();
  // One escape after its backslash, decoded onto `out` unless it is null.
  Status escape(std::string* out);
  Status check_string();
  ReadResult<unsigned> hex4();
  Status skip_string();
  Status skip_number();
  Status skip_exponent();
  Status build(Value& out, bool sorted);
  Status build_array(Value& out, bool sorted);
  Status build_object(Value& out, bool sorted);
  template <typename Append>
  Status build_entry(bool sorted, Append append);
  Status enter(bool object);

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
  bool check_utf8_;
  std::string scratch_;  // decoded text of the last string with escapes
  std::vector<Frame> frames_;
  std::string skip_stack_;  // open brackets of the value being skipped
  // Elements and members of the arrays and objects being built, innermost
  // last; each container takes its own off the end when it closes.
  std::vector<Value> pending_values_;
  std::vector<Member> pending_members_;
};

// A whole document (blanks, one value, blanks) as a parsed JSON value:
// objects sorted, a repeated key keeping its last value.
ReadResult<Value> parse_value(std::string_view input, Form form = Form::kText);
// The same with objects in document order and repeats kept (buffered content).
ReadResult<Value> parse_content(std::string_view input, Form form = Form::kText);

}  // namespace vexa::core::json
