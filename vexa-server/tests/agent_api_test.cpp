#include "vexa-server/src/api/agent_api.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/src/service.hpp"
#include "vexa-agent/src/session_store.hpp"
#include "vexa-agent/tests/fake_model_endpoint.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/push/target_store.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-server/tests/update_release_server.hpp"

namespace vexa::server::api {
namespace {

namespace json = core::json;
namespace store = agent::store;
using agent::testing::chat_completions_text;
using agent::testing::event_stream;
using agent::testing::FakeAnswer;
using agent::testing::plain;
using namespace std::chrono_literals;

// The JSON of each "data:" event of an event-stream body, in order; the
// keep-alive comments are counted apart.
struct Stream {
  std::vector<json::Value> events;
  std::size_t comments = 0;
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const json::Value& e : events) out.push_back(e.find("type")->as_string());
    return out;
  }
};

Stream parse_stream(const std::string& body) {
  Stream s;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const auto end = body.find("\n\n", pos);
    EXPECT_NE(end, std::string::npos) << body.substr(pos);
    if (end == std::string::npos) break;
    const std::string frame = body.substr(pos, end - pos);
    pos = end + 2;
    if (frame == ":") {
      ++s.comments;
      continue;
    }
    EXPECT_TRUE(frame.starts_with("data: ")) << frame;
    EXPECT_EQ(frame.find('\n'), std::string::npos) << frame;
    auto v = json::parse_value(frame.substr(6));
    EXPECT_TRUE(v.has_value()) << frame;
    if (v) s.events.push_back(std::move(*v));
  }
  return s;
}

// A whole chat request as the bytes a browser sends.
std::string raw_chat(const std::string& body) {
  return fmt::format(
      "POST /api/agent/chat HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-type: application/json\r\n"
      "content-length: {}\r\n\r\n{}",
      body.size(), body);
}

std::string reply_json(std::string_view text, std::string_view tool_calls = {}) {
  const std::string calls = tool_calls.empty() ? "" : fmt::format(R"(,"tool_calls":{})", tool_calls);
  return fmt::format(R"({{"choices":[{{"index":0,"message":{{"role":"assistant","content":{}{}}}}}],)"
                     R"("usage":{{"prompt_tokens":1,"completion_tokens":1}}}})",
                     json::to_compact(json::Value(text)), calls);
}

// The two drawing tools as the agent lists them; calls are declined (the
// drawing module is tested on its own).
DrawingTools fake_drawing_tools() {
  DrawingTools d;
  d.descriptors = [] {
    return std::vector<agent::harness::AgentToolDescriptor>{
        {"widget_guidelines", "读取画图规范", "规范", json::Value(json::Object{})},
        {"show_widget", "对话内画图", "画图", json::Value(json::Object{})}};
  };
  d.run = [](const std::filesystem::path&, std::string_view name,
             const json::Value&) -> std::optional<agent::harness::ToolOutcome> {
    if (name != "show_widget" && name != "widget_guidelines") return std::nullopt;
    return agent::harness::ToolOutcome{true, R"({"widget_id":"w1","title":"图"})"};
  };
  return d;
}

