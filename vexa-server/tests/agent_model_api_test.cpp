/*
 * Drives the agent model settings routes (view, save, clear and probe) of an application built on
 * a fresh temporary data directory. Most tests send a request through the application router and
 * then compare two things: the response, and the settings file that the same routes read and
 * write. Tests prepare that file with the fixture's store helper and read it back parsed or as raw
 * bytes. Where a probe must reach a service, a fake endpoint plays scripted answers and records
 * what it was sent. Two tests pass their own prober to the probe handler instead, to control when
 * it finishes or to make it fail.
 */
#include "vexa-server/src/api/agent_model_api.hpp"

#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-agent/tests/fake_model_endpoint.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
namespace model = agent::model;
using agent::testing::FakeModelEndpoint;
using agent::testing::plain;

// The leak checks search responses for this text, its first five characters or its three-character
// prefix, so nothing else that a checked response shows may contain them.
constexpr std::string_view kStoredKey = "sk-stored-5f3a";
// An address from a private network range, so a caller on the same local network is tested as
// remote too.
const std::string kRemotePeer = "192.168.1.20";

// The result is compared with whole response bodies. The message goes in unescaped, so it must
// hold no quote or backslash.
std::string error_body(std::string_view message) { return R"({"error":")" + std::string(message) + "\"}"; }

class AgentModelApiTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The base SetUp has to run first, because the data directory is placed under the directory it
    // prepares.
    data_ = dir_ / "data";
    app_ = process::build_app(data_, net::SocketAddr::v4("127.0.0.1", 8620), "console",
                              process::AppContext{runtime_.executor(), runtime_.blocking()})
               .value();
  }

  static net::Request request(const std::string& method, const std::string& target, std::optional<std::string> body,
                              bool local) {
    net::Request req = net::Request::make(method, target);
    // Loopback counts as this machine. The field and the header below must carry the same address,
    // or the two ways of calling a handler would see different callers.
    req.peer_ip = local ? "127.0.0.1" : kRemotePeer;
    // The stamp of the peer layer, for the calls that bypass the router.
    req.headers.add(std::string(net::kPeerIpHeader), req.peer_ip);
    // No body also means no content-type header, which keeps a request without a body distinct
    // from one whose fields are blank.
    if (body) {
      req.headers.add("content-type", "application/json");
      req.body = std::move(*body);
    }
    return req;
  }

  // One request through the whole application router, from this machine
  // unless `local` is false.
  net::Response call(const std::string& method, const std::string& target, std::optional<std::string> body = {},
                     bool local = true) {
    // Blocks the test's thread until the handler has finished, so the file can be inspected as
    // soon as this returns.
    return runtime_.block_on(app_.router->handle(request(method, target, std::move(body), local)));
  }

  static core::json::Value parsed(const net::Response& res) {
    // A function that returns a value cannot use the ASSERT macros, so a body that does not parse
    // is recorded as a failure and an empty value is returned.
    auto v = core::json::parse_value(res.body);
    EXPECT_TRUE(v.has_value()) << res.body;
    return v ? std::move(*v) : core::json::Value();
  }

  // Stored settings for `base_url` with a key and a recorded probe.
  model::AgentModelConfig stored_config(std::string base_url, std::string key = std::string(kStoredKey)) const {
    model::AgentModelConfig c;
    c.model.id = "default";
    c.model.name = "老连接";
    c.model.base_url = std::move(base_url);
    c.model.key = std::move(key);
    c.model.model_id = "test-model";
    c.model.context_tokens = 128000;
    c.model.context_tiers = {128000};
    c.model.supports_tools = true;
    // The old fixed time and the successful probe below are markers: a test can tell from them
    // whether a request kept, replaced or dropped what was stored.
    c.updated_at = "2026-01-02 03:04:05";
    c.last_probe_ok = true;
    c.last_probe_msg = "连接正常";
    return c;
  }
  // The assertion leaves only this helper. When saving fails, the test is marked as failed but its
  // body goes on.
  void store(const model::AgentModelConfig& c) { ASSERT_TRUE(model::save_model_config(data_, c)); }
  std::optional<model::AgentModelConfig> stored() const { return model::load_model_config(data_); }
  // Comparing raw bytes also catches changes in fields that a test does not name.
  std::string file_bytes() const { return read(data_ / model::kModelConfigFile); }

  // Declared before the application so that it is destroyed after it, since the application is
  // built with this runtime's executors.
  core::AsyncRuntime runtime_{2, 3};
  process::App app_;
  fs::path data_;
};

