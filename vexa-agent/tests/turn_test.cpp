/*
 * Runs whole agent turns against a scripted model endpoint, an in-memory session store and a fake
 * tool bridge, then checks the events sent, the messages stored and the requests the model
 * received. The fixture's inputs() ties these parts together, and run() blocks until the turn's
 * coroutine has finished before it returns the recorded events. Answers and hooks therefore have
 * to be in place before run(). Hooks on the sink and the tools execute in the middle of the turn,
 * which lets a test request a stop at an exact point.
 */
#include "vexa-agent/src/turn.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-agent/src/session_store.hpp"
#include "vexa-agent/tests/model_endpoint_fixture.hpp"
#include "vexa-agent/tests/wire_fixture.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::agent::harness {
namespace {

namespace json = core::json;
using agent::testing::event_stream;
using agent::testing::plain;
using model::testing::json_of;
using namespace std::chrono_literals;

// Keeps every event; `on_event` runs first (outside the lock).
class RecordingSink final : public TurnEvents {
 public:
  void send(AgentEvent event) override {
    if (on_event) on_event(event);
    // The hook has already run by now, so it still sees events that are not kept. send() returns
    // nothing, so the turn is not told that the event was dropped.
    if (dropping) return;
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<AgentEvent> events() const {
    // Hands out a copy made under the lock, so the caller's list does not change if more events
    // arrive.
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::function<void(const AgentEvent&)> on_event;
  bool dropping = false;  // a reader that has gone away

 private:
  mutable std::mutex mutex_;
  std::vector<AgentEvent> events_;
};

// A tool bridge with a fixed list whose calls answer from `answer`.
class FakeTools final : public AgentTools {
 public:
  std::vector<AgentToolDescriptor> tools() const override {
    if (on_list) on_list();
    return list;
  }
  // Name and arguments are taken by value, so they live in the coroutine frame and not in the
  // caller's expression.
  asio::awaitable<ToolOutcome> call(std::string name, json::Value arguments) const override {
    // Recorded before the answer is made, so calls.size() counts started calls, including one
    // whose answer requests a stop.
    calls.emplace_back(name, arguments);
    ToolOutcome out;
    out.ok = true;
    out.text = R"({"tags":[]})";
    // Without an answer function the call succeeds with an empty tag list, which the turn
    // summarises as 0 variables.
    if (answer) out = answer(name, arguments);
    co_return out;
  }

  // The list includes vexa_apply_plan on purpose: the tests check that it is neither offered to
  // the model nor run when the model asks for it.
  std::vector<AgentToolDescriptor> list = {
      {"vexa_tags_list", "查询变量", "列出变量", json_of(R"({"type":"object"})")},
      {"vexa_apply_plan", "执行计划", "执行", json_of(R"({"type":"object"})")},
      {"vexa_save_screen", "保存画面", "保存", json_of(R"({"type":"object"})")},
  };
  std::function<ToolOutcome(const std::string&, const json::Value&)> answer;
  std::function<void()> on_list;
  // Mutable because call() is const. There is no lock, so tests read it only after run() has
  // returned.
  mutable std::vector<std::pair<std::string, json::Value>> calls;
};

// A session store whose saves of answers fail; everything else is the real
// store's.
class AnswerSaveFails final : public store::SessionStore {
 public:
  AnswerSaveFails() : real_(store::open_session_database(":memory:").value()) {}

  core::Result<store::SessionSummary> create_session(std::string_view title) override {
    return real_->create_session(title);
  }
  core::Result<store::SessionSummary> ensure_session(std::optional<std::string_view> id,
                                                     std::string_view question) override {
    return real_->ensure_session(id, question);
  }
  core::Result<std::vector<store::SessionSummary>> list_sessions() override { return real_->list_sessions(); }
  core::Result<std::optional<store::SessionDetail>> get_session(std::string_view id) override {
    return real_->get_session(id);
  }
  core::Result<std::int64_t> append_message(std::string_view session_id, std::string_view role,
                                            std::string_view content, const std::vector<store::ToolStepRecord>& steps,
                                            const std::vector<store::PlanCardRecord>& cards,
                                            const std::vector<store::WidgetCardRecord>& widgets) override {
    // Only the assistant role fails. The user's question is still stored, so the turn gets as far
    // as its answer before it meets the error.
    if (role == "assistant") return core::fail("database or disk is full", core::ErrorKind::kInternal);
    return real_->append_message(session_id, role, content, steps, cards, widgets);
  }
  core::Result<bool> delete_session(std::string_view id) override { return real_->delete_session(id); }
  core::Result<std::vector<model::ChatMessage>> history_for_model(std::string_view id, std::size_t count) override {
    return real_->history_for_model(id, count);
  }
  core::Result<void> set_plan_card_status(std::string_view plan_id, std::string_view status,
                                          std::string_view text) override {
    return real_->set_plan_card_status(plan_id, status, text);
  }

 private:
  std::unique_ptr<store::SessionStore> real_;
};

std::string type_of(const AgentEvent& e) {
  // Indexed by the variant's position, so the names must stay in the order of AgentEvent's
  // alternatives, and a new alternative needs its name at the same place.
  static const char* names[] = {"session", "delta", "tool_start", "tool_done", "plan_card", "widget", "done", "error"};
  return names[e.index()];
}

// One chat-completions answer: the text and the tool calls given as JSON.
std::string reply(std::string_view text, std::string_view tool_calls = {}, int input = 100, int output = 20) {
  // The calls are inserted as raw JSON and must form an array. With none given, the field is left
  // out entirely and not sent as an empty list.
  const std::string calls = tool_calls.empty() ? "" : fmt::format(R"(,"tool_calls":{})", tool_calls);
  return fmt::format(R"({{"choices":[{{"index":0,"message":{{"role":"assistant","content":{}{}}}}}],)"
                     R"("usage":{{"prompt_tokens":{},"completion_tokens":{}}}}})",
                     json::to_compact(json::Value(text)), calls, input, output);
}

// The arguments arrive as JSON text and are encoded once more, because this wire format carries
// them as a string: {} is sent as "{}". The id and name are inserted unescaped, so they must not
// contain quotes or backslashes.
std::string call_of(std::string_view id, std::string_view name, std::string_view arguments = "{}") {
  return fmt::format(R"({{"id":"{}","type":"function","function":{{"name":"{}","arguments":{}}}}})", id, name,
                     json::to_compact(json::Value(arguments)));
}

class TurnTest : public agent::testing::ModelEndpointTest {
 protected:
  // GoogleTest builds a new fixture for each test, so a test starts with an empty database of its
  // own.
  TurnTest()
      : agent_(std::make_shared<AgentService>(store::open_session_database(":memory:").value(), core::BlockingPool{})) {
  }

  // These answers are complete JSON bodies and not streams, so the text of a round reaches the
  // sink as one delta. If the turn asks more often than there are answers, the last one is served
  // again.
  void script(std::vector<std::string> answers) {
    std::vector<agent::testing::FakeAnswer> out;
    for (std::string& a : answers) out.push_back(plain(200, std::move(a)));
    endpoint_.script("chat/completions", std::move(out));
  }

  TurnInputs inputs(std::string message, std::optional<std::string> session_id = std::nullopt) {
    TurnInputs in;
    in.model = model();
    in.message = std::move(message);
    in.session_id = std::move(session_id);
    // The agent pointer is copied here, so a test that swaps agent_ must do it before calling
    // inputs() or run(). Hooks may still be set on the sink and tools afterwards, since those
    // objects are shared.
    in.agent = agent_;
    in.tools = tools_;
    in.events = sink_;
    in.blocking = runtime_.blocking();
    return in;
  }

  std::vector<AgentEvent> run(TurnInputs in) {
    runtime_.block_on(run_turn(std::move(in)));
    // The sink is not cleared between turns: a second run() in the same test returns the events of
    // both.
    return sink_->events();
  }
  std::vector<AgentEvent> run(std::string message) { return run(inputs(std::move(message))); }

  static std::vector<std::string> types(const std::vector<AgentEvent>& events) {
    std::vector<std::string> out;
    for (const AgentEvent& e : events) out.push_back(type_of(e));
    return out;
  }
  // The reference points into the given list, so a caller that keeps it must keep the list as
  // well. Tests that pass a temporary copy the wanted field within the same statement.
  static const DoneEvent& done_of(const std::vector<AgentEvent>& events) {
    EXPECT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<DoneEvent>(events.back())) << type_of(events.back());
    // Returned when the last event is of another type, so the test records a failed expectation
    // and carries on without a bad variant access.
    static const DoneEvent none;
    return std::holds_alternative<DoneEvent>(events.back()) ? std::get<DoneEvent>(events.back()) : none;
  }

  std::vector<store::SessionSummary> sessions() const {
    return runtime_.block_on(agent_->sessions([](store::SessionStore& s) { return s.list_sessions(); })).value();
  }
  std::vector<store::StoredMessage> stored(const std::string& id) const {
    auto d = runtime_.block_on(agent_->sessions([&](store::SessionStore& s) { return s.get_session(id); })).value();
    // An unknown session and a session without messages both give an empty list.
    return d ? d->messages : std::vector<store::StoredMessage>{};
  }

  // The conversation of the n-th model request.
  json::Array sent_messages(std::size_t n) const {
    // The index counts from 0 over all turns of the test, so sent_messages(1) is the second
    // request, whether it came from round 2 or from a second turn.
    const auto requests = endpoint_.requests("chat/completions");
    EXPECT_GT(requests.size(), n);
    // EXPECT_GT does not leave the function, so this check is what keeps requests[n] in range.
    if (requests.size() <= n) return {};
    return json_of(requests[n].body).find("messages")->as_array();
  }

  // Declared first among these members and so destroyed last, after the fixture has let go of the
  // agent, tools and sink. Mutable so that const helpers such as stored() can block on it.
  mutable core::AsyncRuntime runtime_{2, 4};
  std::shared_ptr<AgentService> agent_;
  std::shared_ptr<FakeTools> tools_ = std::make_shared<FakeTools>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::string session_;  // the turn's session, once its "session" event went out
};

TEST_F(TurnTest, OneRoundAnswersInText) {
  // Two streamed pieces, which is why two delta events are expected; the finish and usage events
  // that follow them add none.
  endpoint_.script("chat/completions", {event_stream(agent::testing::chat_completions_text({"你好", "，我在"}))});
  const auto events = run("  你好  ");
  EXPECT_EQ(types(events), (std::vector<std::string>{"session", "delta", "delta", "done"}));
  const DoneEvent& done = done_of(events);
  EXPECT_EQ(done.content, "你好，我在");
  EXPECT_EQ(done.rounds, 1u);
  EXPECT_FALSE(done.stopped);
  const auto& session = std::get<SessionEvent>(events.front());
  // The surrounding spaces are trimmed once for all uses: title, stored message and the text sent
  // to the model.
  EXPECT_EQ(session.title, "你好");
  EXPECT_EQ(done.session_id, session.session_id);
  const auto messages = stored(session.session_id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(messages[0].content, "你好");
  EXPECT_EQ(messages[1].role, "assistant");
  EXPECT_EQ(messages[1].content, "你好，我在");
  // The model saw the system prompt and the trimmed question, with the tools
  // but without vexa_apply_plan.
  const json::Array sent = sent_messages(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].find("role")->as_string(), "system");
  EXPECT_EQ(sent[1].find("content")->as_string(), "你好");
  const std::string body = endpoint_.requests("chat/completions")[0].body;
  EXPECT_NE(body.find("vexa_tags_list"), std::string::npos);
  EXPECT_EQ(body.find("vexa_apply_plan"), std::string::npos);
  // The display title stays out of the request; it is meant for the events, as the tool_start
  // check in the next test shows.
  EXPECT_EQ(body.find("查询变量"), std::string::npos);
}

TEST_F(TurnTest, TwoRoundsInOrder) {
  // The first round has both text and a call, the second only text, and a round without calls ends
  // the turn.
  script({reply("先查一下", "[" + call_of("c1", "vexa_tags_list") + "]"), reply("共有 0 个变量")});
  const auto events = run("有哪些变量");
  EXPECT_EQ(types(events),
            (std::vector<std::string>{"session", "delta", "delta", "tool_start", "tool_done", "delta", "done"}));
  EXPECT_EQ(std::get<DeltaEvent>(events[1]).text, "先查一下");
  // The separator is a delta of its own, sent before the tool starts, so that the text of the next
  // round begins a new paragraph for the reader.
  EXPECT_EQ(std::get<DeltaEvent>(events[2]).text, "\n\n");
  const auto& start = std::get<ToolStartEvent>(events[3]);
  EXPECT_EQ(start.call_id, "c1");
  EXPECT_EQ(start.title, "查询变量");
  const auto& tool_done = std::get<ToolDoneEvent>(events[4]);
  EXPECT_TRUE(tool_done.ok);
  EXPECT_EQ(tool_done.summary, "读取到 0 个变量");
  const DoneEvent& done = done_of(events);
  // Only the last round's text counts as the answer, although the reader also saw the first
  // round's text as a delta.
  EXPECT_EQ(done.content, "共有 0 个变量");
  EXPECT_EQ(done.rounds, 2u);
  // The second request carries the first reply and the tool's answer.
  const json::Array sent = sent_messages(1);
  // The four are the system prompt, the question, the assistant message with its call and the tool
  // message.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_NE(sent[2].find("tool_calls"), nullptr);
  EXPECT_EQ(sent[3].find("tool_call_id")->as_string(), "c1");
  EXPECT_EQ(sent[3].find("content")->as_string(), R"({"tags":[]})");
  const auto messages = stored(done.session_id);
  // Still just question and answer: the tool step is attached to the answer and gets no message of
  // its own.
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(messages[1].tool_steps.size(), 1u);
  EXPECT_EQ(messages[1].tool_steps[0],
            (store::ToolStepRecord{"c1", "vexa_tags_list", "查询变量", true, "读取到 0 个变量"}));
}

TEST_F(TurnTest, BlankRoundTextSendsNoSeparator) {
  // The first round's text is whitespace only, so there is no visible paragraph to separate from
  // the next round.
  script({reply(" \n", "[" + call_of("c1", "vexa_tags_list") + "]"), reply("好")});
  const auto events = run("查");
  // The blank text itself still streams; only the separator is left out.
  EXPECT_EQ(types(events), (std::vector<std::string>{"session", "delta", "tool_start", "tool_done", "delta", "done"}));
  EXPECT_EQ(std::get<DeltaEvent>(events[1]).text, " \n");
}

TEST_F(TurnTest, SixteenRoundsOfToolsEndWithTheLimitText) {
  // The single answer is repeated for all requests, so the model never stops asking for tools and
  // only the round limit can end the turn.
  script({reply("", "[" + call_of("", "vexa_tags_list") + "]")});
  const auto events = run("一直查");
  const DoneEvent& done = done_of(events);
  EXPECT_EQ(done.rounds, 16u);
  EXPECT_FALSE(done.stopped);
  EXPECT_EQ(done.content, kRoundLimitText);
  ASSERT_GE(events.size(), 2u);
  // The limit text also goes out as a delta just before done, so a reader who only joins deltas
  // sees it too.
  EXPECT_EQ(std::get<DeltaEvent>(events[events.size() - 2]).text, kRoundLimitText);
  // After the sixteenth round's tool has run there is no further request; the closing text comes
  // from the turn itself.
  EXPECT_EQ(endpoint_.requests("chat/completions").size(), 16u);
  EXPECT_EQ(tools_->calls.size(), 16u);
  const auto messages = stored(done.session_id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].content, kRoundLimitText);
  EXPECT_EQ(messages[1].tool_steps.size(), 16u);
}

TEST_F(TurnTest, CallsWithoutIdGetGeneratedIds) {
  const std::string no_id = R"({"type":"function","function":{"name":"vexa_tags_list","arguments":"{}"}})";
  // Round 1 supplies its id, round 2 leaves out both.
  script({reply("", "[" + call_of("given", "vexa_tags_list") + "]"), reply("", "[" + no_id + "," + no_id + "]"),
          reply("好")});
  std::vector<std::string> ids;
  for (const AgentEvent& e : run("查两次")) {
    if (const auto* start = std::get_if<ToolStartEvent>(&e)) ids.push_back(start->call_id);
  }
  // A generated id holds the round, counted from 1, and the call's place in it, counted from 0.
  // Round 2 thus yields call_2_0 and call_2_1, which keeps two calls to the same tool apart.
  EXPECT_EQ(ids, (std::vector<std::string>{"given", "call_2_0", "call_2_1"}));

  // The assistant message sent back carries the ids its tool messages answer.
  std::vector<std::string> asked;
  std::vector<std::string> answered;
  // The third request carries the conversation of both earlier rounds, so all three ids appear in
  // it.
  for (const json::Value& m : sent_messages(2)) {
    if (const json::Value* calls = m.find("tool_calls")) {
      for (const json::Value& c : calls->as_array()) asked.push_back(c.find("id")->as_string());
    }
    if (const json::Value* id = m.find("tool_call_id")) answered.push_back(id->as_string());
  }
  EXPECT_EQ(asked, ids);
  EXPECT_EQ(answered, ids);
}

TEST_F(TurnTest, ArgumentsThatAreNoJsonTextBecomeAnEmptyObject) {
  // Here the arguments are a real JSON object where the format wants a string. The tool receives
  // {} and the value of "a" is lost.
  const std::string object_args = R"({"type":"function","function":{"name":"vexa_tags_list","arguments":{"a":1}}})";
  script(
      {reply("", "[" + call_of("c1", "vexa_tags_list", "not json") + "," + object_args + "," +
                     call_of("c3", "vexa_tags_list", R"({"q":"泵"})") + "," + call_of("c4", "vexa_tags_list", "[1]") +
                     "," + call_of("c5", "vexa_save_screen", R"({"screen":{}})") + "]"),
       reply("好")});
  run("查");
  ASSERT_EQ(tools_->calls.size(), 5u);
  std::vector<std::string> reached;
  for (const auto& [name, args] : tools_->calls) reached.push_back(json::to_compact(args));
  // In order: text that does not parse gives {}, a non-string gives {}, valid text passes through,
  // and so does valid JSON that is no object, like [1]. The call to vexa_save_screen gains dry_run
  // set to true, although the model did not ask for it.
  EXPECT_EQ(reached, (std::vector<std::string>{"{}", "{}", R"({"q":"泵"})", "[1]", R"({"dry_run":true,"screen":{}})"}));
}

TEST_F(TurnTest, ApplyPlanIsRefusedWithoutRunning) {
  // The spaces around the name are deliberate: the name has to be trimmed before it is compared,
  // or the padded form would miss the refusal.
  script({reply("", "[" + call_of("c1", " vexa_apply_plan ", R"({"plan_id":"p1"})") + "]"), reply("请确认卡片")});
  const auto events = run("直接执行");
  EXPECT_EQ(types(events), (std::vector<std::string>{"session", "tool_start", "tool_done", "delta", "done"}));
  EXPECT_TRUE(tools_->calls.empty());
  const auto& refused = std::get<ToolDoneEvent>(events[2]);
  EXPECT_EQ(refused.name, "vexa_apply_plan");
  // The refused call still gets its title from the tool list, so the reader sees the usual start
  // and done pair.
  EXPECT_EQ(refused.title, "执行计划");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.summary, kApplyPlanRefusal);
  // The model receives the refusal as the result of its call, so the conversation stays complete
  // and a second round can answer.
  EXPECT_EQ(sent_messages(1).back().find("content")->as_string(), kApplyPlanRefusal);
}

