#pragma once

// The served application with helpers that call one MCP tool through
// POST /mcp and read its tool result: the text, the answer parsed, the error
// message of an error result, and the keys of an answer in written order.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::testing {

class McpServedTest : public ServedAppTest {
 protected:
  using ServedAppTest::ServedAppTest;

  static constexpr const char* kLocalHost = "127.0.0.1:8620";

  // The tool result of one tools/call through POST /mcp, `host` as the
  // request's Host (another machine's address makes a remote call).
  core::json::Value mcp(std::string_view name, std::string_view arguments, std::string host = kLocalHost) {
    const std::string body = fmt::format(
        R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})", name, arguments);
    HttpTestClient client(server_->port(), request_timeout_);
    const auto res = client.request("POST", "/mcp", {{"content-type", "application/json"}, {"host", host}}, body);
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    if (!res) return core::json::Value();
    core::json::Value v = parsed(*res);
    const core::json::Value* result = v.find("result");
    return result != nullptr ? *result : core::json::Value();
  }

  static std::string text_of(const core::json::Value& result) {
    return result.find("content")->as_array().front().find("text")->as_string();
  }
  static core::json::Value body_of(const core::json::Value& result) {
    return core::json::parse_value(text_of(result)).value();
  }

  // The answer of a result that must not be an error.
  core::json::Value answer(std::string_view name, std::string_view arguments = "{}") {
    const core::json::Value result = mcp(name, arguments);
    EXPECT_FALSE(result.find("isError")->as_bool()) << name << " " << text_of(result);
    return body_of(result);
  }
  // The body of a result that must be an error.
  core::json::Value refused(std::string_view name, std::string_view arguments, std::string host = kLocalHost) {
    const core::json::Value result = mcp(name, arguments, std::move(host));
    EXPECT_TRUE(result.find("isError")->as_bool()) << name << " " << arguments;
    return body_of(result);
  }
  std::string error(std::string_view name, std::string_view arguments, std::string host = kLocalHost) {
    return refused(name, arguments, std::move(host)).find("error")->as_string();
  }

  static std::vector<std::string> keys_of(const core::json::Value& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.as_object()) out.push_back(k);
    return out;
  }
};

}  // namespace vexa::server::testing
