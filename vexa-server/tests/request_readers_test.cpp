/*
 * Checks the steps between a raw request and a typed value: the content type test, the body's
 * status, the JSON parse and the split of a query into pairs. A refusal at any of these steps is a
 * complete Response, so the tests compare status, text and headers directly. The first JSON test
 * passes in a small fake parser to fix the order of the checks, and a later one runs real JSON
 * through a record description to fix the messages and the header that names the offending member.
 */
#include "vexa-server/src/net/request_readers.hpp"

#include <gtest/gtest.h>

namespace vexa::server::net {
namespace {

// With nullopt the header is left out altogether, which is a different case from an empty value.
// The body status keeps its default, so a test of a failed body must set it afterwards.
Request json_request(std::optional<std::string> content_type, std::string body) {
  Request req = Request::make("POST", "/api/tags");
  if (content_type) req.headers.add("Content-Type", *content_type);
  req.body = std::move(body);
  return req;
}

// A stand-in for the JSON reader: "{}" parses, "[" is malformed, anything
// else is of the wrong shape.
std::expected<int, JsonFailure> parse(std::string_view text) {
  // 7 is an arbitrary mark that the accepted row looks for, to show that the parser's own result
  // is handed through.
  if (text == "{}") return 7;
  if (text == "[")
    return std::unexpected(JsonFailure{JsonFailure::Kind::kSyntax, "EOF while parsing a list at line 1 column 1", {}});
  return std::unexpected(JsonFailure{JsonFailure::Kind::kShape, "missing field `name` at line 1 column 2", "name"});
}

TEST(RequestReadersTest, JsonContentTypeTable) {
  // Case, parameters and surrounding blanks do not matter. A "+json" suffix counts if a name
  // stands before the plus, so "vnd.api+json" passes and "+json" alone does not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/vnd.api+json", true},
      {" application/json ", true},
      {"text/plain", false},
      {"application/jsonx", false},
      {"application/+json", false},
      {"application/", false},
      {"json", false},
      {"", false},
  };
  for (const auto& [value, json] : cases) {
    Headers h;
    h.add("content-type", value);
    SCOPED_TRACE(value);
    EXPECT_EQ(has_json_content_type(h), json);
  }
  EXPECT_FALSE(has_json_content_type(Headers{}));
}

TEST(RequestReadersTest, JsonReaderRefusals) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    BodyStatus status;
    int code;  // 0: accepted
    std::string text;
  };
  // Malformed text ("[") is a 400, while well-formed JSON of the wrong shape is a 422. The
  // kTooLarge rows leave the body empty, so the refusal has to come from the status and not from
  // the text.
  const std::vector<Case> cases = {
      {"application/json", "{}", BodyStatus::kComplete, 0, ""},
      {std::nullopt, "{}", BodyStatus::kComplete, 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", "{}", BodyStatus::kComplete, 415, "Expected request with `Content-Type: application/json`"},
      // The content type is checked before the body is looked at.
      {"text/plain", "", BodyStatus::kTooLarge, 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", "", BodyStatus::kTooLarge, 413, "Failed to buffer the request body: length limit exceeded"},
      {"application/json", "[", BodyStatus::kComplete, 400,
       "Failed to parse the request body as JSON: EOF while parsing a list at line 1 column 1"},
      {"application/json", "{\"x\":1}", BodyStatus::kComplete, 422,
       "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    Request req = json_request(c.content_type, c.body);
    req.body_status = c.status;
    SCOPED_TRACE(c.body + " " + c.content_type.value_or("-"));
    const auto result = read_json(req, parse);
    if (c.code == 0) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, 7);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, c.code);
    EXPECT_EQ(result.error().body, c.text);
    EXPECT_EQ(result.error().headers.get("content-type").value_or(""), "text/plain; charset=utf-8");
  }
}

struct NewTag {
  std::string name;
  std::uint32_t poll_ms = 1000;
};