TEST_F(TurnTest, CardsComeBetweenStartAndDoneAndAreStored) {
  tools_->answer = [](const std::string& name, const json::Value&) {
    // show_widget is not in the fake's list, yet the call reaches the bridge: the list is not used
    // to filter what the model asks for.
    if (name == "show_widget") return ToolOutcome{true, R"({"widget_id":"w1","title":"对比"})"};
    return ToolOutcome{true, R"({"plan_id":"plan-1","action":"save_screen","summary":"保存画面"})"};
  };
  script({reply("", "[" + call_of("c1", "vexa_save_screen") + "," + call_of("c2", "show_widget") + "]"), reply("好")});
  const auto events = run("建画面并画图");
  EXPECT_EQ(types(events), (std::vector<std::string>{"session", "tool_start", "plan_card", "tool_done", "tool_start",
                                                     "widget", "tool_done", "delta", "done"}));
  EXPECT_EQ(std::get<PlanCardEvent>(events[2]).card.plan_id, "plan-1");
  // The plan's own summary field becomes the summary of the tool step.
  EXPECT_EQ(std::get<ToolDoneEvent>(events[3]).summary, "保存画面");
  const auto messages = stored(done_of(events).session_id);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(messages[1].plan_cards.size(), 1u);
  // The tool result has no status field; pending is what a new card is stored with.
  EXPECT_EQ(messages[1].plan_cards[0].status, "pending");
  EXPECT_EQ(messages[1].widgets, (std::vector<store::WidgetCardRecord>{{"w1", "对比"}}));
}

