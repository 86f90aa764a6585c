#include "plugins/kit/src/session.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "plugins/kit/src/driver_records.hpp"

namespace vexa::driver_kit {
namespace {

Session demo_session() {
  Session s(ServerInfo{"demo-driver", "1.2.0", ""});
  s.add_tool(ToolSpec{"probe", "测试连接", "看设备是否应答", probe_schema(), true},
             typed_handler<ProbeRequest>([](const ProbeRequest& r) {
               ProbeAnswer a;
               a.online = r.params.find("host") != nullptr;
               a.extra.insert_or_assign("unit_id", 1);
               return json_result(a);
             }));
  s.add_tool(ToolSpec{"echo", "", "", json::Value(), false}, [](const json::Value& args) {
    return ToolResult{json::to_compact(args), false};
  });
  s.add_tool(ToolSpec{"boom", "", "", json::Value(), true},
             [](const json::Value&) -> ToolResult { throw std::runtime_error("no device table"); });
  return s;
}

struct LineCase {
  const char* what;
  const char* line;
  const char* answer;  // nullptr: no answer at all
};

// What the host sends (and a few faults it never sends but a client could),
// each with the exact line the session answers.
const LineCase kLines[] = {
    {"initialize with the host's params",
     R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"orvanta","version":"0.2.0"},"protocolVersion":"2025-03-26"}})",
     R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-03-26","serverInfo":{"name":"demo-driver","version":"1.2.0"}}})"},
    {"initialize with an older known version keeps it",
     R"({"id":2,"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
     R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2024-11-05","serverInfo":{"name":"demo-driver","version":"1.2.0"}}})"},
    {"initialize with an unknown version answers ours",
     R"({"id":3,"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
     R"({"id":3,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-03-26","serverInfo":{"name":"demo-driver","version":"1.2.0"}}})"},
    {"the initialized notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
    {"a blank line with a carriage return", " \r", nullptr},
    {"an answer to nothing we asked", R"({"id":9,"jsonrpc":"2.0","result":{}})", nullptr},
    {"the host's refusal of a request", R"({"error":{"code":-32601,"message":"x"},"id":4,"jsonrpc":"2.0"})", nullptr},
    {"tools/list in added order with the read-only hints",
     R"({"id":4,"jsonrpc":"2.0","method":"tools/list","params":{}})",
     R"({"id":4,"jsonrpc":"2.0","result":{"tools":[{"annotations":{"readOnlyHint":true},"description":"看设备是否应答","inputSchema":{"properties":{"params":{"description":"通道的连接参数（与通道设置中的参数相同）","type":"object"}},"required":["params"],"type":"object"},"name":"probe","title":"测试连接"},{"annotations":{"readOnlyHint":false},"inputSchema":{},"name":"echo"},{"annotations":{"readOnlyHint":true},"inputSchema":{},"name":"boom"}]}})"},
    {"a typed tool call with a CR line end",
     "{\"id\":5,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"params\":{\"host\":\"h\"}},\"name\":\"probe\"}}\r",
     R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\"online\":true,\"unit_id\":1}","type":"text"}],"isError":false}})"},
    {"a typed tool call whose arguments do not read",
     R"({"id":6,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":[1],"name":"probe"}})",
     R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"参数不对：invalid type: sequence, expected struct ProbeRequest","type":"text"}],"isError":true}})"},
    {"a call without arguments gets an empty object",
     R"({"id":"s7","jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})",
     R"({"id":"s7","jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}],"isError":false}})"},
    {"null arguments are passed as they are",
     R"({"id":8,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":null,"name":"echo"}})",
     R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"null","type":"text"}],"isError":false}})"},
    {"an unknown tool", R"({"id":10,"jsonrpc":"2.0","method":"tools/call","params":{"name":"write_coil"}})",
     R"({"error":{"code":-32602,"message":"Unknown tool: write_coil"},"id":10,"jsonrpc":"2.0"})"},
    {"a call without a name", R"({"id":11,"jsonrpc":"2.0","method":"tools/call","params":{}})",
     R"({"error":{"code":-32602,"message":"Invalid params: tools/call needs a tool name"},"id":11,"jsonrpc":"2.0"})"},
    {"a throwing handler", R"({"id":12,"jsonrpc":"2.0","method":"tools/call","params":{"name":"boom"}})",
     R"({"error":{"code":-32603,"message":"Internal error: no device table"},"id":12,"jsonrpc":"2.0"})"},
    {"an unknown method", R"({"id":13,"jsonrpc":"2.0","method":"resources/list"})",
     R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":13,"jsonrpc":"2.0"})"},
    {"ping", R"({"id":14,"jsonrpc":"2.0","method":"ping"})", R"({"id":14,"jsonrpc":"2.0","result":{}})"},
    {"not JSON", "hello",
     R"({"error":{"code":-32700,"message":"Parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
    {"not an object", "[1,2]", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
    {"a method that is no text", R"({"id":15,"jsonrpc":"2.0","method":7})",
     R"({"error":{"code":-32600,"message":"Invalid Request"},"id":15,"jsonrpc":"2.0"})"},
};

TEST(SessionTest, AnswersEachLineAsTheHostExpects) {
  Session s = demo_session();
  for (const LineCase& c : kLines) {
    const auto answer = s.handle_line(c.line);
    if (c.answer == nullptr) {
      EXPECT_FALSE(answer.has_value()) << c.what << ": " << answer.value_or("");
    } else {
      EXPECT_EQ(answer.value_or("(no answer)"), c.answer) << c.what;
    }
  }
}

TEST(SessionTest, ServesAStreamOneAnswerALineInOrder) {
  Session s = demo_session();
  std::istringstream in(
      "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "\n"
      "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"a\":1},\"name\":\"echo\"}}");
  std::ostringstream out;
  EXPECT_EQ(s.serve(in, out), 0);
  EXPECT_EQ(out.str(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"{\\\"a\\\":1}\",\"type\":\"text\"}],"
            "\"isError\":false}}\n");
}

TEST(SessionTest, InstructionsAreAnnouncedWhenGiven) {
  Session s(ServerInfo{"d", "1", "地址写法见技能说明"});
  const auto answer = s.handle_line(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{}})");
  ASSERT_TRUE(answer.has_value());
  auto v = json::parse_value(*answer);
  ASSERT_TRUE(v.has_value());
  const json::Value* text = v->find("result")->find("instructions");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->as_string(), "地址写法见技能说明");
}

TEST(SessionTest, CallsServedAtOnceAreAnnouncedOnlyWhenMoreThanOne) {
  const auto capabilities = [](std::size_t calls) {
    Session s(ServerInfo{"d", "1", "", calls});
    const auto answer = s.handle_line(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{}})");
    return json::to_compact(*json::parse_value(*answer)->find("result")->find("capabilities"));
  };
  EXPECT_EQ(capabilities(1), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(capabilities(16), R"({"experimental":{"concurrentCalls":16},"tools":{"listChanged":false}})");
}

}  // namespace
}  // namespace vexa::driver_kit
