// The cap on the text items of a tool result.

#include "vexa-plugins/src/result_text.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"

namespace vexa::plugins::host {
namespace {

namespace json = core::json;

json::Value text_item(std::string text) {
  json::Object item;
  item.insert_or_assign("text", std::move(text));
  item.insert_or_assign("type", "text");
  return item;
}

json::Value result_of(json::Array items) {
  json::Object result;
  result.insert_or_assign("content", std::move(items));
  result.insert_or_assign("isError", false);
  return result;
}

// The reference points into `result`, so the result has to outlive it. Item i must exist and carry
// a text.
const std::string& text_at(const json::Value& result, std::size_t i) {
  return result.find("content")->as_array().at(i).find("text")->as_string();
}

// One mebibyte is 1,048,576 bytes. The first text takes 1,048,000 and leaves 576, the image costs
// nothing, and the second text keeps 576 bytes plus the notice. With the budget used up, an empty
// text stays empty because nothing is cut, and "third" becomes the notice alone.
TEST(ResultTextTest, TextItemsShareOneMebibyte) {
  const json::Value image = json::parse_value(R"({"data":"AAAA","mimeType":"image/png","type":"image"})").value();
  const json::Value capped =
      result_text(result_of(json::Array{text_item(std::string(1'048'000, 'a')), image,
                                        text_item(std::string(1'048'000, 'b')), text_item(""), text_item("third")}));

  EXPECT_EQ(text_at(capped, 0), std::string(1'048'000, 'a'));
  EXPECT_EQ(capped.find("content")->as_array().at(1), image);
  EXPECT_EQ(text_at(capped, 2), std::string(576, 'b') + std::string(kResultCutNotice));
  EXPECT_EQ(text_at(capped, 3), "");
  EXPECT_EQ(text_at(capped, 4), kResultCutNotice);
  EXPECT_EQ(capped.find("isError")->as_bool(), false);
  EXPECT_EQ(kResultCutNotice.size(), 51u);
}

// One byte and 191 characters of three bytes make 574. The next character would need 577, so the
// cut falls back to 574 and leaves two bytes of the budget unused.
TEST(ResultTextTest, ATextIsCutAtACharacterBoundary) {
  // 1 + 3k bytes: the budget of 576 bytes ends inside the 192nd "中".
  std::string wide = "a";
  for (int i = 0; i < 400; ++i) wide += "中";
  const json::Value capped =
      result_text(result_of(json::Array{text_item(std::string(1'048'000, 'x')), text_item(wide)}));
  EXPECT_EQ(text_at(capped, 1), wide.substr(0, 574) + std::string(kResultCutNotice));
}

TEST(ResultTextTest, OtherValuesPassUnchanged) {
  // These cover a value that is no object, a content that is no array, items without a usable
  // text, and a text outside content.
  for (const char* text : {R"("plain")", R"({"content":"text"})", R"({"content":[{"text":5},{"type":"text"},7]})",
                           R"({"other":[{"text":"x"}]})"}) {
    const json::Value v = json::parse_value(text).value();
    EXPECT_EQ(result_text(v), v) << text;
  }
  const json::Value small = result_of(json::Array{text_item("short")});
  EXPECT_EQ(result_text(small), small);
}

}  // namespace
}  // namespace vexa::plugins::host
