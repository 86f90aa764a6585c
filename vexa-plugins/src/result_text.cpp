/*
 * Caps the combined text of a tool result by walking its content items with one shrinking byte
 * budget, editing a result taken by value. Once an item overruns, the budget drops to 0.
 */
#include "vexa-plugins/src/result_text.hpp"

#include <string>

namespace vexa::plugins::host {

namespace json = core::json;

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts `text` to at most `budget` bytes, never inside a UTF-8 sequence.
void cut(std::string& text, std::size_t budget) {
  // Needs `text` longer than `budget`, so text[at] exists. For "a…" with budget 2, byte 2
  // continues the three-byte "…", so `at` steps back to 1 and "a" remains.
  std::size_t at = budget;
  while (at > 0 && continuation(text[at])) --at;
  text.resize(at);
  text += kResultCutNotice;
}

}  // namespace

json::Value result_text(json::Value result) {
  if (result.kind() != json::Kind::kObject) return result;
  json::Value* content = result.as_object().find("content");
  if (content == nullptr || content->kind() != json::Kind::kArray) return result;
  std::size_t budget = kResultTextBytes;
  for (json::Value& item : content->as_array()) {
    if (item.kind() != json::Kind::kObject) continue;
    json::Value* text = item.as_object().find("text");
    if (text == nullptr || text->kind() != json::Kind::kString) continue;
    const std::size_t size = text->as_string().size();
    if (size <= budget) {
      budget -= size;
      continue;
    }
    std::string cut_text = text->as_string();
    cut(cut_text, budget);
    *text = json::Value(std::move(cut_text));
    budget = 0;
  }
  return result;
}

}  // namespace vexa::plugins::host
