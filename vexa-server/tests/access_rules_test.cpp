// The access check over the whole application: every route of the router
// and every MCP tool, for each role, with a session, a token, neither, a
// revoked token, an idle session and a forged origin.
#include "vexa-server/src/api/access_rules.hpp"

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vexa-access/src/access.hpp"
#include "vexa-access/src/admin.hpp"
#include "vexa-access/src/secrets.hpp"
#include "vexa-server/src/mcp/tool_list.hpp"
#include "vexa-server/tests/fake_folder_launcher.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
using access::Role;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr Role kRoles[] = {Role::kViewer, Role::kOperator, Role::kEngineer, Role::kAdmin};

// Routes whose handlers, once let through, act outside the data directory
// (AI client settings in the home folder, programs, outward calls, the
// installed executable): the refusals are checked for them, the calls that
// pass are not made.
const std::set<std::string> kNotCalled = {
    "POST /api/clients/install",
    "POST /api/clients/uninstall",
    "POST /api/clients/launch",
    "POST /api/update/apply",
    "POST /api/update/check",
    "POST /api/agent/chat",
    "POST /api/agent/model/probe",
    "POST /api/plugin-sources/download",
    "POST /api/push/targets/{id}/hello",
    "POST /api/push/out/precheck",
    "POST /api/push/out/apply",
    "POST /api/push/out/undo",
    "POST /api/datasource/probe",
    "POST /api/datasource/heartbeat",
    "POST /api/channels/{id}/probe",
    "POST /api/access/logout",
    "PUT /api/access/settings",
    "POST /api/access/users/{name}/password",
    "DELETE /api/access/users/{name}",
    "PUT /api/access/users/{name}",
    "DELETE /api/access/tokens/{id}",
};

// A target for a route template: every parameter filled with "x".
std::string target_of(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '{') {
      const std::size_t close = path.find('}', i);
      out += "x";
      i = close + 1;
    } else {
      out += path[i++];
    }
  }
  return out;
}

class AccessRulesTest : public testing::ServedAppTest {
 protected:
  // Access on, one user and one token of each role, a revoked token and an
  // idle session, all made before the server starts.
  void start_with_access() {
    auto store = access::open_access_store(access::access_store_path(dir_));
    ASSERT_TRUE(store);
    const std::int64_t now = access::system_clock_ms();
    for (const Role role : kRoles) {
      const std::string name(access::role_name(role));
      ASSERT_TRUE(access::add_user(**store, {name, "显示" + name, role, "password-" + name}, now));
      auto token = access::add_token(**store, "令牌" + name, role, std::nullopt, now);
      ASSERT_TRUE(token);
      tokens_[role] = token->secret;
    }
    auto revoked = access::add_token(**store, "old", Role::kAdmin, std::nullopt, now);
    ASSERT_TRUE((*store)->revoke_token(revoked->token.id, now));
    revoked_ = revoked->secret;
    idle_ = access::new_session_secret();
    const auto admin = *(*store)->find_user("admin");
    const std::int64_t long_ago = now - 13 * 3'600'000LL;
    ASSERT_TRUE((*store)->add_session({0, access::secret_digest(idle_), admin->id, long_ago, long_ago}));
    ASSERT_TRUE(access::set_enabled(dir_, **store, true));
    store->reset();
    start_app(std::make_shared<testing::FakeFolderLauncher>());
    for (const Role role : kRoles) {
      const std::string name(access::role_name(role));
      auto res =
          call("POST", "/api/access/login", fmt::format(R"({{"name":"{}","password":"password-{}"}})", name, name));
      ASSERT_EQ(res.status, 200) << res.body;
      const std::string cookie(*res.headers.get("set-cookie"));
      EXPECT_NE(cookie.find("HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
      sessions_[role] = cookie.substr(0, cookie.find(';'));
    }
  }

  testing::ClientResponse send(const std::string& method, const std::string& target, Headers headers,
                               std::string body = {}) {
    testing::HttpTestClient client(server_->port(), request_timeout_);
    auto res = client.request(method, target, headers, std::move(body));
    EXPECT_TRUE(res) << method << " " << target;
    return res ? std::move(*res) : testing::ClientResponse{};
  }

  // Every file of the data directory with its bytes, the logs left out.
  std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string rel = fs::relative(entry.path(), dir).string();
      if (rel.starts_with("logs")) continue;
      out[rel] = read(entry.path());
    }
    return out;
  }

  Headers bearer(const std::string& secret) { return {{"authorization", "Bearer " + secret}}; }
  Headers cookie(Role role, bool own_origin = true) {
    Headers h{{"cookie", sessions_[role]}};
    if (own_origin) h.emplace_back("origin", fmt::format("http://127.0.0.1:{}", server_->port()));
    return h;
  }

