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

}  // namespace
}  // namespace vexa::server