std::string save_body(std::string base_url, std::string key = "", std::string extra = "") {
  // The key field is present even when empty, and an empty key is how a form says that no new key
  // was typed.
  return R"({"name":"测试连接","base_url":")" + base_url + R"(","model_id":"test-model","key":")" + key + "\"" + extra +
         "}";
}

TEST_F(AgentModelApiTest, TheViewTellsWhetherTheCallerMayEdit) {
  for (const bool local : {true, false}) {
    const net::Response res = call("GET", "/api/agent/model", {}, local);
    EXPECT_EQ(res.status, 200);
    // Nothing is stored yet, so these are the defaults. The whole text is compared, which fixes
    // the order of the fields as well; only the two permission flags differ between a local and a
    // remote caller.
    EXPECT_EQ(res.body, std::string(R"({"configured":false,"name":"","api":"chat-completions","target":"",)") +
                            R"("model_id":"","has_key":false,"allow_http":false,"supports_tools":true,)" +
                            R"("context_tokens":128000,"timeout_ms":null,"updated_at":"","last_probe_ok":null,)" +
                            R"("last_probe_msg":"","can_edit":)" + (local ? "true" : "false") +
                            R"(,"can_apply_plan":)" + (local ? "true" : "false") + "}");
  }
  // The address carries a query with a token. The view must cut the query off, leaving the part up
  // to /v1, and must report that a key exists without showing it.
  store(stored_config("https://api.example.com/v1?token=abc"));
  const net::Response shown = call("GET", "/api/agent/model", {}, false);
  const auto view = parsed(shown);
  EXPECT_TRUE(view.find("configured")->as_bool());
  EXPECT_TRUE(view.find("has_key")->as_bool());
  EXPECT_EQ(view.find("target")->as_string(), "https://api.example.com/v1");
  EXPECT_EQ(shown.body.find(kStoredKey), std::string::npos);
  EXPECT_EQ(shown.body.find("token=abc"), std::string::npos);
}

TEST_F(AgentModelApiTest, RemoteChangesAreRefusedAndTouchNothing) {
  // No answers are scripted: a refused probe must stop before any request goes out, which the
  // empty request list proves at the end.
  FakeModelEndpoint endpoint;
  store(stored_config(endpoint.base_url()));
  const std::string before = file_bytes();
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> body;
    int status;
    std::string answer;
  };
  // The first four bodies are acceptable, so only the caller's address can cause the 403. A lone
  // brace is incomplete JSON and gives 400; text in place of a token count is valid JSON of the
  // wrong type and gives 422.
  const std::vector<Case> cases = {
      {"PUT", "/api/agent/model", save_body(endpoint.base_url(), "sk-new"), 403, error_body(kModelChange)},
      {"DELETE", "/api/agent/model", std::nullopt, 403, error_body(kModelClear)},
      {"POST", "/api/agent/model/probe", std::nullopt, 403, error_body(kModelProbe)},
      {"POST", "/api/agent/model/probe", save_body(endpoint.base_url()), 403, error_body(kModelProbe)},
      // A body that does not read is refused by the body reader first.
      {"PUT", "/api/agent/model", std::string("{"), 400, ""},
      {"PUT", "/api/agent/model", std::string(R"({"context_tokens":"many"})"), 422, ""},
  };
  for (const Case& c : cases) {
    const net::Response res = call(c.method, c.target, c.body, false);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.body.value_or("-");
    // An empty answer means that only the status is checked.
    if (!c.answer.empty()) {
      EXPECT_EQ(res.body, c.answer) << c.method;
    }
  }
  EXPECT_EQ(file_bytes(), before);
  EXPECT_TRUE(endpoint.requests().empty());
}