  std::map<Role, std::string> tokens_;
  std::map<Role, std::string> sessions_;
  std::string revoked_;
  std::string idle_;
};

bool is_sign_in_refusal(const testing::ClientResponse& res) {
  return res.status == 401 && res.body == R"({"error":"请先登录"})";
}

TEST_F(AccessRulesTest, EveryRouteAndToolHasARuleAndEveryRuleARoute) {
  start_app();
  std::set<std::string> routed;
  for (const net::RouteEntry& e : app_.router->entries()) {
    routed.insert(e.method + " " + e.path);
    EXPECT_NO_THROW((void)route_need(e.method, e.path)) << e.method << " " << e.path;
  }
  for (const net::RouteEntry& e : ruled_routes()) {
    EXPECT_TRUE(routed.contains(e.method + " " + e.path)) << "a rule for no route: " << e.method << " " << e.path;
  }
  const auto tools = mcp::mcp_tool_list(*app_.state.plugin_tools);
  EXPECT_GT(tools.size(), 25u) << "the built-in tools and the plug-in management tools";
  EXPECT_NO_THROW(check_tool_rules(tools));
  EXPECT_EQ(tool_need("plugin__any__tool"), Role::kEngineer);
  EXPECT_FALSE(tool_need("vexa_new_tool"));
  core::json::Object unknown;
  unknown.insert_or_assign("name", "vexa_new_tool");
  const std::vector<core::json::Value> unruled{core::json::Value(std::move(unknown))};
  EXPECT_THROW(check_tool_rules(unruled), std::logic_error);
  EXPECT_THROW((void)route_need("GET", "/api/new"), std::logic_error);
}

TEST_F(AccessRulesTest, WithAccessOffEveryRouteAnswersAsBeforeAndMeSaysSo) {
  start_app();
  auto me = call("GET", "/api/access/me");
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body, R"({"enabled":false})");
  // A token means nothing while access is off; no route asks for one.
  auto tags = send("GET", "/api/tags", bearer(access::new_token()));
  EXPECT_EQ(tags.status, 200) << tags.body;
  auto login = call("POST", "/api/access/login", R"({"name":"a","password":"password"})");
  EXPECT_EQ(login.status, 400) << login.body;
  EXPECT_FALSE(fs::exists(access::access_store_path(dir_))) << "access was never set up: no file";
}

// Each role against each route: 401 without a valid credential, 403 with
// the role's words below the route's need, let through at or above it; no
// refused request changes a file of the data directory.
TEST_F(AccessRulesTest, EachRoleAgainstEveryRoute) {
  start_with_access();
  const auto before = files_of(dir_);
  for (const net::RouteEntry& e : app_.router->entries()) {
    const Need need = route_need(e.method, e.path);
    const std::string where = e.method + " " + e.path;
    const std::string target = target_of(e.path);
    if (!need) continue;
    SCOPED_TRACE(where);
    EXPECT_TRUE(is_sign_in_refusal(send(e.method, target, {}, "{}")));
    EXPECT_TRUE(is_sign_in_refusal(send(e.method, target, bearer(revoked_))));
    EXPECT_TRUE(is_sign_in_refusal(send(e.method, target, bearer(access::new_token()))));
    EXPECT_TRUE(is_sign_in_refusal(send(e.method, target, {{"cookie", "vexa_session=" + idle_}})));
    for (const Role role : kRoles) {
      if (access::covers(role, *need)) continue;
      const std::string text =
          fmt::format(R"({{"error":"{}"}})", refusal_text("令牌" + std::string(access::role_name(role)), role, *need));
      auto by_token = send(e.method, target, bearer(tokens_[role]), "{}");
      EXPECT_EQ(by_token.status, 403) << access::role_name(role);
      EXPECT_EQ(by_token.body, text);
      auto by_session = send(e.method, target, cookie(role), "{}");
      EXPECT_EQ(by_session.status, 403);
      EXPECT_NE(by_session.body.find(fmt::format("「显示{}」", access::role_name(role))), std::string::npos)
          << by_session.body;
    }
  }
  EXPECT_EQ(files_of(dir_), before) << "a refused request changed a file";

  for (const net::RouteEntry& e : app_.router->entries()) {
    const Need need = route_need(e.method, e.path);
    const std::string where = e.method + " " + e.path;
    if (!need || kNotCalled.contains(where)) continue;
    SCOPED_TRACE(where);
    for (const Role role : kRoles) {
      if (!access::covers(role, *need)) continue;
      auto res = send(e.method, target_of(e.path), bearer(tokens_[role]));
      EXPECT_NE(res.status, 401) << res.body;
      EXPECT_EQ(res.body.find("无权执行此操作"), std::string::npos) << res.body;
    }
  }
}

