#include "vexa-plugins/src/ui_url.hpp"

#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::plugins::registry {
namespace {

namespace json = core::json;

std::optional<std::string> from(std::string_view result_json) {
  auto value = json::read_text<json::Value>(result_json);
  EXPECT_TRUE(value) << result_json;
  return value ? ui_url_from_tool_result(*value) : std::nullopt;
}

std::string text_result(std::string_view text) {
  return std::string(R"({"content":[{"type":"text","text":")") + std::string(text) + "\"}]}";
}

TEST(UiUrl, PicksTheFirstLocalWebAddress) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"页面地址：http://127.0.0.1:8765/ui。", "http://127.0.0.1:8765/ui"},
      {"open (http://localhost:9000).", "http://localhost:9000/"},
      {"first http://192.168.1.5/ then http://127.0.0.1/", "http://127.0.0.1/"},
      {"https://user@localhost/", std::nullopt},
      {"https://:pw@localhost/", std::nullopt},
      {"ftp://127.0.0.1/", std::nullopt},
      {"http://LOCALHOST:81/", "http://localhost:81/"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://127.0.0.2:5000/a;,.", "http://127.0.0.2:5000/a"},
      {"http://10.0.0.1/?next=http://127.0.0.1/", std::nullopt},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://localhost./", std::nullopt},
      {"http://127.0.0.1.example.org/", std::nullopt},
      {"见「http://localhost:7000/p」，", "http://localhost:7000/p"},
      {"httpx http://127.0.0.1:1/", "http://127.0.0.1:1/"},
      {"no address here", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(from(text_result(c.text)), c.expected) << c.text;
}

TEST(UiUrl, ContentTextsBeforeStructuredContent) {
  EXPECT_EQ(
      from(R"({"content":[{"text":7},{"type":"image"},"x"],"structuredContent":{"url":"http://127.0.0.2:5000/"}})"),
      "http://127.0.0.2:5000/");
  EXPECT_EQ(from(R"({"structuredContent":{"url":"http://127.0.0.3/"},)"
                 R"("content":[{"text":"none"},{"text":"at http://localhost:1/"}]})"),
            "http://localhost:1/");
  EXPECT_EQ(from(R"({"content":{"text":"http://127.0.0.1/"}})"), std::nullopt) << "content that is not an array";
  EXPECT_EQ(from(R"(["http://127.0.0.1/"])"), std::nullopt) << "a result that is not an object";
}

}  // namespace
}  // namespace vexa::plugins::registry