TEST_F(AgentModelApiTest, TheKeyRules) {
  const std::string base = "https://api.example.com/v1";
  struct Case {
    std::string name;
    // An empty string is a third state: settings are stored, but they hold no key.
    std::optional<std::string> stored_key;  // none: nothing stored
    std::string base_url;
    std::string key;
    int status;
    std::string key_after;
  };
  // A stored key belongs to its address. Without a new key it is kept only while the address stays
  // the same after trimming, and the trimming covers the ideographic space U+3000 as well as ASCII
  // blanks. Moving to another address needs a key only if one is stored.
  const std::vector<Case> cases = {
      {"the same address in blanks keeps the key", std::string(kStoredKey), "  " + base + "\u3000", "", 200,
       std::string(kStoredKey)},
      {"a new address without a key is refused", std::string(kStoredKey), "https://other.example.com/v1", "", 400,
       std::string(kStoredKey)},
      {"a new address with no stored key saves without one", std::string(""), "https://other.example.com/v1", "", 200,
       ""},
      {"a new key replaces the old one", std::string(kStoredKey), base, " sk-new ", 200, "sk-new"},
      {"a new key goes with a new address", std::string(kStoredKey), "https://other.example.com/v1", "sk-new", 200,
       "sk-new"},
      {"nothing stored, no key", std::nullopt, base, "", 200, ""},
  };
  for (const Case& c : cases) {
    // Each case starts from its own file, so a key saved by the case before cannot leak into it.
    fs::remove(data_ / model::kModelConfigFile);
    if (c.stored_key) store(stored_config(base, *c.stored_key));
    const net::Response res = call("PUT", "/api/agent/model", save_body(c.base_url, c.key));
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    if (c.status == 400) {
      EXPECT_EQ(res.body, error_body(kKeyForNewAddress)) << c.name;
    }
    // Settings exist after every case: a 200 has written them, and the one refused save must leave
    // the earlier ones with their key.
    ASSERT_TRUE(stored()) << c.name;
    EXPECT_EQ(stored()->model.key, c.key_after) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(parsed(res).find("has_key")->as_bool(), !c.key_after.empty()) << c.name;
      EXPECT_EQ(res.body.find("sk-"), std::string::npos) << c.name;
    }
  }
}