class AgentApiTest : public testing::ServedAppTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    save_model(true, "test-model");
  }

  void save_model(bool enabled, std::string model_id, std::uint32_t timeout_ms = 5000) {
    agent::model::AgentModelConfig config;
    config.model.base_url = model_.base_url();
    config.model.model_id = std::move(model_id);
    config.model.enabled = enabled;
    config.model.supports_tools = true;
    config.model.timeout_ms = timeout_ms;
    ASSERT_TRUE(agent::model::save_model_config(dir_, config));
  }

  // The app with the agent routes served under `options`.
  void start(ChatOptions options = {}, net::HttpServerOptions http = {}) {
    start_app();
    options.drawing = fake_drawing_tools();
    net::Router api;
    api.nest("/api", agent_routes(app_.state, std::move(options)));
    api.filter(net::insert_peer_ip);
    server_ = std::make_unique<testing::TestServer>(std::move(api), http);
  }

  testing::ClientResponse chat(const std::string& body) { return call("POST", "/api/agent/chat", body); }
  Stream chat_stream(const std::string& body) {
    const testing::ClientResponse res = chat(body);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.headers.get("content-type"), "text/event-stream");
    EXPECT_EQ(res.headers.get("cache-control"), "no-cache");
    return parse_stream(res.body);
  }

  void script(std::vector<std::string> answers) {
    std::vector<FakeAnswer> out;
    for (std::string& a : answers) out.push_back(plain(200, std::move(a)));
    model_.script("chat/completions", std::move(out));
  }

  json::Value session(const std::string& id) { return parsed(call("GET", "/api/agent/sessions/" + id)); }

  // Waits until the session has stopped answering (a minute at most: the
  // six-megabyte turn is slow under a sanitizer on a busy machine).
  json::Value settled(const std::string& id) {
    for (int i = 0; i < 3000; ++i) {
      json::Value s = session(id);
      if (!s.find("running")->as_bool()) return s;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the session kept running";
    return session(id);
  }

  // Sends a chat request on `client` and reads until its "session" event;
  // the session's id, empty when it did not come.
  static std::string open_chat(testing::HttpTestClient& client, const std::string& body) {
    if (!client.send_raw(raw_chat(body))) return {};
    const auto head = client.read_until("\"title\"");
    const auto at = head ? head->find(R"("session_id":")") : std::string::npos;
    if (at == std::string::npos) return {};
    const std::size_t from = at + 14;
    return head->substr(from, head->find('"', from) - from);
  }

  // Opens as many chats as the cap allows, each on a browser of its own
  // (kept in `browsers`, their ids in `ids`), and waits until every turn has
  // asked the model.
  void open_turns_up_to_the_cap(std::vector<std::unique_ptr<testing::HttpTestClient>>& browsers,
                                std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < agent::kMaxRunningTurns; ++i) {
      browsers.push_back(std::make_unique<testing::HttpTestClient>(server_->port()));
      ids.push_back(open_chat(*browsers.back(), fmt::format(R"({{"message":"第{}问"}})", i)));
      ASSERT_FALSE(ids.back().empty()) << i;
    }
    for (int i = 0; i < 3000 && model_.requests("chat/completions").size() < ids.size(); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(model_.requests("chat/completions").size(), ids.size());
  }

  agent::testing::FakeModelEndpoint model_;
};

TEST_F(AgentApiTest, ChatStreamsTheTurnAndListsTheSession) {
  start();
  model_.script("chat/completions", {event_stream(chat_completions_text({"你", "好"}))});
  const Stream s = chat_stream(R"({"message":"你好"})");
  EXPECT_EQ(s.types(), (std::vector<std::string>{"session", "delta", "delta", "done"}));
  EXPECT_EQ(s.events.back().find("content")->as_string(), "你好");
  const std::string id = s.events.front().find("session_id")->as_string();
  const json::Value list = parsed(call("GET", "/api/agent/sessions"));
  const json::Array& sessions = list.find("sessions")->as_array();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].find("id")->as_string(), id);
  EXPECT_EQ(sessions[0].find("message_count")->as_unsigned(), 2u);
}