TEST_F(AccessRulesTest, ACookieThatChangesStateNeedsAnOriginOfThisServer) {
  start_with_access();
  const std::string rule_path = "/api/alarms/rules/none/shelve";
  struct Case {
    const char* what;
    Headers headers;
    bool refused;
  };
  const std::string own = fmt::format("http://127.0.0.1:{}", server_->port());
  const Case cases[] = {
      {"no origin", {{"cookie", sessions_[Role::kAdmin]}}, true},
      {"forged origin", {{"cookie", sessions_[Role::kAdmin]}, {"origin", "http://evil.example"}}, true},
      {"forged referer", {{"cookie", sessions_[Role::kAdmin]}, {"referer", "http://evil.example/a"}}, true},
      {"own origin", {{"cookie", sessions_[Role::kAdmin]}, {"origin", own}}, false},
      {"own referer", {{"cookie", sessions_[Role::kAdmin]}, {"referer", own + "/alarms"}}, false},
      {"token without origin", bearer(tokens_[Role::kAdmin]), false},
  };
  for (const Case& c : cases) {
    auto res = send("DELETE", rule_path, c.headers);
    EXPECT_EQ(res.status == 403, c.refused) << c.what << ": " << res.status << " " << res.body;
  }
  // Reading needs no origin.
  EXPECT_EQ(send("GET", "/api/tags", {{"cookie", sessions_[Role::kViewer]}}).status, 200);
}

TEST_F(AccessRulesTest, EachRoleAgainstEveryTool) {
  start_with_access();
  for (const core::json::Value& tool : mcp::mcp_tool_list(*app_.state.plugin_tools)) {
    const std::string name = tool.find("name")->as_string();
    const Role need = *tool_need(name);
    for (const Role role : kRoles) {
      SCOPED_TRACE(name + " as " + std::string(access::role_name(role)));
      const std::string body = fmt::format(
          R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"{}","arguments":{{}}}}}})", name);
      Headers headers = bearer(tokens_[role]);
      headers.emplace_back("content-type", "application/json");
      auto res = send("POST", "/mcp", headers, body);
      ASSERT_EQ(res.status, 200) << res.body;
      const bool refused = res.body.find("无权执行此操作") != std::string::npos;
      EXPECT_EQ(refused, !access::covers(role, need)) << res.body;
      if (refused) {
        EXPECT_NE(res.body.find(R"("isError":true)"), std::string::npos) << res.body;
      }
    }
  }
  EXPECT_EQ(send("POST", "/mcp", {{"content-type", "application/json"}}, "{}").status, 401);
}

// 10,000 wrong passwords from one address on one connection: the first
// five are checked and refused as wrong, every later one is refused as
// locked out without a password check.
TEST_F(AccessRulesTest, BruteForceFromOneAddressLocksItOutAfterFive) {
  start_with_access();
  const std::uint64_t checks_before = app_.state.access->password_checks();
  testing::HttpTestClient client(server_->port(), request_timeout_);
  std::map<int, int> statuses;
  for (int i = 0; i < 10'000; ++i) {
    const std::string body = fmt::format(R"({{"name":"user{}","password":"wrong-password"}})", i % 50);
    auto res = client.request("POST", "/api/access/login", {{"content-type", "application/json"}}, body);
    ASSERT_TRUE(res) << i;
    ++statuses[res->status];
    if (i < 5) {
      EXPECT_EQ(res->body, R"({"error":"用户名或密码错误"})") << i;
    } else if (i == 5) {
      EXPECT_EQ(res->body, R"({"error":"登录失败次数过多，请 15 分钟后再试"})");
    }
  }
  EXPECT_EQ(statuses, (std::map<int, int>{{401, 5}, {429, 9'995}}));
  EXPECT_EQ(app_.state.access->password_checks() - checks_before, 5u);
}

TEST_F(AccessRulesTest, MeNamesTheSignedInCaller) {
  start_with_access();
  auto me = send("GET", "/api/access/me", cookie(Role::kOperator, false));
  EXPECT_EQ(me.status, 200);
  EXPECT_NE(me.body.find(R"("display_name":"显示operator")"), std::string::npos) << me.body;
  EXPECT_EQ(send("GET", "/api/access/me", {}).body, R"({"enabled":true,"signed_in":false})");
}

}  // namespace
}  // namespace vexa::server::api
