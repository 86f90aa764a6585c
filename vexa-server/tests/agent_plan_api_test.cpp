#include "vexa-server/src/api/agent_plan_api.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/src/service.hpp"
#include "vexa-agent/src/session_store.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-project/src/project_config.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-project/src/project_save.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
namespace store = agent::store;

constexpr std::string_view kGone = "该变更方案已过期或因服务重启失效，请点击重新生成后再确认执行。";
constexpr std::string_view kRecheckFailed = "二次校验失败：点位 T1 已被改动";
constexpr std::string_view kSaveFailed = "保存点表失败：No space left on device (os error 28)";

std::string error_body(std::string_view message) { return R"({"error":")" + std::string(message) + "\"}"; }

// A stand-in for applying plans with the real plan store: the plan is taken
// out first; a plan made with the label "recheck-fails" fails its re-check,
// one with "save-fails" fails to save.
asio::awaitable<core::Result<AppliedPlan>> fake_apply(net::AppState state, std::string plan_id) {
  std::optional<plans::PendingPlan> plan = state.plans->take(plan_id);
  if (!plan) co_return core::fail(core::Error(std::string(kGone), core::ErrorKind::kGone));
  if (plan->action_label == "recheck-fails") {
    co_return core::fail(core::Error(std::string(kRecheckFailed), core::ErrorKind::kConflict));
  }
  if (plan->action_label == "save-fails")
    co_return core::fail(core::Error(std::string(kSaveFailed), core::ErrorKind::kInternal));
  AppliedPlan applied;
  applied.summary = "已删除点位 T1";
  applied.answer = R"({"ok":true,"plan_id":")" + plan->id +
                   R"(","action":"delete_tag","summary":"已删除点位 T1","details":{"name":"T1"}})";
  co_return applied;
}

class AgentPlanApiTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    app_ = process::build_app(dir_ / "data", net::SocketAddr::v4("127.0.0.1", 8620), "console",
                              process::AppContext{runtime_.executor(), runtime_.blocking()})
               .value();
  }

  static net::Request request(const std::string& id, std::string_view verb, bool local) {
    net::Request req = net::Request::make("POST", "/api/agent/plans/" + id + "/" + std::string(verb));
    req.params = {{"plan_id", id}};
    req.headers.add(std::string(net::kPeerIpHeader), local ? "127.0.0.1" : "192.168.1.20");
    return req;
  }
  net::Response apply(const std::string& id, bool local = true) {
    return runtime_.block_on(apply_plan_card_with(app_.state, request(id, "apply", local), fake_apply));
  }
  net::Response cancel(const std::string& id, bool local = true) {
    return runtime_.block_on(cancel_plan_card(app_.state, request(id, "cancel", local)));
  }

  // A pending plan and, in a session of its own, the message with its card.
  std::string plan_with_card(std::string label = "delete_tag") {
    const std::string id = plans::create_plan(*app_.state.plans, std::move(label), plans::DeleteTagAction{"T1"});
    store::PlanCardRecord card;
    card.plan_id = id;
    card.action = "delete_tag";
    card.summary = "删除点位 T1";
    card.status = std::string(store::kCardPending);
    const std::string session = runtime_.block_on(app_.state.agent->sessions([&](store::SessionStore& s) {
      auto made = s.create_session("问题");
      EXPECT_TRUE(made);
      EXPECT_TRUE(s.append_message(made->id, "assistant", "建议删除", {}, {card}, {}));
      return made->id;
    }));
    session_of_[id] = session;
    return id;
  }
  // Status and result text of the card of `plan_id`.
  std::pair<std::string, std::string> card(const std::string& plan_id) {
    auto detail = runtime_.block_on(
        app_.state.agent->sessions([&](store::SessionStore& s) { return s.get_session(session_of_.at(plan_id)); }));
    EXPECT_TRUE(detail && *detail);
    const auto& c = (*detail)->messages.at(0).plan_cards.at(0);
    return {c.status, c.result_text};
  }

  core::AsyncRuntime runtime_{2, 2};
  process::App app_;
  std::map<std::string, std::string> session_of_;
};

TEST_F(AgentPlanApiTest, ARemoteApplyChangesNothing) {
  const std::string id = plan_with_card();
  const net::Response refused = apply(id, false);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, error_body(kPlanApply));
  EXPECT_TRUE(app_.state.plans->holds(id));
  EXPECT_EQ(card(id).first, store::kCardPending);
  EXPECT_EQ(apply(id).status, 200);
}

TEST_F(AgentPlanApiTest, AnAppliedCardStaysAppliedWhenAppliedAgain) {
  const std::string id = plan_with_card();
  const net::Response res = apply(id);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"plan_id":")" + id +
                          R"(","action":"delete_tag","summary":"已删除点位 T1","details":{"name":"T1"}})");
  EXPECT_EQ(card(id), (std::pair<std::string, std::string>{"applied", "已删除点位 T1"}));

  const net::Response again = apply(id);
  EXPECT_EQ(again.status, 410);
  EXPECT_EQ(again.body, error_body(kGone));
  EXPECT_EQ(card(id), (std::pair<std::string, std::string>{"applied", "已删除点位 T1"}));
  // A later cancel has nothing to cancel and keeps it too: the change was made.
  EXPECT_EQ(cancel(id).status, 410);
  EXPECT_EQ(card(id).first, store::kCardApplied);
}