TEST_F(TurnTest, StopWhileTheModelStreams) {
  endpoint_.script("chat/completions",
                   {event_stream(agent::testing::chat_completions_text({"一", "二", "三", "四", "五"}), 100ms)});
  sink_->on_event = [this](const AgentEvent& e) {
    if (const auto* s = std::get_if<SessionEvent>(&e)) session_ = s->session_id;
    // The first delta triggers the request. The session event comes earlier, so session_ is
    // already filled; later deltas may repeat the request.
    if (std::holds_alternative<DeltaEvent>(e)) agent_->runs().request_stop(session_);
  };
  const auto events = run("说五个字");
  for (const AgentEvent& e : events) EXPECT_FALSE(std::holds_alternative<ErrorEvent>(e));
  const DoneEvent& done = done_of(events);
  EXPECT_TRUE(done.stopped);
  // The interrupted round counts, but its partial text is dropped in favour of the fixed stop
  // text, both in the event and in the store.
  EXPECT_EQ(done.rounds, 1u);
  EXPECT_EQ(done.content, kStoppedText);
  EXPECT_EQ(stored(done.session_id).back().content, kStoppedText);
  EXPECT_FALSE(agent_->runs().is_running(done.session_id));
}

TEST_F(TurnTest, StopDuringAToolSkipsTheRestOfTheRound) {
  sink_->on_event = [this](const AgentEvent& e) {
    if (const auto* s = std::get_if<SessionEvent>(&e)) session_ = s->session_id;
  };
  tools_->answer = [this](const std::string&, const json::Value&) {
    // The stop arrives while the first call is being answered. That call still completes and gets
    // its tool_done; the second call and the next model request do not happen.
    agent_->runs().request_stop(session_);
    return ToolOutcome{true, "完成"};
  };
  script({reply("", "[" + call_of("c1", "vexa_tags_list") + "," + call_of("c2", "vexa_tags_list") + "]"),
          reply("不该到这里")});
  const auto events = run("查");
  EXPECT_EQ(types(events), (std::vector<std::string>{"session", "tool_start", "tool_done", "done"}));
  EXPECT_EQ(tools_->calls.size(), 1u);
  EXPECT_TRUE(done_of(events).stopped);
  EXPECT_EQ(done_of(events).content, kStoppedText);
  EXPECT_EQ(endpoint_.requests("chat/completions").size(), 1u);
}