// The std::type_identity argument carries just the type, so the description can be chosen by
// overload without a NewTag value.
const core::json::RecordOf<NewTag>& json_record(std::type_identity<NewTag>) {
  namespace j = core::json;
  // Built on the first call and kept for the life of the program, which keeps the returned
  // reference valid.
  static const auto r =
      j::Record::of<NewTag>("NewTag", {j::required<&NewTag::name>("name"), j::field<&NewTag::poll_ms>("poll_ms")});
  return r;
}

TEST(RequestReadersTest, JsonBodyThroughTheJsonCore) {
  struct Case {
    std::string body;
    int code;
    std::string text;
    std::optional<std::string> field;  // the x-error-field header
  };
  // Columns count from 1 and point at the last character read. In {"name":1} the value is the 9th
  // character. The missing name is reported at column 13, the closing brace, since until then it
  // could still follow. "[]" is refused before a character is consumed, hence column 0.
  const std::vector<Case> cases = {
      {R"({"name":"TT_101","poll_ms":500})", 0, "", std::nullopt},
      {R"({"name":"TT_101")", 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 16", std::nullopt},
      {R"({"name":1})", 422,
       "Failed to deserialize the JSON body into the target type: name: invalid type: integer `1`, expected a string "
       "at line 1 column 9",
       "name"},
      {R"({"poll_ms":5})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 13", "name"},
      {R"({"name":"x","poll_ms":-1})", 422,
       "Failed to deserialize the JSON body into the target type: poll_ms: invalid value: integer `-1`, expected u32 "
       "at line 1 column 24",
       "poll_ms"},
      {"[]", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: sequence, expected struct NewTag at "
       "line 1 column 0",
       std::nullopt},
      {R"({"name":"x"} x)", 400, "Failed to parse the request body as JSON: trailing characters at line 1 column 14",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = read_json_body<NewTag>(json_request("application/json", c.body));
    if (c.code == 0) {
      ASSERT_TRUE(result.has_value()) << result.error().body;
      EXPECT_EQ(result->name, "TT_101");
      // 500 differs from the default of 1000, so this shows that the value came from the body.
      EXPECT_EQ(result->poll_ms, 500u);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, c.code);
    EXPECT_EQ(result.error().body, c.text);
    // Comparing the optionals also demands that the header is absent where a row has nullopt.
    EXPECT_EQ(result.error().headers.get(kErrorFieldHeader), c.field);
  }
  // The named member travels as percent-encoded UTF-8.
  const Response named = refuse_json({JsonFailure::Kind::kShape, "d", "点位[0].名称"});
  EXPECT_EQ(named.headers.get(kErrorFieldHeader), "%E7%82%B9%E4%BD%8D%5B0%5D.%E5%90%8D%E7%A7%B0");
}

TEST(RequestReadersTest, UnreadableBodyAndQueryRefusal) {
  Request req = json_request("application/json", "");
  req.body_status = BodyStatus::kUnreadable;
  // The error text recorded for the body ends up in the reply after the fixed prefix.
  req.body_error = "bad chunk";
  const auto body = read_body(req);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().status, 400);
  EXPECT_EQ(body.error().body, "Failed to buffer the request body: bad chunk");

  const auto refusal = refuse_query("unknown field `x`");
  EXPECT_EQ(refusal.status, 400);
  EXPECT_EQ(refusal.body, "Failed to deserialize query string: unknown field `x`");
}

TEST(RequestReadersTest, QueryPairs) {
  // The split comes before the decoding, so "%3D" becomes an '=' inside the value of d and does
  // not divide it. "&&" yields no pair, "c" gets an empty value and "=e" an empty key.
  const auto pairs = query_pairs("a=1&b=x+y&&c&d=%E6%B8%A9%3D&=e");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", "x y"}, {"c", ""}, {"d", "温="}, {"", "e"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_TRUE(query_pairs("").empty());
}

}  // namespace
}  // namespace vexa::server::net