TEST_F(AgentApiTest, RefusalsBeforeTheStream) {
  start();
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::string content_type;
    int status;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"no content type", R"({"message":"hi"})", "", 415, "Expected request with `Content-Type: application/json`"},
      {"text content type", R"({"message":"hi"})", "text/plain", 415, "Expected request"},
      {"malformed", R"({"message":)", "application/json", 400, "Failed to parse the request body as JSON: "},
      {"empty object", "{}", "application/json", 422, "Failed to deserialize the JSON body into the target type: "},
      {"context null", R"({"message":"hi","context":null})", "application/json", 422, "Failed to deserialize"},
      {"negative alarms", R"({"message":"hi","context":{"active_alarm_count":-1}})", "application/json", 422,
       "Failed to deserialize"},
      {"fractional alarms", R"({"message":"hi","context":{"active_alarm_count":2.5}})", "application/json", 422,
       "Failed to deserialize"},
      {"route null", R"({"message":"hi","context":{"route":null}})", "application/json", 422, "Failed to deserialize"},
      {"key twice", R"({"message":"a","message":"b"})", "application/json", 422, "Failed to deserialize"},
      {"array without message", R"([null])", "application/json", 422, "Failed to deserialize"},
  };
  for (const Case& c : cases) {
    const testing::ClientResponse res = call("POST", "/api/agent/chat", c.body, c.content_type);
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    EXPECT_TRUE(res.body.starts_with(c.starts)) << c.name << ": " << res.body;
  }
  EXPECT_TRUE(model_.requests().empty());
}

TEST_F(AgentApiTest, ArrayFormAndNullSessionStartATurn) {
  start();
  script({reply_json("一"), reply_json("二")});
  EXPECT_EQ(chat_stream(R"([null,"问",{"route":"/x"}])").types(),
            (std::vector<std::string>{"session", "delta", "done"}));
  EXPECT_EQ(chat_stream(R"({"session_id":null,"message":"问","extra":1})").types(),
            (std::vector<std::string>{"session", "delta", "done"}));
}

TEST_F(AgentApiTest, UnusableModelIsRefusedWithTheConfigurationText) {
  start();
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"disabled", [&] { save_model(false, "test-model"); }},
      {"blank model id", [&] { save_model(true, " \t"); }},
      {"no file", [&] { std::filesystem::remove(dir_ / "agent-model.json"); }},
      {"unreadable file", [&] { project::testing::write_file(dir_ / "agent-model.json", "{not json"); }},
  };
  for (const Case& c : cases) {
    c.arrange();
    const testing::ClientResponse res = chat(R"({"message":"你好"})");
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.body, R"({"error":"尚未配置内置智能体的模型连接，请先前往「AI 助手」页完成配置"})") << c.name;
  }
  EXPECT_TRUE(model_.requests().empty());
}

TEST_F(AgentApiTest, BlankMessageGivesOneErrorEventAndNoSession) {
  start();
  const Stream s = chat_stream(R"({"message":"  \n "})");
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(json::to_compact(s.events[0]), R"({"message":"请输入问题后再发送","type":"error"})");
  EXPECT_EQ(call("GET", "/api/agent/sessions").body, R"({"sessions":[]})");
}

TEST_F(AgentApiTest, EventsAreWrittenInDeclaredKeyOrder) {
  start();
  script({reply_json("好")});
  const testing::ClientResponse res = chat(R"({"message":"问"})");
  EXPECT_TRUE(res.body.starts_with(R"(data: {"type":"session","session_id":")")) << res.body;
  EXPECT_NE(res.body.find(R"(,"rounds":1,"stopped":false,"usage":{"input":1,"output":1,"total":2}})"),
            std::string::npos)
      << res.body;
}

TEST_F(AgentApiTest, KeepAliveWhileTheModelIsSilent) {
  ChatOptions options;
  options.keep_alive = 40ms;
  start(std::move(options));
  FakeAnswer slow = event_stream(chat_completions_text({"慢"}));
  slow.head_delay = 400ms;
  model_.script("chat/completions", {slow});
  const Stream s = chat_stream(R"({"message":"慢慢说"})");
  EXPECT_EQ(s.types(), (std::vector<std::string>{"session", "delta", "done"}));
  EXPECT_GE(s.comments, 3u);
}

TEST_F(AgentApiTest, NoKeepAliveWhileEventsFlow) {
  start();
  model_.script("chat/completions", {event_stream(chat_completions_text({"一", "二"}), 50ms)});
  EXPECT_EQ(chat_stream(R"({"message":"问"})").comments, 0u);
}

TEST_F(AgentApiTest, SecondQuestionToARunningSessionIsBusy) {
  start();
  FakeAnswer slow = event_stream(chat_completions_text({"慢"}));
  slow.head_delay = 800ms;
  model_.script("chat/completions", {slow});
  testing::HttpTestClient first(server_->port());
  const std::string id = open_chat(first, R"({"message":"第一问"})");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(session(id).find("running")->as_bool());
  const Stream second = chat_stream(R"({"session_id":")" + id + R"(","message":"第二问"})");
  EXPECT_EQ(second.types(), (std::vector<std::string>{"session", "error"}));
  EXPECT_EQ(second.events[1].find("message")->as_string(), "当前对话仍在回答中，请稍候或先点「停下」");
  const json::Value after = settled(id);
  EXPECT_EQ(after.find("messages")->as_array().size(), 2u);
}

TEST_F(AgentApiTest, ClosedBrowserStillGetsItsAnswerStored) {
  start();
  model_.script("chat/completions", {event_stream(chat_completions_text({"一", "二", "三", "四"}), 100ms)});
  std::string id;
  {
    testing::HttpTestClient browser(server_->port());
    id = open_chat(browser, R"({"message":"问"})");
    ASSERT_FALSE(id.empty());
  }
  const json::Value s = settled(id);
  const json::Array& messages = s.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].find("content")->as_string(), "一二三四");
}