TEST_F(AgentModelApiTest, ValidationComesBeforeTheKeyRule) {
  store(stored_config("https://api.example.com/v1"));
  const std::string before = file_bytes();
  // This body breaks two rules at once, an unsupported scheme and a new address without a key. The
  // answer must not be the one about the key.
  const net::Response res = call("PUT", "/api/agent/model", save_body("ftp://other.example.com"));
  EXPECT_EQ(res.status, 400);
  EXPECT_NE(res.body, error_body(kKeyForNewAddress));
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(AgentModelApiTest, WhatASaveStores) {
  // Every field changed here is one that the save bodies do not carry. A save must return them to
  // their defaults instead of carrying them over; the key is the exception, as the address does
  // not change.
  model::AgentModelConfig old = stored_config("https://api.example.com/v1");
  old.model.id = "mine";
  old.model.enabled = false;
  old.model.supports_images = true;
  old.model.reasoning = {"high"};
  old.model.thinking = "openai";
  store(old);
  struct Case {
    std::string body;
    std::uint32_t context;
    std::string name;
  };
  // A context of 64000 is stored as 128000, 1000000 is kept, and a missing one becomes 128000. A
  // missing or blank name is replaced by the trimmed model id, so " m-1 " gives the name "m-1".
  const std::vector<Case> cases = {
      {R"({"base_url":"https://api.example.com/v1","model_id":" m-1 ","context_tokens":64000})", 128000, "m-1"},
      {R"({"name":"  ","base_url":"https://api.example.com/v1","model_id":"m-2","context_tokens":1000000})", 1000000,
       "m-2"},
      {R"({"name":" 我的模型 ","base_url":"https://api.example.com/v1","model_id":"m-3"})", 128000, "我的模型"},
  };
  // The settings are stored once before the loop, so only the first save meets the unusual values.
  // The later ones replace the result of the save before them, and the key has to survive all of
  // them.
  for (const Case& c : cases) {
    const net::Response res = call("PUT", "/api/agent/model", c.body);
    ASSERT_EQ(res.status, 200) << c.body << " " << res.body;
    const auto saved = stored();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->model.context_tokens, c.context) << c.body;
    EXPECT_EQ(saved->model.context_tiers, std::vector<std::uint32_t>{c.context}) << c.body;
    EXPECT_EQ(saved->model.name, c.name) << c.body;
    EXPECT_EQ(saved->model.id, "default");
    EXPECT_TRUE(saved->model.enabled);
    EXPECT_FALSE(saved->model.supports_images);
    EXPECT_TRUE(saved->model.reasoning.empty());
    EXPECT_EQ(saved->model.thinking, "");
    EXPECT_EQ(saved->model.key, kStoredKey);
    const auto view = parsed(res);
    EXPECT_TRUE(view.find("can_edit")->as_bool());
    EXPECT_TRUE(view.find("can_apply_plan")->as_bool());
    EXPECT_EQ(view.find("name")->as_string(), c.name);
  }
}

TEST_F(AgentModelApiTest, TheProbeResultFollowsItsConnection) {
  const std::string base = "https://api.example.com/v1";
  struct Case {
    std::string name;
    std::string body;
    bool kept;
  };
  // A probe result is tied to the address, the model and the wire style. Name, time-out and
  // context may change without losing it, and blanks around an unchanged value do not count as a
  // change. The case with a new address brings a key because the save would otherwise be refused
  // with 400.
  const std::vector<Case> cases = {
      {"a new name", R"({"name":"新名字","base_url":" )" + base + R"( ","model_id":" test-model "})", true},
      {"a new time-out and context",
       R"({"base_url":")" + base + R"(","model_id":"test-model","timeout_ms":9000,"context_tokens":32000})", true},
      {"a new address", R"({"base_url":"https://other.example.com/v1","model_id":"test-model","key":"k"})", false},
      {"a new model", R"({"base_url":")" + base + R"(","model_id":"other-model"})", false},
      {"a new wire style", R"({"base_url":")" + base + R"(","model_id":"test-model","api":"responses"})", false},
      {"an empty wire style", R"({"base_url":")" + base + R"(","model_id":"test-model","api":""})", false},
  };
  for (const Case& c : cases) {
    store(stored_config(base));
    const net::Response res = call("PUT", "/api/agent/model", c.body);
    ASSERT_EQ(res.status, 200) << c.name << ": " << res.body;
    const auto saved = stored();
    ASSERT_TRUE(saved);
    // No result is different from a failed one: a dropped result must be empty, not false.
    EXPECT_EQ(saved->last_probe_ok, c.kept ? std::optional<bool>(true) : std::nullopt) << c.name;
    EXPECT_EQ(saved->last_probe_msg, c.kept ? "连接正常" : "") << c.name;
  }
  // The last case sent an empty wire style, so this shows that it is stored as the default one,
  // although the probe result was dropped.
  EXPECT_EQ(stored()->model.api, "chat-completions");
}

TEST_F(AgentModelApiTest, ClearingRemovesTheFileAndAnswersTheUnconfiguredView) {
  for (int round = 0; round < 2; ++round) {  // the second round has no file to remove
    if (round == 0) store(stored_config("https://api.example.com/v1"));
    // Clearing is repeatable: with no file left, it still answers 200 with the same view.
    const net::Response res = call("DELETE", "/api/agent/model");
    EXPECT_EQ(res.status, 200);
    const auto view = parsed(res);
    EXPECT_FALSE(view.find("configured")->as_bool());
    EXPECT_TRUE(view.find("can_edit")->as_bool());
    EXPECT_FALSE(fs::exists(data_ / model::kModelConfigFile));
  }
}

TEST_F(AgentModelApiTest, AProbeNeedsSomethingToTest) {
  FakeModelEndpoint endpoint;
  struct Case {
    std::string name;
    std::optional<model::AgentModelConfig> stored;
    std::optional<std::string> body;
    std::string answer;
  };
  model::AgentModelConfig disabled = stored_config(endpoint.base_url());
  disabled.model.enabled = false;
  // A key alone is nothing to test when address and model are blank. Disabled settings count as
  // none when there is no body to test instead. The stored key is not lent to a different address.
  const std::vector<Case> cases = {
      {"no body, no settings", std::nullopt, std::nullopt, error_body(kNothingToTest)},
      {"a blank body, no settings", std::nullopt, std::string(R"({"base_url":" ","model_id":"","key":"x"})"),
       error_body(kNothingToTest)},
      {"no body, settings not enabled", disabled, std::nullopt, error_body(kNothingToTest)},
      {"a new address without a key", stored_config(endpoint.base_url()),
       std::string(R"({"base_url":"https://other.example.com/v1","model_id":"test-model"})"),
       error_body(kKeyForNewAddress)},
  };
  for (const Case& c : cases) {
    fs::remove(data_ / model::kModelConfigFile);
    if (c.stored) store(*c.stored);
    const net::Response res = call("POST", "/api/agent/model/probe", c.body);
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.body, c.answer) << c.name;
  }
  EXPECT_TRUE(endpoint.requests().empty());
}

TEST_F(AgentModelApiTest, AProbeOfTheStoredConnectionRecordsItsFinding) {
  FakeModelEndpoint endpoint;
  // The probe first sends a plain chat request, then one with a tool definition. The first answer
  // here makes the connection good, the second makes tools unsupported, so the result is ok
  // without tools.
  endpoint.script("chat/completions", {plain(200, agent::testing::chat_completion_json("好")),
                                       plain(422, "tools unsupported", "text/plain")});
  store(stored_config(endpoint.base_url()));
  // A body whose address and model are blank tests the stored settings and
  // ignores the rest.
  const net::Response res =
      call("POST", "/api/agent/model/probe", std::string(R"({"base_url":"","key":"sk-ignored"})"));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"accepts_tools":false,"message":"连接正常，但带工具定义的请求被拒：)"
                      R"(模型服务返回 422 Unprocessable Entity：tools unsupported"})");
  // Asserted rather than expected, because the next line indexes the list.
  ASSERT_EQ(endpoint.requests().size(), 2u);
  EXPECT_EQ(endpoint.requests()[0].header("authorization"), "Bearer " + std::string(kStoredKey));
  const auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->last_probe_ok, true);
  EXPECT_EQ(saved->last_probe_msg,
            "连接正常，但带工具定义的请求被拒：模型服务返回 422 Unprocessable Entity：tools unsupported");
  // The stored settings said that tools were supported, so the probe's finding has overwritten the
  // flag. The update time below stays, since a probe is not a save.
  EXPECT_FALSE(saved->model.supports_tools);
  EXPECT_EQ(saved->updated_at, "2026-01-02 03:04:05");
}

