// POST and GET /mcp and GET /api/mcp/info through real HTTP on the served
// application, with a fake plug-in side that lends tools.

#include "vexa-server/src/api/mcp_api.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <string>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/src/mcp/executor.hpp"
#include "vexa-server/tests/fake_plugin_tools.hpp"
#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::mcp {
namespace {

namespace j = core::json;
using server::testing::ClientResponse;
using server::testing::FakePluginTools;
using server::testing::HttpTestClient;

// The served application with a fake plug-in side whose entries have fixed places in the tool
// list: after the 19 built-ins, the eight management tools are at 19 to 26, the two odd entries at
// 27 and 28, and the lent tool at 29. Tests index the list by these numbers, so a change to the
// descriptors moves them.
class McpEndpointTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    ServedAppTest::SetUp();
    // The fake is filled and handed over before start_app(), so the application has these tools
    // from its first request.
    plugins_->descriptors = server::testing::eight_management_descriptors();
    // A management tool without category and one that is no object at all.
    plugins_->descriptors.push_back(
        j::parse_value(R"({"name":"vexa_plugin_extra","annotations":{"readOnlyHint":"true"}})").value());
    // A descriptor that is a bare number must come through the tool list unchanged and must not
    // break the summary of /api/mcp/info.
    plugins_->descriptors.push_back(j::Value(7));
    plugins_->entries = {
        mcp::PluginToolEntry{"pump",
                             "泵插件",
                             true,
                             std::nullopt,
                             {j::parse_value(R"({"name":"read","annotations":{"readOnlyHint":true}})").value()}}};
    plugin_tools_ = plugins_;
    start_app();
  }

  // Each call uses a new client. The JSON content type is always appended, so a test that needs
  // another one has to call the client itself. If no response arrives, the failure is recorded and
  // an empty response returned, and the test goes on.
  ClientResponse post(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpTestClient client(server_->port(), request_timeout_);
    headers.emplace_back("content-type", "application/json");
    auto res = client.request("POST", "/mcp", headers, body);
    EXPECT_TRUE(res.has_value()) << body;
    return res ? std::move(*res) : ClientResponse{};
  }

  // For requests that are answered with an envelope, JSON-RPC errors included, since those also
  // come with status 200. A notification's 202 would fail here.
  j::Value rpc(const std::string& body) {
    const ClientResponse res = post(body);
    EXPECT_EQ(res.status, 200) << body;
    EXPECT_EQ(res.headers.get("content-type"), "application/json") << body;
    return parsed(res);
  }

  ClientResponse get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpTestClient client(server_->port(), request_timeout_);
    auto res = client.request("GET", target, headers);
    EXPECT_TRUE(res.has_value()) << target;
    return res ? std::move(*res) : ClientResponse{};
  }

  // Takes the text of the first content item of a tool result. The lookups are not checked, so the
  // envelope must hold a result: one with a JSON-RPC error has none, and the null pointer would be
  // followed.
  static std::string text_of(const j::Value& envelope) {
    return envelope.find("result")->find("content")->as_array().front().find("text")->as_string();
  }

  // Shared with the application, so that a test can read afterwards which calls reached the
  // plug-in side and with what arguments.
  std::shared_ptr<FakePluginTools> plugins_ = std::make_shared<FakePluginTools>();
};