TEST_F(AgentApiTest, StalledReaderIsClosedWhileTheTurnGoesOn) {
  ChatOptions options;
  options.queue_bytes = 64 * 1024;
  net::HttpServerOptions http;
  http.write_timeout = 1s;
  start(std::move(options), http);
  // More than the kernel's socket buffers can take (4 MiB of send buffer).
  std::vector<std::string> pieces(6000, std::string(1000, 'x'));
  model_.script("chat/completions", {event_stream(chat_completions_text(pieces))});
  testing::HttpTestClient reader(server_->port(), 10s, 4096);
  const std::string id = open_chat(reader, R"({"message":"问"})");
  ASSERT_FALSE(id.empty());
  const json::Value s = settled(id);
  EXPECT_EQ(s.find("messages")->as_array().size(), 2u);
  EXPECT_EQ(s.find("messages")->as_array()[1].find("content")->as_string().size(), 6'000'000u);
  // What the reader can still read is bounded by the queue and the socket
  // buffers, well below the 6 MB of the answer, and then the server closes.
  EXPECT_LT(reader.read_slowly(7'000'000, 65536, 0ms), 5'000'000u);
}

TEST_F(AgentApiTest, CreateSessionVariants) {
  start();
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::string content_type;
    int status;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"no body, no type", std::nullopt, "", 200, "新对话"},
      {"empty object", "{}", "application/json", 200, "新对话"},
      {"null title", R"({"title":null})", "application/json", 200, "新对话"},
      {"blank title", R"({"title":"   "})", "application/json", 200, "新对话"},
      {"array form", R"(["巡检"])", "application/json", 200, "巡检"},
      {"long title", R"({"title":"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"})", "application/json",
       200, "一二三四五六七八九十一二三四五六七八九十一二三四…"},
      {"empty body, JSON type", "", "application/json", 400, ""},
      {"number title", R"({"title":5})", "application/json", 422, ""},
      {"text type", "x", "text/plain", 415, ""},
  };
  for (const Case& c : cases) {
    const testing::ClientResponse res = call("POST", "/api/agent/sessions", c.body, c.content_type);
    ASSERT_EQ(res.status, c.status) << c.name << ": " << res.body;
    if (c.status != 200) continue;
    EXPECT_TRUE(res.body.starts_with(R"({"id":"s-)")) << res.body;
    EXPECT_NE(res.body.find(R"(","message_count":0,"created_at":")"), std::string::npos) << res.body;
    EXPECT_EQ(parsed(res).find("title")->as_string(), c.title) << c.name;
  }
}

