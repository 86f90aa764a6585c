#pragma once

#include <string_view>

#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/screen.hpp"

// The readers of the screen document "orvanta/screen-v1" and of its parts,
// one per record and input form, all on the record declarations of
// vexa-model/src/screen.hpp. The forms and who uses them:
//  - Form::kText: a screen file of the project store, already known to be UTF-8;
//  - Form::kBytes: a screen entry of a project package, raw bytes whose kept
//    strings are tested for UTF-8;
//  - Form::kContent: the buffered `screen` of a change-plan action, in the
//    order (and with the repeats) of the tree it was buffered from;
//  - Form::kValue: a parsed JSON value (tool arguments, patched documents),
//    keys met in ascending byte order.
// The first fault ends a read; nothing partial is returned. Errors carry the
// reader's English message, and in the two text forms its line and column:
// ReadError::message is the message alone, ReadError::text() the message
// with " at line L column C" when there is a position. The callers put their
// own Chinese lead-in before either. Pure functions; any thread.
namespace vexa::design {

// The reading options of the screen readers in every form: floats named with
// an exponent from 1e16 on, and an error without a position of its own (a
// repeated key, a point value that fits no variant) placed where the
// enclosing record stops, after the blanks and a closing brace there.
core::json::ReadOptions screen_read_options();
// The same for documents rebuilt after patch operations: floats named in
// plain decimal notation, never with an exponent.
core::json::ReadOptions patched_read_options();

// Any record of the screen document, or a list, optional or enumeration of
// them (Screen, Unit, PointDef, std::vector<PointDef>, Panels, KpiItem,
// std::optional<PointValue>, TagAccess, ...), read as a whole document of
// text (kText) or bytes (kBytes): blanks, the value, blanks, end of input.
template <typename T>
core::json::ReadResult<T> read_screen_text(std::string_view input, core::json::Form form) {
  const core::json::ReadOptions options = screen_read_options();
  if (form == core::json::Form::kBytes) return core::json::read_bytes<T>(input, options);
  return core::json::read_text<T>(input, options);
}

// The same from a tree: buffered content (kContent) or a parsed value (kValue).
template <typename T>
core::json::ReadResult<T> read_screen_tree(const core::json::Value& tree, core::json::Form form) {
  const core::json::ReadOptions options = screen_read_options();
  if (form == core::json::Form::kContent) return core::json::read_content<T>(tree, options);
  return core::json::read_value<T>(tree, options);
}

// A screen file's text (project store: "解析画面 JSON 失败：" before the error).
core::json::ReadResult<model::Screen> deserialize_screen_json_slice(std::string_view text);
// A package's screen entry (project loader: "画面 <path> 解析失败：" before it).
core::json::ReadResult<model::Screen> deserialize_screen_json_reader(std::string_view bytes);
// The buffered `screen` of a "save_screen" plan action; anything but an
// object is "invalid type: ..., expected struct Screen".
core::json::ReadResult<model::Screen> deserialize_screen_content(const core::json::Value& content);
// The buffered `hero` of such a screen, null already taken as none by the caller.
core::json::ReadResult<model::HeroConfig> deserialize_hero_content(const core::json::Value& content);
// The `screen` argument of a tool ("解析 screen JSON 失败：" or
// "解析草稿 screen JSON 失败：" before the error).
core::json::ReadResult<model::Screen> deserialize_screen_value(const core::json::Value& value);
// A document rebuilt after patch operations ("局部修改后结构反序列化失败：").
core::json::ReadResult<model::Screen> deserialize_screen_from_value(const core::json::Value& value);

}  // namespace vexa::design
