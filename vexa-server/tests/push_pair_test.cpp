// Two servers on loopback ports, each over its own data directory: A (the
// test's own app) pushes its project to B through A's REST endpoints and
// through A's change plans.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/push/machine_name.hpp"
#include "vexa-server/src/push/receive_key.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/target_store.hpp"
#include "vexa-server/tests/backup_fixture.hpp"
#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-server/tests/mcp_served_fixture.hpp"
#include "vexa-server/tests/tags_fixture.hpp"

namespace vexa::server::push {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using testing::ClientResponse;
using testing::HttpTestClient;

constexpr std::string_view kRemoteHost = "10.1.2.3";

std::string tags_text(const std::vector<std::string>& names) {
  std::vector<model::TagDef> table;
  for (const std::string& n : names) table.push_back(testing::tag(n));
  return model::TagDef::write_pretty_list(table);
}

std::string text(const json::Value& v) {
  std::string out;
  json::TextWriter(out).value(v);
  return out;
}

std::string string_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found && found->kind() == json::Kind::kString ? found->as_string() : std::string();
}

// A second whole server over its own data directory, with its collect loop
// (the apply of a push waits for its pass).
class PeerServer {
 public:
  explicit PeerServer(fs::path dir, std::vector<std::string> allowed_hosts = {}) : dir_(std::move(dir)) {
    app_ = process::build_app(dir_, net::SocketAddr::v4("127.0.0.1", 8620), "console",
                              process::AppContext{runtime_.executor(), runtime_.blocking(), nullptr,
                                                  std::move(allowed_hosts), runtime_.outward()})
               .value();
    loop_ = collect::runtime::spawn_collect_loop(app_.state.runtime, runtime_.executor());
    runtime_.block_on(collect::runtime::await_generation(app_.state.runtime, 1, std::chrono::seconds(30)));
    server_ = std::make_unique<testing::TestServer>(net::Router(*app_.router), net::HttpServerOptions{});
  }
  ~PeerServer() {
    loop_.abort();
    server_.reset();
  }

  std::uint16_t port() const { return server_->port(); }
  const fs::path& dir() const { return dir_; }

  ClientResponse call(const std::string& method, const std::string& target, const std::string& body = {}) {
    HttpTestClient client(port(), std::chrono::seconds(30));
    std::vector<std::pair<std::string, std::string>> headers;
    if (!body.empty()) headers.emplace_back("content-type", "application/json");
    auto res = client.request(method, target, headers, body);
    EXPECT_TRUE(res.has_value()) << method << " " << target;
    return res ? std::move(*res) : ClientResponse{};
  }

  // Receiving switched on: the key as B's page shows it.
  std::string enable() {
    const ClientResponse on = call("PUT", "/api/push/receive", R"({"enabled":true})");
    EXPECT_EQ(on.status, 200) << on.body;
    auto v = json::parse_value(on.body);
    return v ? string_at(*v, "key") : std::string();
  }

  std::vector<std::string> tag_names() { return testing::listed_push_tags(call("GET", "/api/tags").body); }

 private:
  fs::path dir_;
  core::AsyncRuntime runtime_{2, 2};
  process::App app_;
  collect::runtime::CollectLoopHandle loop_;
  std::unique_ptr<testing::TestServer> server_;
};

class PushPairTest : public testing::McpServedTest {
 protected:
  void SetUp() override {
    McpServedTest::SetUp();
    run_collect_loop_ = true;
    request_timeout_ = std::chrono::seconds(30);
    project::testing::write_file(project() / "tags.json", tags_text({"NEW1", "NEW2"}));
    project::testing::write_file(project() / "screens" / "main" / "screen.json",
                                 model::screen_file_text(project::testing::screen("main")));
    start_app();
    project::testing::write_file(dir_ / "peer-b" / "project" / "tags.json", tags_text({"OLD1"}));
    b_ = std::make_unique<PeerServer>(dir_ / "peer-b");
  }
  void TearDown() override {
    b_.reset();
    McpServedTest::TearDown();
  }