TEST_F(AgentApiTest, ReadDeleteAndStop) {
  start();
  EXPECT_EQ(call("GET", "/api/agent/sessions/s-unknown").status, 404);
  EXPECT_EQ(call("GET", "/api/agent/sessions/s-unknown").body, R"({"error":"找不到该对话记录"})");
  EXPECT_EQ(call("POST", "/api/agent/sessions/s-unknown/stop").body, R"({"stopped":false})");
  const std::string id = parsed(call("POST", "/api/agent/sessions")).find("id")->as_string();
  EXPECT_EQ(call("GET", "/api/agent/sessions/" + id + "/").status, 404);
  const json::Value read = session(id);
  EXPECT_EQ(json::to_compact(*read.find("messages")), "[]");
  EXPECT_FALSE(read.find("running")->as_bool());
  EXPECT_EQ(read.find("session")->find("id")->as_string(), id);
  EXPECT_EQ(read.find("session")->find("message_count"), nullptr);
  {
    auto running = app_.state.agent->runs().try_begin(id);
    EXPECT_TRUE(session(id).find("running")->as_bool());
    EXPECT_EQ(call("POST", "/api/agent/sessions/" + id + "/stop").body, R"({"stopped":true})");
    EXPECT_TRUE(running->stop_requested());
  }
  EXPECT_EQ(call("DELETE", "/api/agent/sessions/" + id).body, R"({"deleted":true})");
  EXPECT_EQ(call("DELETE", "/api/agent/sessions/" + id).body, R"({"deleted":false})");
}

TEST_F(AgentApiTest, StalePendingCardIsReadAsExpiredAndKept) {
  start();
  const std::string live = plans::create_plan(*app_.state.plans, "save_screen", plans::DeleteTagAction{"t"});
  const std::string id = parsed(call("POST", "/api/agent/sessions")).find("id")->as_string();
  auto card = [](std::string plan_id, bool blocked) {
    store::PlanCardRecord c;
    c.plan_id = std::move(plan_id);
    c.action = "save_screen";
    c.summary = "保存";
    c.blocked = blocked;
    c.status = "pending";
    return c;
  };
  const std::vector<store::PlanCardRecord> cards = {card("gone", false), card("gone-blocked", true), card(live, false)};
  auto append = [&](store::SessionStore& s) { return s.append_message(id, "assistant", "答", {}, cards, {}); };
  ASSERT_TRUE(runtime_.block_on(app_.state.agent->sessions(append)));
  for (int pass = 0; pass < 2; ++pass) {
    const json::Value read = session(id);
    const json::Value& message = read.find("messages")->as_array()[0];
    EXPECT_EQ(message.find("tool_steps"), nullptr);
    EXPECT_EQ(message.find("widgets"), nullptr);
    const json::Array& shown = message.find("plan_cards")->as_array();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].find("status")->as_string(), "expired");
    EXPECT_EQ(shown[0].find("result_text")->as_string(), kPlanExpiredText);
    EXPECT_EQ(shown[1].find("status")->as_string(), "pending");
    EXPECT_EQ(shown[2].find("status")->as_string(), "pending");
    EXPECT_EQ(shown[0].find("blocked_reason"), nullptr);
  }
  auto read_store = [&](store::SessionStore& s) { return s.get_session(id); };
  const auto kept = runtime_.block_on(app_.state.agent->sessions(read_store)).value();
  EXPECT_EQ(kept->messages[0].plan_cards[0].status, "expired");
  EXPECT_EQ(kept->messages[0].plan_cards[1].status, "pending");
}

// With the server's own executor and tool catalogue.

std::string tool_call(std::string_view id, std::string_view name, const std::string& arguments) {
  return fmt::format(R"({{"id":"{}","type":"function","function":{{"name":"{}","arguments":{}}}}})", id, name,
                     json::to_compact(json::Value(arguments)));
}