TEST_F(AgentModelApiTest, AKeyThatTheEndpointEchoesIsMaskedBeforeItsAnswerIsCut) {
  FakeModelEndpoint endpoint;
  // The key starts five characters before the cut at 240.
  const std::string echo = std::string(235, 'x') + std::string(kStoredKey) + " rejected";
  endpoint.script("chat/completions", {plain(401, echo, "text/plain")});
  store(stored_config(endpoint.base_url()));
  const net::Response res = call("POST", "/api/agent/model/probe", std::string(R"({"base_url":""})"));
  ASSERT_EQ(res.status, 200);
  // The key has 14 characters. Masked first, the text is 235 x, three asterisks and " r", which
  // makes 240 before the ellipsis. Cut first, it would end in the first five characters of the
  // key, and the mask could no longer find the whole key to replace.
  const std::string shown = "模型服务返回 401 Unauthorized：" + std::string(235, 'x') + "*** r…";
  EXPECT_EQ(res.body, R"({"ok":false,"accepts_tools":true,"message":")" + shown + R"("})");
  const std::string_view head = kStoredKey.substr(0, 5);
  EXPECT_EQ(res.body.find(head), std::string::npos);
  const auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->last_probe_msg, shown);
  // The recorded message is shown to remote callers as well, so the masking must already have
  // happened when it is stored.
  const net::Response view = call("GET", "/api/agent/model", std::nullopt, false);
  EXPECT_EQ(view.body.find(head), std::string::npos) << view.body;
  EXPECT_NE(view.body.find(shown), std::string::npos) << "the view a remote caller reads";
}

TEST_F(AgentModelApiTest, AProbeOfAnotherConnectionRecordsNothing) {
  FakeModelEndpoint endpoint;
  endpoint.script("chat/completions", {plain(401, "no", "text/plain")});
  store(stored_config(endpoint.base_url()));
  // The probe below uses the stored address with another model. Its result goes to the caller, but
  // must not be recorded for a connection that was not tested.
  const std::string before = file_bytes();
  const net::Response res = call("POST", "/api/agent/model/probe",
                                 R"({"base_url":")" + endpoint.base_url() + R"(","model_id":"other-model"})");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":false,"accepts_tools":true,"message":"模型服务返回 401 Unauthorized：no"})");
  // A single request: once the plain one fails, the request with tools is not sent, and the answer
  // leaves accepts_tools at true.
  ASSERT_EQ(endpoint.requests().size(), 1u);
  // The unchanged address lends the stored key to the test.
  EXPECT_EQ(endpoint.requests()[0].header("authorization"), "Bearer " + std::string(kStoredKey));
  EXPECT_EQ(file_bytes(), before);
}