TEST_F(McpEndpointTest, AnswersEveryRequestWithOneEnvelope) {
  // A null answer marks a request that is valid JSON but no valid envelope; it is checked by its
  // parts below instead of by its whole text.
  struct Case {
    const char* body;
    const char* answer;  // compact
  };
  // The id comes back as it was sent, whatever its JSON kind, and the members of an answer are in
  // alphabetical order. An array is read by position as version, id, method and params, so three
  // elements pass and five do not. A batch, an array holding a request object, is refused. The
  // version may be missing, but if present it must be a string.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":{"k":[1]},"method":"ping"})", R"({"id":{"k":[1]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-3,"method":"ping"})", R"({"id":-3,"jsonrpc":"2.0","result":{}})"},
      {R"(["2.0",7,"ping"])", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":2,"id":1,"method":"ping"})", nullptr},
      {R"({"jsonrpc":"2.0","id":1})",
       R"({"error":{"code":-32600,"message":"无效的 JSON-RPC 请求：missing field `method`"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", nullptr},
      {R"(["2.0",7,"ping",{},1])", nullptr},
      {"42", nullptr},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"不支持的 MCP 方法：resources/list"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"不支持的 MCP 方法：Ping"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"  \t "}})",
       R"({"error":{"code":-32602,"message":"tools/call 缺少工具名 params.name"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":3}})",
       R"({"error":{"code":-32602,"message":"tools/call 缺少工具名 params.name"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":["vexa_channels"]})",
       R"({"error":{"code":-32602,"message":"tools/call 缺少工具名 params.name"},"id":5,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = post(c.body);
    EXPECT_EQ(res.status, 200) << c.body;
    if (c.answer != nullptr) {
      EXPECT_EQ(res.body, c.answer) << c.body;
      continue;
    }
    const j::Value v = parsed(res);  // an invalid request: -32600 with id null
    EXPECT_EQ(j::to_compact(*v.find("id")), "null") << c.body;
    EXPECT_EQ(v.find("error")->find("code")->as_signed(), -32600) << c.body;
    // Only the fixed opening of the message is compared; the reason that follows differs from row
    // to row.
    EXPECT_TRUE(v.find("error")->find("message")->as_string().starts_with("无效的 JSON-RPC 请求：")) << c.body;
  }
}

TEST_F(McpEndpointTest, ATextThatTheToolWritesItselfIsAnsweredAsItsResultValuePrints) {
  // The description holds quotes, a backslash, a line break and a tab. The tool's text is itself
  // JSON inside a JSON string, so these are escaped twice on the way out, and a mistake in either
  // layer changes the body.
  project::testing::write_file(project() / "tags.json",
                               R"([{"name":"FT1","desc":"进料 \"一号\" \\ 泵\n\t","kind":"io"},)"
                               R"({"name":"LT1","kind":"internal"}])");
  const struct {
    const char* id;
    const char* arguments;
  } cases[] = {
      {"1", "{}"},
      {R"("c\"1")", R"({"keyword":"FT"})"},
      {R"({"k":[null]})", R"({"limit":1})"},
      {"7", R"({"kind":"system"})"},
  };
  for (const auto& c : cases) {
    const std::string body = fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"vexa_tags_list","arguments":{}}}}})",
        c.id, c.arguments);
    const ClientResponse res = post(body);
    EXPECT_EQ(res.status, 200) << body;
    j::Object envelope;
    envelope.insert_or_assign("id", j::parse_value(c.id).value());
    envelope.insert_or_assign("jsonrpc", "2.0");
    // The expected result comes from calling the tool directly and printing its value, with the
    // local flag true as for a request from this machine. The endpoint's body must match it to the
    // byte, apart from the times.
    envelope.insert_or_assign("result", runtime_.block_on(call_tool(app_.state, "vexa_tags_list",
                                                                    j::parse_value(c.arguments).value(), true)));
    const std::string expected = j::to_compact(j::Value(std::move(envelope)));
    // The live time of a value may move between the two calls.
    const auto without_times = [](std::string text) {
      // The pattern works on the printed envelope, where each quote of the inner JSON has a
      // backslash before it. The value therefore ends at the next backslash.
      static const std::regex time(R"(updated_at\\": \\"[^\\]*\\")");
      return std::regex_replace(text, time, "updated_at");
    };
    EXPECT_EQ(without_times(res.body), without_times(expected)) << body;
    // Both sides would also agree on the same error text; this member shows that the tool really
    // listed the tags.
    EXPECT_NE(res.body.find("total_in_project"), std::string::npos) << res.body;
  }
}

// A missing id and a null id both mean that no answer is wanted, so even an unknown method such as
// resources/list gives no error. A method below "notifications/" gets none even when it carries an
// id, as the row with id 9 shows.
TEST_F(McpEndpointTest, NotificationsAndIdlessRequestsGet202) {
  for (const char* body : {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
                           R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","id":9,"method":"notifications/cancelled"})",
                           R"({"jsonrpc":"2.0","method":"resources/list"})", R"(["2.0",null,"tools/list"])"}) {
    const ClientResponse res = post(body);
    EXPECT_EQ(res.status, 202) << body;
    EXPECT_EQ(res.body, "") << body;
    EXPECT_FALSE(res.headers.contains("content-type")) << body;
  }
}