TEST_F(TurnTest, StopBeforeTheFirstRound) {
  sink_->on_event = [this](const AgentEvent& e) {
    if (const auto* s = std::get_if<SessionEvent>(&e)) session_ = s->session_id;
  };
  // The tool list is read once the turn is registered, before round 1.
  tools_->on_list = [this] { agent_->runs().request_stop(session_); };
  const auto events = run("问");
  EXPECT_EQ(types(events), (std::vector<std::string>{"session", "done"}));
  // Zero rounds, since the stop is noticed before any request is sent. The turn still closes with
  // done and not with an error.
  EXPECT_EQ(done_of(events).rounds, 0u);
  EXPECT_TRUE(done_of(events).stopped);
  EXPECT_TRUE(endpoint_.requests("chat/completions").empty());
}

TEST_F(TurnTest, UsageIsSummedOverTheRounds) {
  const std::string call = "[" + call_of("c", "vexa_tags_list") + "]";
  script({reply("", call), reply("", call), reply("好")});
  const model::TokenUsage usage = done_of(run("查")).usage;
  // Three rounds of 100 input and 20 output tokens: 300, 60 and a total of 360. The scripted
  // replies contain no total, so it is derived from the two counts.
  EXPECT_EQ(usage, (model::TokenUsage{300, 60, 360}));
}