// A prober that holds the probe until the test lets it go.
class HeldProbe {
 public:
  // The returned function refers to this object, which must therefore outlive the probe. It works
  // for one probe only, because setting a promise a second time throws.
  ModelProber prober() {
    return [this](const model::Model&) {
      started_.set_value();
      // The limit keeps a test that never releases the probe from hanging; after ten seconds the
      // probe answers anyway.
      released_.wait_for(std::chrono::seconds(10));
      return model::ModelProbeResult{true, false, "连接正常"};
    };
  }
  bool started() { return started_future_.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
  void release() { release_.set_value(); }

 private:
  // Each future is taken from the promise declared just before it, so these members must stay in
  // this order.
  std::promise<void> started_;
  std::future<void> started_future_ = started_.get_future();
  std::promise<void> release_;
  std::future<void> released_ = release_.get_future();
};

TEST_F(AgentModelApiTest, WhatHappensWhileAProbeRunsSurvivesIt) {
  const std::string base = "https://api.example.com/v1";
  struct Case {
    std::string name;
    std::string method;
    std::optional<std::string> body;
    bool file_after;
    std::string model_after;
    std::string key_after;
    std::optional<bool> probe_after;
  };
  // A probe that ends late may add its result only if the stored connection is still the one it
  // tested. A newer key does not make it another connection, a new model does, and cleared
  // settings must not come back.
  const std::vector<Case> cases = {
      {"a save of the same connection", "PUT", save_body(base, "sk-newer"), true, "test-model", "sk-newer", true},
      {"a save of another model", "PUT", R"({"name":"测试连接","base_url":")" + base + R"(","model_id":"next-model"})",
       true, "next-model", std::string(kStoredKey), std::nullopt},
      {"a clear", "DELETE", std::nullopt, false, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    model::AgentModelConfig old = stored_config(base);
    // With no earlier result in the file, a recorded success afterwards can only come from the
    // held probe.
    old.last_probe_ok.reset();
    store(old);
    HeldProbe held;
    std::optional<net::Response> probed;
    // The probe needs its own thread, since waiting for it here would block the change that is
    // meant to happen while it runs.
    std::thread probe([&] {
      probed = runtime_.block_on(
          probe_model_with(app_.state, request("POST", "/api/agent/model/probe", {}, true), held.prober()));
    });
    // The change must come after the probe has begun. Up to the join these checks must not be
    // ASSERTs: returning early would destroy a joinable thread, which ends the whole program.
    EXPECT_TRUE(held.started()) << c.name;
    EXPECT_EQ(call(c.method, "/api/agent/model", c.body).status, 200) << c.name;
    held.release();
    // Joining makes the response visible to this thread and ensures that the handler is done with
    // the file before it is read.
    probe.join();
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->body, R"({"ok":true,"accepts_tools":false,"message":"连接正常"})") << c.name;
    const auto after = stored();
    ASSERT_EQ(after.has_value(), c.file_after) << c.name;
    if (!after) continue;
    EXPECT_EQ(after->model.model_id, c.model_after) << c.name;
    EXPECT_EQ(after->model.key, c.key_after) << c.name;
    EXPECT_EQ(after->last_probe_ok, c.probe_after) << c.name;
    // The stored settings had a different name, so this proves that the result was added to the
    // newer settings and the probe's older copy was not written back.
    EXPECT_EQ(after->model.name, "测试连接") << c.name;
  }
}

TEST_F(AgentModelApiTest, AFailedProbeTaskAnswers500) {
  store(stored_config("https://api.example.com/v1"));
  const std::string before = file_bytes();
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void and would not fit the prober type.
  ModelProber failing = [](const model::Model&) -> model::ModelProbeResult { throw std::runtime_error("boom"); };
  const net::Response res =
      runtime_.block_on(probe_model_with(app_.state, request("POST", "/api/agent/model/probe", {}, true), failing));
  EXPECT_EQ(res.status, 500);
  // The exception's text is appended to the fixed message. The file stays as it was, so a probe
  // that broke down does not replace the last recorded result.
  EXPECT_EQ(res.body, error_body(std::string(kProbeTaskFailed) + "boom"));
  EXPECT_EQ(file_bytes(), before);
}

}  // namespace
}  // namespace vexa::server::api