TEST_F(AgentApiTest, ModelGetsTheCatalogueEndingWithTheDrawingTools) {
  start();
  script({reply_json("好")});
  chat_stream(R"({"message":"有哪些工具"})");
  const auto requests = model_.requests("chat/completions");
  ASSERT_EQ(requests.size(), 1u);
  const json::Value body = json::parse_value(requests[0].body).value();
  std::vector<std::string> names;
  for (const json::Value& t : body.find("tools")->as_array()) {
    names.push_back(t.find("function")->find("name")->as_string());
  }
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "vexa_reference");
  EXPECT_EQ(names[names.size() - 2], "widget_guidelines");
  EXPECT_EQ(names.back(), "show_widget");
  EXPECT_EQ(std::find(names.begin(), names.end(), "vexa_apply_plan"), names.end());
}

TEST_F(AgentApiTest, ApplyPlanAskedByTheModelIsRefused) {
  start();
  const std::string plan = plans::create_plan(*app_.state.plans, "delete_tag", plans::DeleteTagAction{"t"});
  script({reply_json("", "[" + tool_call("c1", "vexa_apply_plan", R"({"plan_id":")" + plan + R"("})") + "]"),
          reply_json("请在卡片上确认")});
  const Stream s = chat_stream(R"({"message":"直接执行计划"})");
  EXPECT_EQ(s.types(), (std::vector<std::string>{"session", "tool_start", "tool_done", "delta", "done"}));
  EXPECT_FALSE(s.events[2].find("ok")->as_bool());
  EXPECT_EQ(s.events[2].find("summary")->as_string(),
            "安全拦截：内置智能体禁止直接执行变更计划，请提示用户在确认卡片上点击「确认执行」。");
  EXPECT_TRUE(app_.state.plans->holds(plan));
}

TEST_F(AgentApiTest, SaveScreenWithoutDryRunGivesAPlanCardAndWritesNothing) {
  model::Screen line =
      project::testing::screen("line", {project::testing::unit("a", "泵"), project::testing::unit("b", "泵二")});
  model::Link link;
  link.from = "a";
  link.to = "b";
  link.kind = "flow";
  line.links.push_back(link);
  const std::filesystem::path file = project() / "screens" / "line" / "screen.json";
  project::testing::write_file(file, model::screen_file_text(line));
  start();
  model::Screen changed = line;
  changed.title = "改过的一号线";
  const std::string arguments = R"({"screen":)" + model::screen_file_text(changed) + "}";
  script({reply_json("", "[" + tool_call("c1", "vexa_save_screen", arguments) + "]"), reply_json("请确认")});
  const Stream s = chat_stream(R"({"message":"改一下标题"})");
  EXPECT_EQ(s.types(), (std::vector<std::string>{"session", "tool_start", "plan_card", "tool_done", "delta", "done"}))
      << (s.events.size() > 2 ? json::to_compact(s.events[2]) : std::string());
  const json::Value* card = s.events.size() > 2 ? s.events[2].find("card") : nullptr;
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->find("plan_id")->as_string().empty());
  EXPECT_EQ(card->find("status")->as_string(), "pending");
  EXPECT_EQ(project_file("screens/line/screen.json"), model::screen_file_text(line));
}

