// Runs the screen readers over arbitrary input in the four forms. Besides
// crashes and sanitizer reports it checks that
//  - a document the bytes form reads is read alike by the text form and, from
//    the trees parsed from it, by the value and content forms (parsing keeps
//    and tests what the document reader skips, so it may fail there);
//  - such a document written as a screen file reads back to the same file;
//  - the text form fails exactly as the bytes form where no string broke UTF-8;
//  - error positions lie inside the input.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/screen_read.hpp"

namespace {

using vexa::core::json::ReadError;
using vexa::model::Screen;

void check_position(const ReadError& e, std::string_view in) {
  if (e.message.empty()) std::abort();
  if (e.line == 0) return;
  if (e.line > in.size() + 1 || e.column > in.size()) std::abort();
}

void check_trees(std::string_view in, const Screen& read) {
  auto value = vexa::core::json::parse_value(in, vexa::core::json::Form::kBytes);
  auto content = vexa::core::json::parse_content(in, vexa::core::json::Form::kBytes);
  if (value.has_value() != content.has_value()) std::abort();
  if (!value) return;
  auto from_value = vexa::design::deserialize_screen_value(*value);
  auto from_content = vexa::design::deserialize_screen_content(*content);
  if (!from_value || !(*from_value == read)) std::abort();
  if (!from_content || !(*from_content == read)) std::abort();
}

void check_file_round_trip(const Screen& read) {
  const std::string file = vexa::model::screen_file_text(read);
  auto again = vexa::design::deserialize_screen_json_slice(file);
  if (!again || vexa::model::screen_file_text(*again) != file) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto bytes = vexa::design::deserialize_screen_json_reader(in);
  if (bytes) {
    auto text = vexa::design::deserialize_screen_json_slice(in);
    if (!text || !(*text == *bytes)) std::abort();
    check_trees(in, *bytes);
    check_file_round_trip(*bytes);
    return 0;
  }
  check_position(bytes.error(), in);
  if (bytes.error().message != "invalid unicode code point") {
    auto text = vexa::design::deserialize_screen_json_slice(in);
    if (text || text.error().text() != bytes.error().text()) std::abort();
  }
  return 0;
}