  std::string b_address() const { return fmt::format("127.0.0.1:{}", b_->port()); }

  // One request to A with `host` as Host.
  ClientResponse call_as(std::string_view host, const std::string& method, const std::string& target,
                         const std::string& body = {}) {
    HttpTestClient client(server_->port(), request_timeout_);
    std::vector<std::pair<std::string, std::string>> headers{{"host", std::string(host)}};
    if (!body.empty()) headers.emplace_back("content-type", "application/json");
    auto res = client.request(method, target, headers, body);
    EXPECT_TRUE(res.has_value()) << method << " " << target;
    return res ? std::move(*res) : ClientResponse{};
  }

  // B added to A with B's key: the stored target's id.
  std::string add_b() {
    const std::string key = b_->enable();
    const ClientResponse added =
        call("POST", "/api/push/targets", fmt::format(R"({{"url":"{}","key":"{}"}})", b_address(), key));
    EXPECT_EQ(added.status, 200) << added.body;
    const json::Value answer = parsed(added);
    const json::Value* target = answer.find("target");
    return target ? string_at(*target, "id") : std::string();
  }

  // A's stored `last` of its first target, `at` blanked.
  std::string last() const {
    const auto targets = push::load_targets(dir_);
    if (targets.empty() || !targets[0].last) return "(none)";
    json::Object o = targets[0].last->as_object();
    EXPECT_EQ(string_at(*targets[0].last, "at").size(), 19u);
    o.insert_or_assign("at", "-");
    return text(json::Value(std::move(o)));
  }

  std::unique_ptr<PeerServer> b_;
};

TEST_F(PushPairTest, AProjectIsPrecheckedAppliedAndUndoneOnThePeer) {
  const std::string key = b_->enable();
  const ClientResponse added =
      call("POST", "/api/push/targets", fmt::format(R"({{"url":"{}","key":"{}"}})", b_address(), key));
  ASSERT_EQ(added.status, 200) << added.body;
  const json::Value add = parsed(added);
  EXPECT_EQ(keys_of(add), (std::vector<std::string>{"hello", "ok", "target"}));
  EXPECT_EQ(text(*add.find("hello")),
            fmt::format(R"({{"name":"{}","ok":true,"summary":{{"alarm_rules":0,"equipments":0,)"
                        R"("history_groups":1,"screens":0,"shifts":0,"tags":1}},"version":"0.2.0"}})",
                        push::machine_name()));
  const json::Value& target = *add.find("target");
  const std::string id = string_at(target, "id");
  EXPECT_EQ(string_at(target, "url"), "http://" + b_address());
  EXPECT_EQ(string_at(target, "name"), push::machine_name()) << "no name given: the peer's";
  EXPECT_EQ(string_at(target, "key_tail"), key.substr(key.size() - 4));
  EXPECT_EQ(last(), "(none)");

  const ClientResponse checked = call("POST", "/api/push/out/precheck", fmt::format(R"({{"target":"{}"}})", id));
  ASSERT_EQ(checked.status, 200) << checked.body;
  const json::Value check = parsed(checked);
  EXPECT_EQ(keys_of(check), (std::vector<std::string>{"precheck", "target"}));
  const json::Value& report = *check.find("precheck");
  EXPECT_EQ(string_at(report, "source"), fmt::format("{}（127.0.0.1）下发", push::machine_name()));
  const std::string token = string_at(report, "token");
  EXPECT_EQ(token.size(), 24u);
  EXPECT_EQ(check.find("target")->find("last")->kind(), json::Kind::kNull) << "the view from before the precheck";
  EXPECT_EQ(last(), R"({"action":"预检","at":"-","detail":"","ok":true})");
  EXPECT_EQ(b_->tag_names(), std::vector<std::string>{"OLD1"}) << "a precheck changes nothing";

  const ClientResponse applied =
      call("POST", "/api/push/out/apply", fmt::format(R"({{"target":"{}","token":"{}"}})", id, token));
  ASSERT_EQ(applied.status, 200) << applied.body;
  const json::Value apply = parsed(applied);
  EXPECT_EQ(keys_of(apply), (std::vector<std::string>{"collect_error", "ok", "result"}));
  const std::string snapshot = string_at(*apply.find("result"), "preimport_snapshot");
  EXPECT_TRUE(snapshot.ends_with("-preimport.vexa.zip")) << applied.body;
  EXPECT_TRUE(fs::exists(b_->dir() / "backups" / snapshot));
  EXPECT_EQ(b_->tag_names(), (std::vector<std::string>{"NEW1", "NEW2"}));
  EXPECT_EQ(last(), R"({"action":"下发","at":"-","detail":"","ok":true})");
  // What A learns from B when an apply's answer never came.
  const ClientResponse asked = call("POST", "/api/push/out/last", fmt::format(R"({{"target":"{}"}})", id));
  ASSERT_EQ(asked.status, 200) << asked.body;
  EXPECT_EQ(string_at(parsed(asked), "snapshot"), snapshot);
  EXPECT_FALSE(parsed(asked).find("pending")->as_bool());
  EXPECT_TRUE(parsed(asked).find("ok")->as_bool());

  const ClientResponse undone =
      call("POST", "/api/push/out/undo", fmt::format(R"({{"snapshot":"{}","target":"{}"}})", snapshot, id));
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(b_->tag_names(), std::vector<std::string>{"OLD1"});
  EXPECT_EQ(last(), R"({"action":"撤销","at":"-","detail":"","ok":true})");

  // The token is spent: B refuses it and A records that.
  const ClientResponse again =
      call("POST", "/api/push/out/apply", fmt::format(R"({{"target":"{}","token":"{}"}})", id, token));
  EXPECT_EQ(again.status, 502) << again.body;
  const std::string refusal = string_at(parsed(again), "error");
  EXPECT_FALSE(refusal.empty());
  EXPECT_EQ(last(), fmt::format(R"({{"action":"下发","at":"-","detail":"{}","ok":false}})", refusal));
}

