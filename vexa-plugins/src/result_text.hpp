#pragma once

#include <cstddef>
#include <string_view>

#include "vexa-core/src/json_value.hpp"

// The cap on the text that a plug-in's tool call hands back. Plain
// functions, any thread.
namespace vexa::plugins::host {

// The bytes all text items of one result share.
inline constexpr std::size_t kResultTextBytes = 1'048'576;
// What replaces the rest of a cut text (a line feed and the notice, 51 bytes).
inline constexpr std::string_view kResultCutNotice = "\n…（插件返回超过 1 MB，后面已截断）";

// `result` with the texts of its "content" items (objects whose "text" is
// text, whatever their "type") held to kResultTextBytes together, in order:
// the item that crosses the budget is cut at the last character boundary
// within it and gets kResultCutNotice; every later non-empty text becomes
// the notice alone. Anything else, images included, stays as it is; a value
// without a "content" array is returned unchanged.
core::json::Value result_text(core::json::Value result);

}  // namespace vexa::plugins::host