TEST_F(TurnTest, LongResultIsCutForTheModelAndSummarisedWhole) {
  // The summary field lies behind 29960 padding characters, well past the 24000 the model is
  // given, so finding it proves that the whole result was read.
  const std::string padding(30000 - 40, 'x');
  const std::string result = R"({"pad":")" + padding + R"(","summary":"整段读完"})";
  tools_->answer = [&](const std::string&, const json::Value&) { return ToolOutcome{true, result}; };
  script({reply("", "[" + call_of("c1", "vexa_tags_list") + "]"), reply("好")});
  const auto events = run("读");
  EXPECT_EQ(std::get<ToolDoneEvent>(events[2]).summary, "整段读完");
  const std::string given = sent_messages(1).back().find("content")->as_string();
  EXPECT_EQ(core::char_count(given), 24001u);
  // Cutting by bytes is right here because the first 24000 characters are ASCII; the ellipsis adds
  // the one extra character counted above.
  EXPECT_EQ(given, result.substr(0, 24000) + "…");
}

TEST_F(TurnTest, BlankQuestionCreatesNothing) {
  // The ideographic space U+3000 counts as blank too. The check comes before the session is made,
  // so not even a session event is sent.
  const auto events = run(" \n\u3000");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ErrorEvent>(events[0]).message, kBlankQuestion);
  EXPECT_TRUE(sessions().empty());
}