// A machine that never had a project: its pre-push snapshot holds neither
// screens nor tags, and undoing the push brings that empty project back.
TEST_F(PushPairTest, TheUndoAfterAFirstPushRestoresTheEmptyProject) {
  b_.reset();
  b_ = std::make_unique<PeerServer>(dir_ / "peer-new");
  const std::string id = add_b();
  const ClientResponse precheck = call("POST", "/api/push/out/precheck", fmt::format(R"({{"target":"{}"}})", id));
  ASSERT_EQ(precheck.status, 200) << precheck.body;
  const std::string token = string_at(*parsed(precheck).find("precheck"), "token");
  const ClientResponse applied =
      call("POST", "/api/push/out/apply", fmt::format(R"({{"target":"{}","token":"{}"}})", id, token));
  ASSERT_EQ(applied.status, 200) << applied.body;
  const std::string snapshot = string_at(*parsed(applied).find("result"), "preimport_snapshot");
  ASSERT_EQ(b_->tag_names(), (std::vector<std::string>{"NEW1", "NEW2"}));

  const ClientResponse undone =
      call("POST", "/api/push/out/undo", fmt::format(R"({{"snapshot":"{}","target":"{}"}})", snapshot, id));
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(b_->tag_names(), std::vector<std::string>{});
  EXPECT_EQ(b_->call("GET", "/api/screens").body, R"({"screens":[]})");
  EXPECT_EQ(last(), R"({"action":"撤销","at":"-","detail":"","ok":true})");
}