// A failed re-check is a refused request, a plan that could not be saved the
// server's failure; either way the card stays pending and the plan is gone.
TEST_F(AgentPlanApiTest, AFailedApplicationLeavesTheCardPendingAndThePlanGone) {
  struct Case {
    std::string label;
    int status;
    std::string_view message;
  };
  const Case cases[] = {{"recheck-fails", 400, kRecheckFailed}, {"save-fails", 500, kSaveFailed}};
  for (const Case& c : cases) {
    const std::string id = plan_with_card(c.label);
    const net::Response res = apply(id);
    EXPECT_EQ(res.status, c.status) << c.label;
    EXPECT_EQ(res.body, error_body(c.message)) << c.label;
    EXPECT_EQ(card(id), (std::pair<std::string, std::string>{"pending", ""})) << c.label;
    EXPECT_FALSE(app_.state.plans->holds(id)) << c.label;

    const net::Response next = apply(id);
    EXPECT_EQ(next.status, 410) << c.label;
    EXPECT_EQ(card(id), (std::pair<std::string, std::string>{"expired", std::string(kGone)})) << c.label;
  }
}

TEST_F(AgentPlanApiTest, APlanWithoutCardApplies) {
  const std::string id = plans::create_plan(*app_.state.plans, "delete_tag", plans::DeleteTagAction{"T1"});
  EXPECT_EQ(apply(id).status, 200);
  EXPECT_FALSE(app_.state.plans->holds(id));
}

TEST_F(AgentPlanApiTest, CancelIsOpenToEveryCallerAndRefusesAPlanThatIsNotHeld) {
  // Nothing was cancelled: answered like an apply of a plan that is gone.
  const net::Response unknown = cancel("plan-000000-9999", false);
  EXPECT_EQ(unknown.status, 410);
  EXPECT_EQ(unknown.body, error_body(kGone));

  const std::string id = plan_with_card();
  const auto file = plans::plan_file_path(*app_.state.plans, id);
  ASSERT_TRUE(file);
  ASSERT_TRUE(fs::exists(*file));
  const net::Response res = cancel(id, false);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"plan_id":")" + id + R"(","status":"cancelled"})");
  EXPECT_EQ(card(id), (std::pair<std::string, std::string>{"cancelled", "已取消执行"}));
  EXPECT_FALSE(app_.state.plans->holds(id));
  EXPECT_FALSE(fs::exists(*file));

  const net::Response late = apply(id);
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(card(id), (std::pair<std::string, std::string>{"expired", std::string(kGone)}));

  // A card whose plan was lost (a restart) is marked so by a cancel too.
  const std::string lost = plan_with_card();
  app_.state.plans->discard(lost);
  EXPECT_EQ(cancel(lost, false).status, 410);
  EXPECT_EQ(card(lost), (std::pair<std::string, std::string>{"expired", std::string(kGone)}));
}

// Applying takes no body, so a page of another site open in the local
// browser could post it: the same-origin guard of the application refuses it.
TEST_F(AgentPlanApiTest, ACrossSiteApplyIsRefused) {
  const std::string id = plan_with_card();
  struct Case {
    std::string origin;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"http://evil.example", true},
      {"http://127.0.0.1:9999", true},
      {"http://127.0.0.1:8620", false},
  };
  for (const Case& c : cases) {
    net::Request req = net::Request::make("POST", "/api/agent/plans/" + id + "/apply");
    req.peer_ip = "127.0.0.1";
    req.headers.add("host", "127.0.0.1:8620");
    req.headers.add("origin", c.origin);
    const net::Response res = runtime_.block_on(app_.router->handle(std::move(req)));
    EXPECT_EQ(res.status == 403 && res.body == error_body(net::kCrossSiteRefusal), c.refused) << c.origin;
    if (c.refused) {
      EXPECT_TRUE(app_.state.plans->holds(id)) << c.origin;
      EXPECT_EQ(card(id).first, store::kCardPending) << c.origin;
    }
  }
}

// The endpoint as the server wires it: the plan store and the real
// application of a held plan.
TEST_F(AgentPlanApiTest, TheServedApplyCarriesOutThePlanOnce) {
  model::TagDef t1;
  t1.name = "T1";
  model::TagDef t2;
  t2.name = "T2";
  ASSERT_TRUE(project::save_tags(*app_.state.project, {t1, t2}));
  // Without groups of its own the project archives every tag.
  ASSERT_TRUE(project::save_history_groups(*app_.state.project, {}));
  const std::string id = plan_with_card();
  const net::Response res = runtime_.block_on(apply_plan_card(app_.state, request(id, "apply", true)));
  ASSERT_EQ(res.status, 200) << res.body;
  const core::json::Value body = core::json::parse_value(res.body).value();
  EXPECT_TRUE(body.find("ok")->as_bool());
  EXPECT_EQ(body.find("plan_id")->as_string(), id);
  EXPECT_EQ(body.find("action")->as_string(), "delete_tag");
  EXPECT_NE(body.find("details"), nullptr);
  EXPECT_EQ(card(id).first, store::kCardApplied);
  const std::vector<model::TagDef> left = project::load_tags(*app_.state.project).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "T2");

  const net::Response again = runtime_.block_on(apply_plan_card(app_.state, request(id, "apply", true)));
  EXPECT_EQ(again.status, 410);
  EXPECT_EQ(card(id).first, store::kCardApplied);
}

}  // namespace
}  // namespace vexa::server::api
