/*
 * Checks the helpers that read and write chat data: text and images of a content, thinking text,
 * masking of credentials, token usage and the item lines of a plan card. Inputs are JSON literals
 * parsed by json_of(), so each case shows the exact shape a message may have. The tests share no
 * state.
 */
#include "vexa-agent/src/chat.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/src/harness.hpp"
#include "vexa-agent/tests/wire_fixture.hpp"

namespace vexa::agent::model {
namespace {

using testing::json_of;
namespace json = core::json;

TEST(ChatTest, ContentText) {
  // In an array, a string `text` wins and a string `content` stands in when `text` is not one, so
  // {"text":1,"content":"c"} gives "c". Loose strings and numbers in the array add nothing,
  // whereas a whole content that is a number, boolean or object is written as compact JSON with
  // sorted keys.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", ""},
      {R"("plain")", "plain"},
      {R"([{"type":"text","text":"a"},{"type":"image","data":"x"},{"content":"b"}])", "ab"},
      {R"([{"text":1,"content":"c"},"loose",7,{"text":"d"}])", "cd"},
      {"[]", ""},
      {"12", "12"},
      {"true", "true"},
      {"1.5", "1.5"},
      {R"({"b":1,"a":"x"})", R"({"a":"x","b":1})"},
  };
  for (const auto& [content, text] : cases) EXPECT_EQ(content_text(json_of(content)), text) << content;
}

TEST(ChatTest, ImagePartsOfAContent) {
  const auto parts =
      image_parts(json_of(R"([{"type":"text","text":"a"},{"type":"image","data":"D1"},{"type":"Image","data":"no"},)"
                          R"({"type":"image","media":"image/png","data":5},{"type":"image","media":""},"image"])"));
  // Three parts match, since "Image" differs in case and a loose string is no part. Missing media
  // becomes image/jpeg but empty media stays empty, and data that is not text reads as "" without
  // dropping the part.
  const std::vector<store::ImagePart> expected = {{"image/jpeg", "D1"}, {"image/png", ""}, {"", ""}};
  EXPECT_EQ(parts, expected);
  EXPECT_TRUE(image_parts(json_of(R"("a plain text")")).empty());
  EXPECT_TRUE(image_parts(json_of("null")).empty());
}

TEST(ChatTest, NextImagePartWalksInOrder) {
  const json::Array parts =
      json_of(R"([{"type":"image","data":"A"},{"type":"text"},{"type":"image","data":"B"}])").as_array();
  auto first = store::next_image_part(parts, 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->part.data, "A");
  // `next` is the position to resume from; starting at 0 again would find "A" once more.
  auto second = store::next_image_part(parts, first->next);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->part.data, "B");
  EXPECT_FALSE(store::next_image_part(parts, second->next).has_value());
  EXPECT_FALSE(store::next_image_part({}, 0).has_value());
}

// Blank text, U+3000 included, adds no member. Other text is stored untrimmed, and a value that is
// not an object is left as it was.
TEST(ChatTest, PutThinkingOnlyWhenNotBlank) {
  json::Value reply = json_of(R"({"role":"assistant","content":""})");
  put_thinking(reply, " \n\u3000");
  EXPECT_EQ(reply.find("_thinking"), nullptr);
  put_thinking(reply, "  想一想\n");
  ASSERT_NE(reply.find("_thinking"), nullptr);
  EXPECT_EQ(reply.find("_thinking")->as_string(), "  想一想\n");
  json::Value not_object = json_of("[1]");
  put_thinking(not_object, "x");
  EXPECT_EQ(not_object, json_of("[1]"));
}

TEST(ChatTest, MaskUrlCredentials) {
  struct Case {
    std::string key;
    std::string base_url;
    std::string text;
    std::string masked;
  };
  // The query is masked where it follows its address, so the lone a=1 in the last case stays,
  // while the fragment is hidden along with the query. The key is replaced at each occurrence:
  // "kkk" gives three times three stars. An empty key or query masks nothing, and neither does a
  // base URL without a scheme.
  const std::vector<Case> cases = {
      {"sk-1", "https://h/v1?api-key=Q", "bad sk-1 at https://h/v1?api-key=Q", "bad *** at https://h/v1?***"},
      {"sk-1", "https://h/v1", "no key here", "no key here"},
      {"", "https://h/v1?", "https://h/v1? and ? stay", "https://h/v1? and ? stay"},
      {"", "h/v1?secret", "h/v1?secret", "h/v1?secret"},
      {"k", "https://h/v1", "kkk", "*********"},
      {"", "https://h/v1?a=1#f", "https://h/v1?a=1#f and a=1", "https://h/v1?*** and a=1"},
  };
  for (const auto& c : cases) {
    Model m;
    m.key = c.key;
    m.base_url = c.base_url;
    EXPECT_EQ(mask_url_credentials(c.text, m), c.masked) << c.text;
  }
}

TEST(ChatTest, TokenUsageIsWrittenInOrder) {
  EXPECT_EQ(json::to_compact(TokenUsage{1, 2, 3}), R"({"input":1,"output":2,"total":3})");
}

TEST(PlanCardTest, ItemTexts) {
  const json::Array items =
      json_of(R"(["a",{"summary":"s","target":"x"},{"target":"t"},{"summary":1,"id":"n"},5])").as_array();
  // `summary` beats `target`; an element with no usable text of its own is written as compact
  // JSON, with sorted keys.
  EXPECT_EQ(harness::plan_card_item_texts(items, 12),
            (std::vector<std::string>{"a", "s", "t", R"({"id":"n","summary":1})", "5"}));
  // The limit keeps the leading elements.
  EXPECT_EQ(harness::plan_card_item_texts(items, 2), (std::vector<std::string>{"a", "s"}));
  EXPECT_TRUE(harness::plan_card_item_texts({}, 12).empty());
}

}  // namespace
}  // namespace vexa::agent::model