TEST_F(TurnTest, BusySessionGetsSessionThenTheBusyError) {
  const auto made = runtime_.block_on(agent_->sessions([](store::SessionStore& s) { return s.create_session("旧"); }));
  // Takes the session's run as another turn would, and the variable keeps it until the test ends.
  auto running = agent_->runs().try_begin(made->id);
  ASSERT_TRUE(running.has_value());
  const auto events = run(inputs("再问", made->id));
  EXPECT_EQ(types(events), (std::vector<std::string>{"session", "error"}));
  EXPECT_EQ(std::get<ErrorEvent>(events[1]).message, kSessionBusy);
  EXPECT_TRUE(stored(made->id).empty());
  // The rejected turn must not release a run it did not begin.
  EXPECT_TRUE(agent_->runs().is_running(made->id));
}

TEST_F(TurnTest, TheSessionRunsBeforeItsEventGoesOut) {
  endpoint_.script("chat/completions", {event_stream(agent::testing::chat_completions_text({"好"}))});
  // Optional, so that an event that never came is told apart from one that came while the session
  // was not running.
  std::optional<bool> running_at_event;
  sink_->on_event = [this, &running_at_event](const AgentEvent& e) {
    if (const auto* session = std::get_if<SessionEvent>(&e)) {
      running_at_event = agent_->runs().is_running(session->session_id);
    }
  };
  EXPECT_EQ(types(run("问")), (std::vector<std::string>{"session", "delta", "done"}));
  EXPECT_EQ(running_at_event, true);
}

