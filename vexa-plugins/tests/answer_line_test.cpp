/*
 * Checks the one-pass reader of answer lines against a full JSON parse of the same line. Both
 * readings are turned into one short text, the role followed by the id, error or result, and the
 * two texts must be equal. The request waited for has id 7 throughout, so lines with other ids are
 * there to be skipped.
 */
#include "vexa-plugins/src/answer_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_writer.hpp"

namespace vexa::plugins::host {
namespace {

namespace json = core::json;

// Both sides print values through this one writer, so spacing or escapes in the line cannot make
// equal values look different.
std::string compact(const json::Value& v) {
  std::string out;
  json::TextWriter(out).value(v);
  return out;
}

// What a line is to the request waiting for answer 7, as the parsed message
// tells it: role, then the request id, the error's text or the result.
std::string parsed_role(std::string_view line) {
  // The order of the checks is the rule under test. Broken JSON comes first, then a missing id,
  // then a method, and just after that the value of the id.
  auto message = json::parse_value(line);
  if (!message) return "not json";
  if (message->kind() != json::Kind::kObject) return "skip";
  const json::Value* id = message->find("id");
  if (id == nullptr) return "skip";
  // The mere presence of "method" decides, whatever its value: {"method":"ping","id":7} is a
  // request from the program although its id is the one waited for.
  if (message->find("method") != nullptr) return "request " + compact(*id);
  // The kind is tested before the number is read, so the string "7" is no answer to 7.
  if (id->kind() != json::Kind::kUnsigned || id->as_unsigned() != 7) return "skip";
  // An error wins over a result in the same message. A message that is missing or not a string, as
  // in {"message":3}, gives the fallback text.
  if (const json::Value* error = message->find("error")) {
    const json::Value* text = error->find("message");
    return "error " + (text != nullptr && text->kind() == json::Kind::kString ? text->as_string() : "未知错误");
  }
  const json::Value* result = message->find("result");
  // An absent result reads "none" while a null one reads "null", so the two stay distinct.
  return "result " + (result != nullptr ? compact(*result) : std::string("none"));
}

std::string read_role(std::string_view line) {
  const LineReading r = read_answer_line(line, 7);
  switch (r.role) {
    case LineRole::kNotJson: return "not json";
    case LineRole::kSkip: return "skip";
    case LineRole::kProgramRequest: return "request " + compact(r.their_id);
    case LineRole::kAnswer: break;
  }
  if (r.error) return "error " + *r.error;
  if (!r.result) return "result none";
  // The reader hands back the place of the result in the line, not a value. Parsing just that span
  // shows a wrong start or length as an unreadable span or a different value.
  auto value = json::parse_value(line.substr(r.result->at, r.result->size));
  return "result " + (value ? compact(*value) : "unreadable span");
}

// Answer lines good, broken, erroneous and odd: the one-pass reading gives
// what the parsed message gives, for every line.
TEST(AnswerLineTest, ReadsEachLineAsItsParsedMessage) {
  // The rows go from ordinary answers through repeated and escaped keys, ids of the wrong kind,
  // requests, non-objects, broken syntax, lone surrogates and numbers too large for a double to
  // deep nesting. The last ones put 126 and 127 arrays inside the object, 127 and 128 levels in
  // all, to compare the two readings on neighbouring depths.
  const std::vector<std::string> lines = {
      R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"{\"samples\":{}}"}]}})",
      R"({"id":7,"result":null})",
      R"({"id":7})",
      R"({"id":7,"result":[1,2,{"a":"\u6E29"}]})",
      R"(  {"result" : { "b":1, "a" : 2 } , "id" : 7 }  )",
      R"({"id":7,"result":{"a":1,"a":2}})",
      R"({"id":7,"result":1,"result":{"last":true}})",
      R"({"id":8,"id":7,"result":"second id counts"})",
      R"({"id":7,"id":8,"result":"second id counts"})",
      R"({"\u0069d":7,"r\u0065sult":"escaped keys"})",
      R"({"id":7,"error":{"code":-1,"message":"坏了"}})",
      R"({"id":7,"error":{"code":-1,"message":"a","message":"b"}})",
      R"({"id":7,"error":{"code":-1}})",
      R"({"id":7,"error":{"message":3}})",
      R"({"id":7,"error":"text"})",
      R"({"id":7,"error":null,"result":1})",
      R"({"id":7,"result":1,"error":{"message":"both"}})",
      R"({"id":"7","result":1})",
      R"({"id":7.0,"result":1})",
      R"({"id":-7,"result":1})",
      R"({"id":70,"result":1})",
      R"({"id":null,"result":1})",
      R"({"method":"notifications/progress","params":{}})",
      R"({"id":"x","method":"sampling/createMessage"})",
      R"({"id":{"deep":[1]},"method":"ping"})",
      R"({"method":"ping","id":7})",
      R"({"id":7,"method":null})",
      R"([{"id":7,"result":1}])",
      R"("text")",
      R"(42)",
      R"(null)",
      R"({})",
      R"({"id":7,"result":1} trailing)",
      R"({"id":7,"result":1}})",
      R"({"id":7,"result":1,})",
      R"({"id":7,"result":})",
      R"({"id":7,"result":"\uD800"})",
      R"({"id":7,"result":"\uDC00x"})",
      R"({"id":7,"result":"\q"})",
      R"({"id":7,"other":"\uD800","result":1})",
      R"({"id":7,"result":1e400})",
      R"({"id":7,"other":-1e400,"result":1})",
      R"({"id":7,"result":[1,2)",
      "{\"id\":7,\"result\":\"raw \x01 control\"}",
      R"({"id":7 "result":1})",
      R"({id:7})",
      "plain log text",
      std::string(130, '[') + std::string(130, ']'),
      "{\"id\":7,\"result\":" + std::string(126, '[') + std::string(126, ']') + "}",
      "{\"id\":7,\"result\":" + std::string(127, '[') + std::string(127, ']') + "}",
      "{\"id\":7,\"other\":" + std::string(127, '[') + std::string(127, ']') + ",\"result\":1}",
  };
  for (const std::string& line : lines) {
    // The parsed reading is the expected value, so a new row needs no verdict written beside it.
    EXPECT_EQ(read_role(line), parsed_role(line)) << line;
  }
}

}  // namespace
}  // namespace vexa::plugins::host
