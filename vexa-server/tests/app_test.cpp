#include "vexa-server/src/app.hpp"

#include <gtest/gtest.h>

#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server {
namespace {

asio::awaitable<Response> nothing(Request) { co_return Response::empty(204); }

TEST(AssembleTest, RouteFaultsBecomeTheStartUpError) {
  const auto conflict = assemble([] {
    auto router = std::make_shared<Router>();
    router->get("/a/{x}", nothing).put("/a/{y}", nothing);
    return App{AppState{}, router};
  });
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().message(), "组装应用失败：route /a/{y} conflicts with /a/{x}");

  const auto fine = assemble([] { return App{AppState{}, std::make_shared<Router>()}; });
  ASSERT_TRUE(fine.has_value());
  EXPECT_NE(fine->router, nullptr);
}

// The MCP path belongs to the MCP endpoint, never to the web pages: until the
// endpoint is built both methods say so in JSON.
class McpPathTest : public testing::ServedAppTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    start_app();
  }
};

TEST_F(McpPathTest, GetAndPostAnswerNotImplemented) {
  for (const auto& [method, body] : {std::pair<std::string, std::optional<std::string>>{"GET", std::nullopt},
                                     {"POST", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"}}) {
    SCOPED_TRACE(method);
    const auto res = call(method, "/mcp", body);
    EXPECT_EQ(res.status, 501);
    EXPECT_EQ(res.headers.get("content-type").value_or(""), "application/json");
    EXPECT_EQ(res.body, R"({"error":"该功能尚未实现"})");
  }
}

}  // namespace
}  // namespace vexa::server