TEST_F(TurnTest, ModelFailureKeepsOnlyTheQuestion) {
  endpoint_.script("chat/completions", {plain(500, R"({"error":"boom"})")});
  const auto events = run("问");
  EXPECT_EQ(types(events), (std::vector<std::string>{"session", "error"}));
  EXPECT_NE(std::get<ErrorEvent>(events[1]).message.find("boom"), std::string::npos)
      << std::get<ErrorEvent>(events[1]).message;
  const std::string id = std::get<SessionEvent>(events[0]).session_id;
  // The question was stored before the model was called and stays; no answer is stored for the
  // failed round.
  ASSERT_EQ(stored(id).size(), 1u);
  EXPECT_FALSE(agent_->runs().is_running(id));
}

TEST_F(TurnTest, FailingModelTaskIsReported) {
  TurnInputs in = inputs("问");
  // Replaces the model call with one that throws. The turn has to turn the exception into an error
  // event, because otherwise it would leave through block_on() and no event would tell the reader.
  in.chat = [](auto&&...) -> core::Result<model::ChatReply> { throw std::runtime_error("线程崩了"); };
  const auto events = run(std::move(in));
  EXPECT_EQ(types(events), (std::vector<std::string>{"session", "error"}));
  EXPECT_EQ(std::get<ErrorEvent>(events[1]).message, "模型调用线程异常：线程崩了");
}