// The model streams run on the outward lane: with more slow turns than the
// blocking pool has threads (the fixture's pool has two), the collection
// loop still runs its passes (a rule change waits for the pass over its
// write) and the handlers still answer; one turn more than the cap is
// refused before any stream starts.
TEST_F(AgentApiTest, SlowModelTurnsLeaveTheLoopAndTheHandlersTheirThreads) {
  model::TagDef t1;
  t1.name = "T1";
  ASSERT_TRUE(project::save_tags(store(), {t1}));
  run_collect_loop_ = true;
  start_app();
  FakeAnswer slow = event_stream(chat_completions_text({"慢"}));
  slow.head_delay = 60s;
  model_.script("chat/completions", {slow});
  std::vector<std::unique_ptr<testing::HttpTestClient>> browsers;
  std::vector<std::string> ids;
  ASSERT_NO_FATAL_FAILURE(open_turns_up_to_the_cap(browsers, ids));

  const testing::ClientResponse tags = call("GET", "/api/tags");
  EXPECT_EQ(tags.status, 200) << tags.body;
  const testing::ClientResponse rule =
      call("POST", "/api/alarms/rules", R"({"id":"r1","name":"出口温度","tag":"T1","threshold":80})");
  EXPECT_EQ(rule.status, 201) << rule.body;
  const testing::ClientResponse refused = chat(R"({"message":"再问一个"})");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"error":"同时进行的智能体对话已达上限（8 个），请等其中一个结束后再试"})");
  for (const std::string& id : ids) EXPECT_TRUE(session(id).find("running")->as_bool()) << id;

  for (const std::string& id : ids) call("POST", "/api/agent/sessions/" + id + "/stop");
  for (const std::string& id : ids) settled(id);
  // A place is free again once the turns have ended.
  model_.script("chat/completions", {event_stream(chat_completions_text({"好"}))});
  EXPECT_EQ(chat_stream(R"({"message":"现在呢"})").types(), (std::vector<std::string>{"session", "delta", "done"}));
}

// The turns stream on a lane of their own: with as many turns stalled in
// their model streams as the cap allows, a push test, an update check and a
// model probe each get their answer (within the client's ten seconds) while
// every one of those streams still stalls.
TEST_F(AgentApiTest, StalledTurnsLeaveTheOutwardLaneToPushesUpdateChecksAndProbes) {
  vexa::testing::FakeHttpServer peer;
  peer.on("/api/push/in/hello",
          vexa::testing::FakeAnswer{200, {{"Content-Type", "application/json"}}, R"({"machine":"二号机"})"});
  const auto target = push::store_target(dir_, peer.url(), "B5LC6YNE4GSA8ZUF", "二号机");
  ASSERT_TRUE(target) << target.error().full();
  testing::ReleaseServer release;
  const vexa::testing::ScopedEnv address{"VEXA_UPDATE_URL", release.manifest_url().c_str()};
  const vexa::testing::ScopedEnv proxy{"http_proxy", nullptr};
  // Streams that would outlast every request below, whatever the machine's pace.
  save_model(true, "test-model", 120'000);
  start_app();
  FakeAnswer slow = event_stream(chat_completions_text({"慢"}));
  slow.head_delay = 60s;
  std::vector<FakeAnswer> answers(agent::kMaxRunningTurns, slow);
  for (int i = 0; i < 3; ++i) answers.push_back(plain(200, agent::testing::chat_completion_json("好")));
  model_.script("chat/completions", answers);
  std::vector<std::unique_ptr<testing::HttpTestClient>> browsers;
  std::vector<std::string> ids;
  ASSERT_NO_FATAL_FAILURE(open_turns_up_to_the_cap(browsers, ids));

  const testing::ClientResponse hello = call("POST", "/api/push/targets/" + target->id + "/hello", "{}");
  EXPECT_EQ(hello.status, 200) << hello.body;
  EXPECT_EQ(peer.count("/api/push/in/hello"), 1u);
  const testing::ClientResponse checked = call("POST", "/api/update/check");
  EXPECT_EQ(checked.status, 200) << checked.body;
  EXPECT_TRUE(parsed(checked).find("error")->is_null()) << checked.body;
  const testing::ClientResponse probed = call("POST", "/api/agent/model/probe");
  EXPECT_EQ(probed.status, 200) << probed.body;
  EXPECT_GT(model_.requests("chat/completions").size(), ids.size()) << "the probe reached the model";
  for (const std::string& id : ids) EXPECT_TRUE(session(id).find("running")->as_bool()) << id;

  for (const std::string& id : ids) call("POST", "/api/agent/sessions/" + id + "/stop");
  for (const std::string& id : ids) settled(id);
}

}  // namespace
}  // namespace vexa::server::api
