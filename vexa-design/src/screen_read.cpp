/*
 * Gives each source of a screen document a named reader over two templates, one for text or bytes
 * and one for trees. They share screen_read_options(), except the reader for patched documents,
 * which needs its own number notation.
 */
#include "vexa-design/src/screen_read.hpp"

namespace vexa::design {

using core::json::Form;
using core::json::ReadOptions;
using core::json::ReadResult;
using core::json::Value;
using model::HeroConfig;
using model::Screen;

ReadOptions screen_read_options() {
  // The placement only matters in the two text forms; the tree forms carry no
  // positions.
  return ReadOptions{core::NumberForm::kApi, core::json::DetachedPosition::kAfterContainerEnd};
}

// Differs from screen_read_options() only in the number form.
ReadOptions patched_read_options() {
  return ReadOptions{core::NumberForm::kPlainPoint, core::json::DetachedPosition::kAfterContainerEnd};
}

ReadResult<Screen> deserialize_screen_json_slice(std::string_view text) {
  return read_screen_text<Screen>(text, Form::kText);
}

ReadResult<Screen> deserialize_screen_json_reader(std::string_view bytes) {
  return read_screen_text<Screen>(bytes, Form::kBytes);
}

ReadResult<Screen> deserialize_screen_content(const Value& content) {
  return read_screen_tree<Screen>(content, Form::kContent);
}

ReadResult<HeroConfig> deserialize_hero_content(const Value& content) {
  return read_screen_tree<HeroConfig>(content, Form::kContent);
}

ReadResult<Screen> deserialize_screen_value(const Value& value) {
  return read_screen_tree<Screen>(value, Form::kValue);
}

// Calls read_value() directly because read_screen_tree() fixes the ordinary options and would name
// floats in errors with exponents.
ReadResult<Screen> deserialize_screen_from_value(const Value& value) {
  return core::json::read_value<Screen>(value, patched_read_options());
}

}  // namespace vexa::design