// A project put back from a package without oee.json and history.json
// travels without them: B's own files go, and B derives none from the
// screens and tags it received.
TEST_F(PushPairTest, FilesTheProjectLacksAreNotGeneratedOnThePeer) {
  ASSERT_TRUE(fs::exists(project() / "oee.json")) << "A derived its own from its screen";
  const std::vector<testing::ZipItem> items{
      testing::item("project/tags.json", tags_text({"NEW1", "NEW2"})),
      testing::item("project/screens/main/screen.json", model::screen_file_text(project::testing::screen("main")))};
  HttpTestClient client(server_->port(), request_timeout_);
  auto checked = client.request("POST", "/api/project/import/precheck?filename=a.vexa.zip",
                                {{"content-type", "application/zip"}}, testing::package_of(items));
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->status, 200) << checked->body;
  const ClientResponse imported = call("POST", "/api/project/import/apply",
                                       fmt::format(R"({{"token":"{}"}})", string_at(parsed(*checked), "token")));
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_FALSE(fs::exists(project() / "oee.json"));
  EXPECT_FALSE(fs::exists(project() / "history.json"));
  project::testing::write_file(b_->dir() / "project" / "oee.json", R"({"shifts":[["d","白班","08:00","20:00"]]})");
  ASSERT_TRUE(fs::exists(b_->dir() / "project" / "history.json")) << "B derived one from its tag";

  const std::string id = add_b();
  const ClientResponse precheck = call("POST", "/api/push/out/precheck", fmt::format(R"({{"target":"{}"}})", id));
  ASSERT_EQ(precheck.status, 200) << precheck.body;
  const std::string token = string_at(*parsed(precheck).find("precheck"), "token");
  const ClientResponse applied =
      call("POST", "/api/push/out/apply", fmt::format(R"({{"target":"{}","token":"{}"}})", id, token));
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_NE(applied.body.find(R"("equipments":0,"history_groups":0,"screens":1,"shifts":0,"tags":2)"),
            std::string::npos)
      << applied.body;
  const ClientResponse config = b_->call("GET", "/api/oee/config");
  ASSERT_EQ(config.status, 200) << config.body;
  EXPECT_NE(config.body.find(R"("shifts":[],"equipments":[])"), std::string::npos) << config.body;
  EXPECT_EQ(b_->tag_names(), (std::vector<std::string>{"NEW1", "NEW2"}));
  EXPECT_FALSE(fs::exists(b_->dir() / "project" / "oee.json"));
  EXPECT_FALSE(fs::exists(b_->dir() / "project" / "history.json"));
}

