#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_tagged.hpp"
#include "vexa-core/src/json_tree.hpp"
#include "vexa-core/src/json_writer.hpp"

// Whole documents of any type that has a Codec: records, lists of records,
// values. The readers return the complete value or the one error of the
// read; they keep nothing between calls and may run on any thread.
namespace vexa::core::json {

namespace detail {
using ReadInto = Status (*)(Source&, void*);
// Blanks, the value read by `fn`, blanks, end of input; an error without a
// position gets the one where the reader stopped.
Status read_document(Reader& r, ReadInto fn, void* out);
template <typename T>
Status read_as(Source& s, void* out) {
  return Codec<T>::read(s, *static_cast<T*>(out));
}
template <typename T>
ReadResult<T> read_tree(const Value& v, Form form, const ReadOptions& options) {
  TreeReader r(v, form, options);
  T out{};
  if (auto st = Codec<T>::read(r, out); !st) return std::unexpected(std::move(st.error()));
  return out;
}
template <typename T>
ReadResult<T> read_input(std::string_view input, Form form, const ReadOptions& options) {
  Reader r(input, form, options);
  T out{};
  if (auto st = read_document(r, &read_as<T>, &out); !st) return std::unexpected(std::move(st.error()));
  return out;
}
template <typename T>
std::string write_text(const T& v, Layout layout, NumberForm numbers) {
  std::string out;
  TextWriter w(out, layout, numbers);
  Codec<T>::write(w, v);
  return out;
}
}  // namespace detail

// JSON text already known to be UTF-8 (a file read as text).
template <typename T>
ReadResult<T> read_text(std::string_view text, const ReadOptions& options = {}) {
  return detail::read_input<T>(text, Form::kText, options);
}

// Raw bytes; every kept string must be UTF-8 ("invalid unicode code point").
template <typename T>
ReadResult<T> read_bytes(std::string_view bytes, const ReadOptions& options = {}) {
  return detail::read_input<T>(bytes, Form::kBytes, options);
}

// A parsed JSON value; errors have no position.
template <typename T>
ReadResult<T> read_value(const Value& value, const ReadOptions& options = {}) {
  return detail::read_tree<T>(value, Form::kValue, options);
}

// Buffered content (from parse_content(), or a parsed value held by a reader
// that waits for its tag); errors have no position.
template <typename T>
ReadResult<T> read_content(const Value& content, const ReadOptions& options = {}) {
  return detail::read_tree<T>(content, Form::kContent, options);
}

// Compact text: no whitespace at all.
template <typename T>
std::string to_compact(const T& v, NumberForm numbers = NumberForm::kFile) {
  return detail::write_text(v, Layout::kCompact, numbers);
}

// Indented text, two spaces a level, without a final line feed.
template <typename T>
std::string to_pretty(const T& v, NumberForm numbers = NumberForm::kFile) {
  return detail::write_text(v, Layout::kPretty, numbers);
}

// The text of a project or configuration file: to_pretty() and one line feed.
template <typename T>
std::string to_file_text(const T& v) {
  std::string out = to_pretty(v);
  out += '\n';
  return out;
}

// The JSON value form: objects sorted by key, known and unknown keys together.
template <typename T>
Value to_value(const T& v) {
  ValueBuilder b;
  Codec<T>::write(b, v);
  return b.take();
}

}  // namespace vexa::core::json
