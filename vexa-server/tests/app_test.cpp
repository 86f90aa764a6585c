/*
 * Checks how the server is put together at start-up: faults in assembling the routes come back as
 * an error value, and the built app state carries the stored plans, the agent's session store and
 * the service name. Most tests share a fixture that supplies a data folder, a runtime and
 * start_app, which fills app_. What must already be on disk is written first, because the app
 * picks it up while it is being built. The tests for a failed start and for the service name call
 * build_app directly to look at its result.
 */
#include "vexa-server/src/process/app.hpp"

#include <gtest/gtest.h>

#include "vexa-agent/src/service.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/update/update_state.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::process {
namespace {

asio::awaitable<net::Response> nothing(net::Request) { co_return net::Response::empty(204); }

TEST(AssembleTest, RouteFaultsBecomeTheStartUpError) {
  const auto conflict = assemble([] {
    auto router = std::make_shared<net::Router>();
    // The two patterns differ only in the parameter's name, so they count as the same path and
    // conflict even though one is GET and the other PUT.
    router->get("/a/{x}", nothing).put("/a/{y}", nothing);
    return App{net::AppState{}, router};
  });
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().message(), "组装应用失败：route /a/{y} conflicts with /a/{x}");

  const auto fine = assemble([] { return App{net::AppState{}, std::make_shared<net::Router>()}; });
  ASSERT_TRUE(fine.has_value());
  EXPECT_NE(fine->router, nullptr);
}

using AppPlansTest = testing::ServedAppTest;

TEST_F(AppPlansTest, StoredPlansAreHeldAgainOnceTheAppIsBuilt) {
  std::string id;
  {
    plans::PlanStore before(dir_ / "pending-plans");
    id = plans::create_plan(before, "rename_tag", plans::RenameTagAction{"T1", "T2"});
  }
  start_app();
  ASSERT_NE(app_.state.plans, nullptr);
  auto taken = app_.state.plans->take(id);
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<plans::RenameTagAction>(taken->action).to, "T2");
  // Taking a plan also removes its file, so a later start would not find it again.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pending-plans" / (id + ".json")));
}

TEST_F(AppPlansTest, SessionStoreIsOpenedInTheDataFolder) {
  start_app();
  ASSERT_NE(app_.state.agent, nullptr);
  auto made = runtime_.block_on(
      app_.state.agent->sessions([](agent::store::SessionStore& s) { return s.create_session("你好"); }));
  ASSERT_TRUE(made) << made.error().full();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "agent-sessions.sqlite"));
  EXPECT_FALSE(app_.state.agent->runs().is_running(made->id));
}

TEST_F(AppPlansTest, SessionStoreThatCannotOpenStopsStartUp) {
  // A directory sitting at the database's path makes the open fail, whatever rights the test runs
  // with.
  std::filesystem::create_directories(dir_ / "agent-sessions.sqlite");
  auto built = build_app(dir_, net::SocketAddr::v4("127.0.0.1", 8620), "console",
                         AppContext{runtime_.executor(), runtime_.blocking()});
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().message().starts_with("初始化内置智能体会话库失败：")) << built.error().message();
}

// The self-update restarts the service that the run was started as: the
// name comes from the run's context, not from anything the process keeps.
TEST_F(AppPlansTest, TheUpdateStateNamesTheServiceOfItsRun) {
  const std::optional<std::string> names[] = {std::nullopt, "Line1"};
  for (const auto& name : names) {
    SCOPED_TRACE(name.value_or("console"));
    AppContext context{runtime_.executor(), runtime_.blocking()};
    context.service_name = name;
    auto built = build_app(dir_, net::SocketAddr::v4("127.0.0.1", 8620), name ? "windows_service" : "console", context);
    ASSERT_TRUE(built) << built.error().full();
    ASSERT_NE(built->state.update, nullptr);
    // Compares optionals, so the console run has to give nullopt and not an empty name.
    EXPECT_EQ(built->state.update->service_name(), name);
  }
}

}  // namespace
}  // namespace vexa::server::process