TEST_F(TurnTest, AnAnswerThatCannotBeStoredIsAnsweredAndTheFailureTold) {
  // Swapped before run() builds its inputs, so the turn uses the failing store.
  agent_ = std::make_shared<AgentService>(std::make_unique<AnswerSaveFails>(), core::BlockingPool{});
  script({reply("答")});
  // Has to exist before the turn runs, since the warning is logged during it.
  const core::log::ScopedCapture capture;
  const auto events = run("问");
  // The reader gets the complete answer first and the storage failure after it, so this is a case
  // where done is not the last event.
  ASSERT_EQ(types(events), (std::vector<std::string>{"session", "delta", "done", "error"}));
  EXPECT_EQ(std::get<DoneEvent>(events[2]).content, "答");
  EXPECT_EQ(std::get<ErrorEvent>(events[3]).message, "保存消息失败：database or disk is full");
  EXPECT_TRUE(capture.contains(core::log::Level::kWarn, "orvanta::agent", "database or disk is full"));
  EXPECT_FALSE(agent_->runs().is_running(std::get<SessionEvent>(events[0]).session_id));
}

TEST_F(TurnTest, ModelWithoutToolsGetsNoDefinitions) {
  script({reply("好")});
  TurnInputs in = inputs("问");
  in.model.supports_tools = false;
  run(std::move(in));
  // The field is missing altogether; an empty list would also fail this check.
  EXPECT_EQ(json_of(endpoint_.requests("chat/completions")[0].body).find("tools"), nullptr);
}

TEST_F(TurnTest, HistoryPrecedesTheQuestion) {
  script({reply("第一答"), reply("第二答")});
  const std::string id = done_of(run("第一问")).session_id;
  run(inputs("第二问", id));
  const json::Array sent = sent_messages(1);
  // System prompt, first question, first answer, new question. The count of four also shows that
  // the new question is not sent twice, once from the history and once as the current message.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].find("content")->as_string(), "第一问");
  EXPECT_EQ(sent[2].find("content")->as_string(), "第一答");
  EXPECT_EQ(sent[3].find("content")->as_string(), "第二问");
}

TEST_F(TurnTest, AnswerIsStoredWhenNobodyReads) {
  sink_->dropping = true;
  script({reply("", "[" + call_of("c1", "vexa_tags_list") + "]"), reply("没人看也存")});
  EXPECT_TRUE(run("问").empty());
  // With no events recorded, the session id can only be learned from the store.
  const auto all = sessions();
  ASSERT_EQ(all.size(), 1u);
  const auto messages = stored(all[0].id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].content, "没人看也存");
  EXPECT_FALSE(agent_->runs().is_running(all[0].id));
}

}  // namespace
}  // namespace vexa::agent::harness