TEST_F(McpEndpointTest, BodiesThatCannotBeReadAreRefusedInPlainText) {
  // Used directly because post() would add a JSON content type of its own.
  HttpTestClient client(server_->port(), request_timeout_);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const auto plain = client.request("POST", "/mcp", {{"content-type", "text/plain"}}, ping);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 415);
  EXPECT_EQ(plain->body, "Expected request with `Content-Type: application/json`");
  const auto charset = client.request("POST", "/mcp", {{"content-type", "application/json; charset=utf-8"}}, ping);
  ASSERT_TRUE(charset);
  EXPECT_EQ(charset->status, 200);

  // The text after a complete object makes the body unreadable as JSON, which is an HTTP 400 in
  // plain text. Readable JSON of the wrong shape is instead answered with status 200 and code
  // -32600.
  const ClientResponse broken = post(R"({"id":1,"method":"ping"} x)");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.body.starts_with("Failed to parse the request body as JSON: ")) << broken.body;
  EXPECT_EQ(broken.headers.get("content-type"), "text/plain; charset=utf-8");

  // One byte over the limit of 2 × 1024 × 1024 = 2097152 bytes.
  const ClientResponse big = post(std::string(2'097'153, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
  // Exactly the limit is read (and is whitespace, so no JSON).
  EXPECT_EQ(post(std::string(2'097'152, ' ')).status, 400);
}

TEST_F(McpEndpointTest, InitializeEchoesAStringProtocolVersion) {
  struct Case {
    const char* params;
    const char* version;
  };
  // Any string is echoed, even an empty one. A number or missing params gives the server's own
  // version.
  const Case cases[] = {{R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
                        {R"(,"params":{"protocolVersion":""})", ""},
                        {R"(,"params":{"protocolVersion":20241105})", "2025-03-26"},
                        {"", "2025-03-26"}};
  for (const Case& c : cases) {
    // The head is left without its closing brace, so each params text starts with a comma and the
    // brace is added last.
    const j::Value v = rpc(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize")") + c.params + "}");
    const j::Value* result = v.find("result");
    ASSERT_NE(result, nullptr) << c.params;
    EXPECT_EQ(result->find("protocolVersion")->as_string(), c.version);
    EXPECT_EQ(j::to_compact(*result->find("capabilities")), R"({"tools":{"listChanged":false}})");
    EXPECT_EQ(j::to_compact(*result->find("serverInfo")), R"({"name":"orvanta","version":"0.2.0"})");
    EXPECT_TRUE(result->find("instructions")->as_string().starts_with("你是 Orvanta 工业组态与监控服务端。"));
    EXPECT_TRUE(result->find("instructions")->as_string().ends_with("插件同样不能往设备写值。"));
  }
}

TEST_F(McpEndpointTest, ToolsCallGoesToTheExecutorWithTrimmedNameAndLocalFlag) {
  // An open prefix: each use appends the params object and then the brace that closes the request.
  const std::string call = R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":)";
  // The name has a space before it and an ideographic space (U+3000) after it, so trimming must
  // cover more than ASCII blanks for the tool to be found.
  const j::Value channels = j::parse_value(text_of(rpc(call + R"({"name":" vexa_channels\u3000"}})"))).value();
  EXPECT_EQ(channels.find("read_only_device")->as_bool(), true);
  // A missing argument is reported by the tool in its result text, not as a JSON-RPC error.
  EXPECT_EQ(text_of(rpc(call + R"({"name":"vexa_apply_plan"}})")), "{\n  \"error\": \"缺少必填参数 plan_id\"\n}");
  const j::Value unknown = rpc(call + R"({"name":"nope"}})");
  EXPECT_EQ(text_of(unknown), "{\n  \"error\": \"未知的 MCP 工具：nope\"\n}");
  // An unknown tool is a result too, marked with isError. Only a missing or blank tool name gets
  // the error code -32602.
  EXPECT_TRUE(unknown.find("result")->find("isError")->as_bool());
  EXPECT_EQ(unknown.find("id")->as_string(), "c");

  EXPECT_EQ(text_of(rpc(call + R"({"name":"plugin__pump__read","arguments":{"a":1}}})")), "ran plugin__pump__read");
  // Missing arguments reach the plug-in side as an empty object, while an explicit null stays
  // null; the recorded calls 1 and 2 below show the difference.
  rpc(call + R"({"name":"vexa_plugin_list"}})");
  rpc(call + R"({"name":"vexa_plugin_list","arguments":null}})");
  {
    // A Host that only begins with "127." is not this machine: the Host
    // allowlist refuses it before the endpoint; another machine's address
    // reaches the tool as a remote call.
    HttpTestClient client(server_->port(), request_timeout_);
    const auto refused =
        client.request("POST", "/mcp", {{"content-type", "application/json"}, {"host", "127.evil.example:8620"}},
                       call + R"({"name":"plugin__pump__read"}})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 421);
    // The response is not looked at; what counts is that the call is recorded as not local.
    client.request("POST", "/mcp", {{"content-type", "application/json"}, {"host", "192.0.2.1:8620"}},
                   call + R"({"name":"plugin__pump__read"}})");
  }
  const auto calls = plugins_->calls();
  // The lent tool, the two list calls and the remote call. The built-in tools, the unknown name
  // and the request refused with 421 leave no record.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(j::to_compact(calls[0].arguments), R"({"a":1})");
  EXPECT_TRUE(calls[0].local);
  EXPECT_EQ(j::to_compact(calls[1].arguments), "{}");
  EXPECT_EQ(j::to_compact(calls[2].arguments), "null");
  EXPECT_FALSE(calls[3].local);
}

TEST_F(McpEndpointTest, ToolListHasNoCategoryAndMatchesTheDescriptions) {
  const j::Value list = rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const j::Array& tools = list.find("result")->find("tools")->as_array();
  // The result has the tools and nothing else, so no cursor for a further page.
  ASSERT_EQ(list.find("result")->as_object().size(), 1u);
  // 19 built-ins, 10 management entries of the fake, one lent tool.
  ASSERT_EQ(tools.size(), 30u);
  EXPECT_EQ(tools[0].find("name")->as_string(), "vexa_reference");
  EXPECT_EQ(tools[18].find("name")->as_string(), "vexa_apply_plan");
  EXPECT_EQ(tools[19].find("name")->as_string(), "vexa_plugin_spec");
  EXPECT_EQ(tools[28], j::Value(7));
  EXPECT_EQ(tools[29].find("name")->as_string(), "plugin__pump__read");
  // The category serves the info page only and must not reach MCP clients. The loop also meets the
  // bare 7, where the lookup has to give null as well.
  for (const j::Value& t : tools) EXPECT_EQ(t.find("x_category"), nullptr);

  const ClientResponse described = get("/mcp");
  EXPECT_EQ(described.status, 200);
  // The address is compared as the literal port 8620, not as server_->port(), and tool_count must
  // agree with the 30 entries counted above.
  EXPECT_EQ(described.body, R"({"endpoint":"http://127.0.0.1:8620/mcp","method":"POST","name":"orvanta",)"
                            R"x("protocol":"MCP Streamable HTTP (JSON-RPC 2.0)","protocolVersion":"2025-03-26",)x"
                            R"("read_only_device":true,"tool_count":30,"version":"0.2.0"})");
}

// Asked again, the list answers carry each its own request's id around the
// same tools, whether an id repeats the one before or not.
TEST_F(McpEndpointTest, ToolListAnswersCarryTheirOwnId) {
  // The first answer's result, printed compactly, is the reference for the answers that follow.
  const std::string list = j::to_compact(*rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").find("result"));
  // The order matters: an id repeats at once, changes, and returns after others, so an answer that
  // kept the id of an earlier request would show.
  for (const char* id : {"1", "1", "\"a\"", "2", "\"a\"", "1", "7"}) {
    const ClientResponse res = post(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", id));
    EXPECT_EQ(res.body, fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", id, list)) << id;
  }
}

// However a list request is written (blanks, repeated members, escapes,
// ids of every JSON kind), its answer is the one that the whole text reads as.
TEST_F(McpEndpointTest, ToolListAnswersFollowTheWholeRequestText) {
  const std::string list = j::to_compact(*rpc(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").find("result"));
  struct Case {
    const char* body;
    const char* id;  // compact; nullptr: accepted without an answer
  };
  // Of repeated members the last one counts: ids 1 and "b" give "b", and 1 followed by null gives
  // no answer at all. Numbers are printed from their parsed value, so 2e1 becomes 20.0 and -0
  // becomes -0.0. The id 12345678901234567890 is above the signed 64-bit range but within the
  // unsigned one and must keep all its digits. An object used as id comes back with its keys
  // sorted.
  const Case cases[] = {
      {" {\"method\" : \"tools/list\" ,\r\n\t\"id\" : 9 } \n", "9"},
      {R"({"id":-12,"method":"tools/list","params":{}})", "-12"},
      {R"({"id":"","method":"tools/list","jsonrpc":"1.0"})", R"("")"},
      {R"({"id":1,"id":"b","method":"tools/list"})", R"("b")"},
      {R"({"id":"x","method":"ping","method":"tools/list"})", R"("x")"},
      {R"({"id":3,"method":"tools\/list"})", "3"},
      {R"({"id":"a\"\u0041\u00e9","method":"tools/list"})", "\"a\\\"A\xc3\xa9\""},
      {R"({"id":-0,"method":"tools/list"})", "-0.0"},
      {R"({"id":1.0,"method":"tools/list"})", "1.0"},
      {R"({"id":2e1,"method":"tools/list"})", "20.0"},
      {R"({"id":12345678901234567890,"method":"tools/list"})", "12345678901234567890"},
      {R"({"id":true,"method":"tools/list"})", "true"},
      {R"({"id":[1,{"b":1,"a":2}],"method":"tools/list"})", R"([1,{"a":2,"b":1}])"},
      {R"({"id":4,"method":"tools/list","params":{"cursor":"c"}})", "4"},
      {R"({"id":5,"method":"tools/list","params":null})", "5"},
      {R"(["2.0",6,"tools/list"])", "6"},
      {R"({"id":null,"method":"tools/list"})", nullptr},
      {R"({"method":"tools/list","params":{}})", nullptr},
      {R"({"id":1,"id":null,"method":"tools/list"})", nullptr},
      {R"({"id":7,"method":"notifications/tools/list"})", nullptr},
  };
  for (const Case& c : cases) {
    const ClientResponse res = post(c.body);
    if (c.id == nullptr) {
      EXPECT_EQ(res.status, 202) << c.body;
      EXPECT_EQ(res.body, "") << c.body;
      continue;
    }
    EXPECT_EQ(res.status, 200) << c.body;
    const std::string answer = fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", c.id, list);
    // Compared as a bool so that a failure prints the first 48 bytes of the answer and not the
    // whole tool list twice.
    EXPECT_TRUE(res.body == answer) << c.body << " answered " << res.body.substr(0, 48);
  }
  // A complete list request with more text behind it is still unreadable, so the answer must not
  // be given before the end of the body was checked.
  const ClientResponse trailing = post(R"({"id":1,"method":"tools/list"} 1)");
  EXPECT_EQ(trailing.status, 400);
  EXPECT_TRUE(trailing.body.starts_with("Failed to parse the request body as JSON: ")) << trailing.body;
  // The version may be any string, as "1.0" above, but a number makes the envelope invalid, and
  // then the id 1 is not echoed either.
  const j::Value invalid = rpc(R"({"id":1,"method":"tools/list","jsonrpc":2})");
  EXPECT_EQ(j::to_compact(*invalid.find("id")), "null");
  EXPECT_EQ(invalid.find("error")->find("code")->as_signed(), -32600);
}

TEST_F(McpEndpointTest, GetRefusesAnEventStreamOnly) {
  struct Case {
    const char* accept;
    int status;
  };
  // The refusal needs an Accept header that names the event stream and nothing else. Case and
  // parameters such as q=1 do not matter, and one further type is enough for the description to be
  // sent.
  const Case cases[] = {{"text/event-stream", 405},
                        {"Text/Event-Stream; q=1", 405},
                        {"text/event-stream, application/json", 200},
                        {"application/json", 200},
                        {"*/*", 200}};
  for (const Case& c : cases) {
    const ClientResponse res = get("/mcp", {{"accept", c.accept}});
    EXPECT_EQ(res.status, c.status) << c.accept;
    if (c.status == 405) {
      EXPECT_EQ(res.headers.get("allow"), "POST");
      EXPECT_EQ(res.body, "");
    }
  }
}

TEST_F(McpEndpointTest, AnotherOriginCannotReachTheEndpoint) {
  // Despite its name this is a tool call. It would leave a record on the plug-in side, so the
  // empty list below proves that the request was refused before anything ran.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"plugin__pump__read"}})";
  EXPECT_EQ(post(ping, {{"origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(get("/mcp", {{"origin", "http://evil.example"}}).status, 403);
  EXPECT_TRUE(plugins_->calls().empty());
  // The server's own address with its actual port is an accepted origin.
  EXPECT_EQ(post(ping, {{"origin", "http://127.0.0.1:" + std::to_string(server_->port())}}).status, 200);
}

TEST_F(McpEndpointTest, InfoSummarisesEveryToolOfTheList) {
  const ClientResponse res = get("/api/mcp/info");
  ASSERT_EQ(res.status, 200);
  const j::Value info = parsed(res);
  EXPECT_EQ(info.find("server_name")->as_string(), "orvanta");
  EXPECT_EQ(info.find("transport")->as_string(), "streamable-http");
  EXPECT_EQ(info.find("default_listen")->as_string(), "127.0.0.1:8620");
  const j::Array& tools = info.find("tools")->as_array();
  ASSERT_EQ(tools.size(), 30u);
  EXPECT_EQ(info.find("tool_count")->as_unsigned(), 30u);
  // Counted again from the entries, so the total that the server states must agree with the flags
  // it sends.
  std::uint64_t read_only = 0;
  std::vector<std::string> planned;
  for (const j::Value& t : tools) {
    if (t.find("read_only")->as_bool()) ++read_only;
    if (t.find("requires_plan")->as_bool()) planned.push_back(t.find("name")->as_string());
  }
  EXPECT_EQ(info.find("read_only_tool_count")->as_unsigned(), read_only);
  // 15 built-ins, seven read-only management tools, the lent tool.
  EXPECT_EQ(read_only, 23u);
  // Compared in list order: the two built-ins come first, then the two management tools of the
  // plug-in side.
  EXPECT_EQ(planned, (std::vector<std::string>{"vexa_plan_change", "vexa_apply_plan", "vexa_plugin_install",
                                               "vexa_plugin_toggle"}));
  // Without a title the name is shown, and without a category the general one. The readOnlyHint of
  // this tool is the string "true", not a boolean, so it does not count as read-only.
  EXPECT_EQ(j::to_compact(tools[27]),
            R"({"category":"其他","description":"","name":"vexa_plugin_extra","read_only":false,)"
            R"("requires_plan":false,"title":"vexa_plugin_extra"})");
  // The bare 7 has nothing to read, so its text members are empty and its flags false, but it
  // still keeps its place and is counted.
  EXPECT_EQ(j::to_compact(tools[28]),
            R"({"category":"其他","description":"","name":"","read_only":false,"requires_plan":false,"title":""})");
  // A lent tool is filed under its plug-in's display name, and its title is the short name "read",
  // not the full plugin__pump__read.
  EXPECT_EQ(tools[29].find("category")->as_string(), "插件：泵插件");
  EXPECT_EQ(tools[29].find("title")->as_string(), "read");
  EXPECT_EQ(tools[0].find("category")->as_string(), "规范与资产");
}

}  // namespace
}  // namespace vexa::server::mcp