TEST_F(PushPairTest, APrecheckThatHandsTheGatewayPasswordOverPlainHttpSaysSo) {
  project::testing::write_file(
      project() / "collect.json",
      R"({"mode":"sim","zentra_url":"http://opr:s3cret@192.0.2.9:8080","poll_interval_ms":1000})");
  const std::string id = add_b();
  const auto precheck = [&](bool keep_comm) {
    return parsed(call("POST", "/api/push/out/precheck",
                       fmt::format(R"({{"target":"{}","keep_comm":{}}})", id, keep_comm ? "true" : "false")));
  };
  EXPECT_EQ(keys_of(precheck(true)), (std::vector<std::string>{"precheck", "target"}));
  const json::Value handed_over = precheck(false);
  EXPECT_EQ(keys_of(handed_over), (std::vector<std::string>{"precheck", "target", "warning"}));
  EXPECT_NE(string_at(handed_over, "warning").find("https"), std::string::npos) << text(handed_over);
}

TEST_F(PushPairTest, AnotherMachineSeesNoTargetsAndIsRefusedEveryChange) {
  const std::string id = add_b();
  const ClientResponse listed = call("GET", "/api/push/targets");
  ASSERT_EQ(listed.status, 200);
  const json::Value list = parsed(listed);
  EXPECT_EQ(keys_of(list), (std::vector<std::string>{"local", "machine", "targets"}));
  ASSERT_EQ(list.find("targets")->as_array().size(), 1u);
  EXPECT_EQ(keys_of(list.find("targets")->as_array()[0]),
            (std::vector<std::string>{"added_at", "id", "key_tail", "last", "name", "url"}));

  const ClientResponse remote = call_as(kRemoteHost, "GET", "/api/push/targets");
  EXPECT_EQ(remote.status, 200);
  EXPECT_EQ(remote.body, R"({"local":false,"targets":[]})");

  struct Case {
    std::string method, target, body;
    int status;
    std::string error;  // contained in the body
  };
  const std::string t = fmt::format(R"({{"target":"{}"}})", id);
  const std::vector<Case> cases = {
      {"POST", "/api/push/targets", R"({"url":"x","key":"y"})", 403, "添加下发目标只能在服务所在电脑上操作"},
      {"DELETE", "/api/push/targets/" + id, "", 403, "删除下发目标只能在服务所在电脑上操作"},
      {"POST", "/api/push/targets/" + id + "/hello", "", 403, "试连下发目标只能在服务所在电脑上操作"},
      {"POST", "/api/push/out/precheck", t, 403, "下发工程只能在服务所在电脑上操作"},
      {"POST", "/api/push/out/apply", fmt::format(R"({{"target":"{}","token":"x"}})", id), 403,
       "下发工程只能在服务所在电脑上操作"},
      {"POST", "/api/push/out/undo", fmt::format(R"({{"target":"{}","snapshot":"x"}})", id), 403,
       "撤销下发只能在服务所在电脑上操作"},
      {"POST", "/api/push/out/last", t, 403, "撤销下发只能在服务所在电脑上操作"},
      // The body is read first.
      {"POST", "/api/push/out/precheck", R"({"keep_comm":true})", 422, "target"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call_as(kRemoteHost, c.method, c.target, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target << ": " << res.body;
    EXPECT_NE(res.body.find(c.error), std::string::npos) << c.method << " " << c.target << ": " << res.body;
  }
  EXPECT_EQ(push::load_targets(dir_).size(), 1u);
  EXPECT_EQ(last(), "(none)") << "nothing was sent";
}

TEST_F(PushPairTest, UnknownTargetsAndUnreachablePeersGetTheirAnswers) {
  const std::string id = add_b();
  const std::string before = read(dir_ / kTargetsFile);
  struct Case {
    std::string method, target, body;
    int status;
    std::string body_is;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/push/out/precheck", R"({"target":" nowhere "})", 404,
       R"({"error":"下发目标里没有「 nowhere 」"})"},
      {"POST", "/api/push/out/undo", R"({"target":"x","snapshot":"s"})", 404, R"({"error":"下发目标里没有「x」"})"},
      {"POST", "/api/push/targets/nowhere/hello", "", 404, R"({"error":"下发目标里没有「nowhere」"})"},
      {"DELETE", "/api/push/targets/" + id + "0", "", 404, R"({"error":"没有这台机器"})"},
      {"POST", "/api/push/targets", R"({"url":"127.0.0.1:1","key":"B5LC-6YNE-4GSA-8ZUF"})", 400,
       R"({"error":"试连失败：连不上 http://127.0.0.1:1：对方没开机、服务没在跑，或地址 / 端口不对"})"},
  };
  for (const Case& c : cases) {
    const ClientResponse res = call(c.method, c.target, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target << ": " << res.body;
    EXPECT_EQ(res.body, c.body_is) << c.method << " " << c.target;
  }
  EXPECT_EQ(read(dir_ / kTargetsFile), before) << "no miss rewrites the targets file";

  // The same target, now with its peer gone: 502 with the send's message.
  ASSERT_TRUE(push::store_target(dir_, "http://127.0.0.1:1", "B5LC6YNE4GSA8ZUF", "gone").has_value());
  const ClientResponse hello = call("POST", "/api/push/targets/gone/hello");
  EXPECT_EQ(hello.status, 502);
  EXPECT_EQ(hello.body, R"({"error":"连不上 http://127.0.0.1:1：对方没开机、服务没在跑，或地址 / 端口不对"})");

  const ClientResponse hello_b = call("POST", "/api/push/targets/" + id + "/hello");
  EXPECT_EQ(hello_b.status, 200) << hello_b.body;
  EXPECT_EQ(string_at(parsed(hello_b), "version"), "0.2.0");

  const ClientResponse removed = call("DELETE", "/api/push/targets/" + id);
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, R"({"ok":true})");
  ASSERT_EQ(push::load_targets(dir_).size(), 1u);
  EXPECT_EQ(push::load_targets(dir_)[0].name, "gone");
}

TEST_F(PushPairTest, ANameThePeerDoesNotAllowFailsItsHelloWhileItsIpLiteralWorks) {
  const std::string key = b_->enable();
  // Names under "localhost" reach loopback, yet B allows only "localhost" itself.
  const std::string alias = fmt::format("b-alias.localhost:{}", b_->port());
  const ClientResponse added =
      call("POST", "/api/push/targets", fmt::format(R"({{"url":"{}","key":"{}"}})", alias, key));
  EXPECT_EQ(added.status, 400);
  EXPECT_EQ(string_at(parsed(added), "error"), fmt::format("试连失败：不允许的主机名：{}", alias));

  ASSERT_TRUE(push::store_target(dir_, "http://" + alias, push::normalize_key(key), "alias").has_value());
  const ClientResponse hello = call("POST", "/api/push/targets/alias/hello");
  EXPECT_EQ(hello.status, 502);
  EXPECT_EQ(string_at(parsed(hello), "error"), fmt::format("不允许的主机名：{}", alias));

  const ClientResponse by_ip =
      call("POST", "/api/push/targets", fmt::format(R"({{"url":"{}","key":"{}"}})", b_address(), key));
  EXPECT_EQ(by_ip.status, 200) << by_ip.body;
}

TEST_F(PushPairTest, APushPlanPreviewsAndAppliesAgainstThePeerFromThisMachineOnly) {
  const std::string id = add_b();
  const std::string refusal =
      error("vexa_plan_change", R"({"action":"push_project","target":""})", std::string(kRemoteHost));
  EXPECT_EQ(refusal, "下发工程只能在服务所在电脑上（本机访问）发起");
  EXPECT_EQ(last(), "(none)") << "a refused plan sends nothing";

  // The only stored target is found by an empty text.
  const json::Value preview = answer("vexa_plan_change", R"({"action":"push_project","target":""})");
  const std::string plan_id = string_at(preview, "plan_id");
  ASSERT_FALSE(plan_id.empty()) << text(preview);
  const json::Value* impact = preview.find("impact");
  ASSERT_NE(impact, nullptr);
  EXPECT_EQ(string_at(*impact->find("target"), "id"), id);
  EXPECT_EQ(string_at(*impact->find("precheck"), "token").size(), 24u);
  EXPECT_EQ(last(), R"({"action":"预检","at":"-","detail":"","ok":true})");
  EXPECT_EQ(b_->tag_names(), std::vector<std::string>{"OLD1"});

  EXPECT_EQ(error("vexa_apply_plan", fmt::format(R"({{"plan_id":"{}"}})", plan_id), std::string(kRemoteHost)),
            "下发工程只能在服务所在电脑上（本机访问）发起");

  const json::Value applied = answer("vexa_apply_plan", fmt::format(R"({{"plan_id":"{}"}})", plan_id));
  const std::string summary = string_at(applied, "summary");
  EXPECT_EQ(b_->tag_names(), (std::vector<std::string>{"NEW1", "NEW2"}));
  std::vector<std::string> snapshots;
  for (const auto& e : fs::directory_iterator(b_->dir() / "backups")) {
    if (e.path().filename().string().ends_with("-preimport.vexa.zip")) snapshots.push_back(e.path().filename());
  }
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_NE(summary.find(snapshots[0]), std::string::npos) << summary;
  EXPECT_EQ(last(), R"({"action":"下发","at":"-","detail":"","ok":true})");
}

}  // namespace
}  // namespace vexa::server::push
