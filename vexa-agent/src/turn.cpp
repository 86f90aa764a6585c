/*
 * Takes one user question through the session store, the model and the tools, and reports the
 * progress as events. run_turn prepares the session, registers the run, stores the question and
 * builds the conversation; run_rounds then alternates call_model and run_tools until a reply asks
 * for no tool, a stop comes, a call fails or the rounds run out. finish stores the answer and
 * sends the closing event. The steps share one Turn, which lives in run_turn's coroutine frame and
 * is passed by reference, so each helper must be awaited before run_turn returns.
 */
#include "vexa-agent/src/turn.hpp"

#include <exception>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-agent/src/cards.hpp"
#include "vexa-agent/src/json_fields.hpp"
#include "vexa-agent/src/model_call.hpp"
#include "vexa-agent/src/prompt.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::agent::harness {

namespace {

namespace json = core::json;

using ModelResult = core::Result<model::ChatReply>;

constexpr std::string_view kSaveFailed = "保存消息失败：";

// The state of one running turn.
struct Turn {
  explicit Turn(TurnInputs inputs) : in(std::move(inputs)) {}

  TurnInputs in;
  store::SessionSummary session;
  // Empty until run_turn has registered the run; stop_requested() dereferences it and may be
  // called only after that.
  std::optional<RunGuard> guard;
  std::vector<model::ChatMessage> messages;
  // Stays an empty array when the model supports no tools, so the model is offered none.
  json::Value tool_defs = json::Array{};
  std::map<std::string, std::string, std::less<>> titles;
  std::vector<store::ToolStepRecord> steps;
  std::vector<store::PlanCardRecord> cards;
  std::vector<store::WidgetCardRecord> widgets;
  // The final answer only. Text that came along with tool calls is streamed and kept in
  // `messages`, but not added here.
  std::string content;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t rounds = 0;
  bool stopped = false;

  bool stop_requested() const { return guard->stop_requested(); }
  void send(AgentEvent event) const { in.events->send(std::move(event)); }
  void fail(std::string message) const { send(ErrorEvent{std::move(message)}); }
};

bool blank(std::string_view s) { return core::trim_unicode(s).empty(); }

json::Value message_of(std::string_view role, std::string content) {
  json::Object m;
  m.insert_or_assign("role", role);
  m.insert_or_assign("content", std::move(content));
  return m;
}

json::Value tool_message(const std::string& call_id, std::string content) {
  json::Object m;
  m.insert_or_assign("role", "tool");
  m.insert_or_assign("tool_call_id", call_id);
  m.insert_or_assign("content", std::move(content));
  return m;
}

// The reply as the conversation keeps it: without the model's reasoning.
json::Value without_thinking(json::Value reply) {
  // The conversation is sent again in each round, so reasoning left in it would go back to the
  // model. A reply without the member is returned as it is.
  if (reply.kind() != json::Kind::kObject || !reply.find("_thinking")) return reply;
  json::Object kept;
  for (json::Member& m : reply.as_object()) {
    if (m.key != "_thinking") kept.insert_or_assign(std::move(m.key), std::move(m.value));
  }
  return kept;
}

// A call's `arguments` text read as JSON; {} when it is no string or no JSON.
json::Value call_arguments(const json::Value* function) {
  const std::string* text = function ? fields::string_of(*function, "arguments") : nullptr;
  if (text) {
    if (auto parsed = json::parse_value(*text)) return std::move(*parsed);
  }
  return json::Object{};
}

// Fills the titles and the messages in the order system prompt, earlier messages, new question.
// The question is added here, so `history` must not contain it yet.
void start_conversation(Turn& t, const std::string& question, std::vector<model::ChatMessage> history,
                        const std::vector<AgentToolDescriptor>& tools) {
  for (const AgentToolDescriptor& tool : tools) t.titles.insert_or_assign(tool.name, tool.title);
  if (t.in.model.supports_tools) t.tool_defs = model_tools(tools);
  t.messages.push_back(message_of("system", build_system_prompt(t.in.context)));
  for (model::ChatMessage& m : history) t.messages.push_back(std::move(m));
  t.messages.push_back(message_of("user", question));
}

// One model round on the blocking pool; none (after the error event) when
// the blocking task itself failed.
asio::awaitable<std::optional<ModelResult>> call_model(Turn& t) {
  // The callback holds its own share of the sink, so it does not depend on `t` when text arrives
  // on a blocking thread.
  const std::shared_ptr<TurnEvents> sink = t.in.events;
  const std::function<void(std::string_view)> on_text = [sink](std::string_view piece) {
    sink->send(DeltaEvent{std::string(piece)});
  };
  ModelCall chat = model::chat;
  if (t.in.chat) chat = t.in.chat;
  const std::vector<model::ChatMessage> messages = t.messages;
  const json::Value tools = t.tool_defs;
  const std::atomic<bool>* stop = t.guard->stop_flag().get();
  // Captures locals of this coroutine by reference. They stay alive because the frame is
  // suspended, not destroyed, while the job is awaited below.
  auto job = [&] { return chat(t.in.model, messages, tools, kMaxOutputTokens, stop, on_text, t.in.exchange); };
  std::optional<ModelResult> out;
  std::string failure;
  // Two kinds of failure are kept apart: an error that the model call returns travels inside `out`
  // for run_rounds to judge, while a thrown exception leaves `out` empty and is reported here.
  try {
    if (t.in.blocking) {
      ModelResult result = co_await t.in.blocking.run(job);
      out.emplace(std::move(result));
    } else {
      out.emplace(job());
    }
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "未知异常";
  }
  if (!out) t.fail("模型调用线程异常：" + failure);
  co_return out;
}

// Runs one call and records it for each reader: events for the user, steps and cards for the
// store, a tool message for the model.
asio::awaitable<void> run_tool(Turn& t, std::string call_id, const json::Value& call) {
  const json::Value* function = call.find("function");
  std::string name;
  if (function) name = std::string(core::trim_unicode(fields::string_or(*function, "name")));
  json::Value arguments = call_arguments(function);
  const auto known = t.titles.find(name);
  const std::string title = known == t.titles.end() ? name : known->second;
  t.send(ToolStartEvent{call_id, name, title});

  // The outcome starts as a refusal and is replaced only for other tools, so a request to apply a
  // plan never reaches tools->call. The refusal still passes through the steps below, which gives
  // the model an answer to its call id.
  ToolOutcome outcome{false, std::string(kApplyPlanRefusal)};
  if (name != kApplyPlanTool) {
    json::Value adjusted = adjust_tool_arguments(name, std::move(arguments));
    outcome = co_await t.in.tools->call(name, std::move(adjusted));
  }

  // Cards and summary are made from the full text; only the copy for the model at the end is cut
  // to kToolTextLimit, so a long result cannot break the JSON a card is read from.
  if (auto card = plan_card_from_result(name, outcome.text)) {
    t.send(PlanCardEvent{*card});
    t.cards.push_back(std::move(*card));
  }
  if (auto widget = widget_card(name, outcome.ok, outcome.text)) {
    t.send(WidgetEvent{*widget});
    t.widgets.push_back(std::move(*widget));
  }
  std::string summary = tool_result_summary(outcome.text, outcome.ok);
  t.send(ToolDoneEvent{call_id, name, title, outcome.ok, summary});
  t.steps.push_back(store::ToolStepRecord{call_id, name, title, outcome.ok, std::move(summary)});
  t.messages.push_back(tool_message(call_id, truncate_chars(outcome.text, kToolTextLimit)));
}

// Gives each tool call of the reply that has no id the id "call_{round}_{i}"
// ({i} counting from 0), in the reply itself: the assistant message the
// conversation keeps and the tool messages that answer it carry the same id,
// as endpoints require.
void name_tool_calls(json::Value& message, std::uint64_t round) {
  if (message.kind() != json::Kind::kObject) return;
  json::Value* listed = message.as_object().find("tool_calls");
  if (!listed || listed->kind() != json::Kind::kArray) return;
  json::Array& calls = listed->as_array();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind() != json::Kind::kObject || !fields::string_or(calls[i], "id").empty()) continue;
    // In round 2, the second call without an id becomes "call_2_1". The round keeps such ids
    // distinct across the turn.
    calls[i].as_object().insert_or_assign("id", fmt::format("call_{}_{}", round, i));
  }
}

// The calls of one round in order; a stop skips the rest.
asio::awaitable<void> run_tools(Turn& t, const json::Array& calls) {
  for (const json::Value& call : calls) {
    // Checked between calls, so a tool already running is awaited to its end. Steps and cards of
    // the finished calls stay in the turn and are stored with the answer.
    if (t.stop_requested()) {
      t.stopped = true;
      co_return;
    }
    co_await run_tool(t, fields::string_or(call, "id"), call);
  }
}

// kEnded covers an answer, a stop and the round limit, which finish() closes. kFailed means that
// the error event has already been sent, so no answer is stored and no "done" follows.
enum class Rounds { kEnded, kFailed };

asio::awaitable<Rounds> run_rounds(Turn& t) {
  for (std::uint64_t round = 1; round <= kMaxRounds; ++round) {
    if (t.stop_requested()) {
      t.stopped = true;
      break;
    }
    t.rounds = round;
    std::optional<ModelResult> result = co_await call_model(t);
    if (!result) co_return Rounds::kFailed;
    if (!*result) {
      // A stop during the call can surface as kCancelled or as another error. Both end the turn as
      // stopped, not as failed.
      if (t.stop_requested() || result->error().kind() == core::ErrorKind::kCancelled) {
        t.stopped = true;
        break;
      }
      t.fail(result->error().message());
      co_return Rounds::kFailed;
    }
    model::ChatReply& reply = **result;
    // Summed over the rounds: 1000 in and 50 out, then 1200 in and 80 out, give 2200 and 130, with
    // a total of 2330 in the "done" event.
    t.input_tokens += reply.usage.input;
    t.output_tokens += reply.usage.output;
    json::Value message = without_thinking(std::move(reply.message));
    std::string text = fields::string_or(message, "content");
    const json::Array* listed = fields::array_of(message, "tool_calls");
    // A reply without tool calls is the answer. Its text went out through on_text during the call,
    // so no delta is sent for it here.
    if (!listed || listed->empty()) {
      t.content = std::move(text);
      break;
    }
    // Text before a tool call has already been streamed; the blank line separates it from the text
    // of the next round.
    if (!blank(text)) t.send(DeltaEvent{"\n\n"});
    name_tool_calls(message, round);
    // A copy, because `message` is moved into the conversation next. It is taken after
    // name_tool_calls, so the tool messages carry the same ids as the stored reply.
    const json::Array calls = *fields::array_of(message, "tool_calls");
    t.messages.push_back(std::move(message));
    co_await run_tools(t, calls);
    if (t.stopped) break;
    // The tools of the last round have still run, but no further round reads their results. The
    // fixed text becomes the answer and is sent as a delta, since no model call streamed it.
    if (round == kMaxRounds) {
      t.content = std::string(kRoundLimitText);
      t.send(DeltaEvent{t.content});
    }
  }
  co_return Rounds::kEnded;
}

asio::awaitable<void> finish(Turn& t) {
  // This text is not sent as a delta; the reader gets it in the "done" event.
  if (t.stopped && t.content.empty()) t.content = std::string(kStoppedText);
  const std::string& id = t.session.id;
  auto store_answer = [&](store::SessionStore& s) {
    return s.append_message(id, "assistant", t.content, t.steps, t.cards, t.widgets);
  };
  const core::Result<std::int64_t> stored = co_await t.in.agent->sessions(store_answer);
  const model::TokenUsage usage{t.input_tokens, t.output_tokens, t.input_tokens + t.output_tokens};
  t.send(DoneEvent{t.session.id, t.content, t.rounds, t.stopped, usage});
  // The answer was given all the same; the user learns that the session
  // will not show it again.
  if (!stored) {
    core::log::warn("orvanta::agent", "会话 {} 的回答没能保存：{}", id, stored.error().full());
    t.fail(std::string(kSaveFailed) + stored.error().message());
  }
}

}  // namespace

asio::awaitable<void> run_turn(TurnInputs inputs) {
  // The inputs move into the coroutine's own frame, so a detached turn does not depend on its
  // starter. A blank question ends it before a session is touched.
  Turn t{std::move(inputs)};
  const std::string question(core::trim_unicode(t.in.message));
  if (question.empty()) {
    t.fail(std::string(kBlankQuestion));
    co_return;
  }
  std::optional<std::string_view> wanted;
  if (t.in.session_id) wanted = *t.in.session_id;
  auto ensure = [&](store::SessionStore& s) { return s.ensure_session(wanted, question); };
  core::Result<store::SessionSummary> session = co_await t.in.agent->sessions(ensure);
  if (!session) {
    t.fail("创建会话失败：" + session.error().message());
    co_return;
  }
  t.session = std::move(*session);
  // The run is registered before the reader learns the session, so that a
  // look at the session after the "session" event sees it running.
  t.guard = t.in.agent->runs().try_begin(t.session.id);
  t.send(SessionEvent{t.session.id, t.session.title});
  // No guard means that the session already has a running turn. The "session" event has gone out,
  // so the reader knows which one is busy; the question is not stored.
  if (!t.guard) {
    t.fail(std::string(kSessionBusy));
    co_return;
  }
  const std::string& id = t.session.id;
  // Read before the question is stored: in the other order the history could already hold it, and
  // start_conversation would add it a second time.
  auto read_history = [&](store::SessionStore& s) { return s.history_for_model(id, kHistoryLimit); };
  core::Result<std::vector<model::ChatMessage>> history = co_await t.in.agent->sessions(read_history);
  auto store_question = [&](store::SessionStore& s) { return s.append_message(id, "user", question, {}, {}, {}); };
  core::Result<std::int64_t> stored = co_await t.in.agent->sessions(store_question);
  // Without a stored question the turn ends before any model call.
  if (!stored) {
    t.fail(std::string(kSaveFailed) + stored.error().message());
    co_return;
  }
  std::vector<model::ChatMessage> earlier;
  // A failed read of the history is not fatal; the model then sees the question without earlier
  // messages.
  if (history) earlier = std::move(*history);
  // The catalogue may read files (the tools that plug-ins lend).
  auto list = [&t] { return t.in.tools->tools(); };
  std::vector<AgentToolDescriptor> tools;
  if (t.in.blocking) {
    tools = co_await t.in.blocking.run(list);
  } else {
    tools = list();
  }
  start_conversation(t, question, std::move(earlier), tools);

  if (co_await run_rounds(t) == Rounds::kEnded) co_await finish(t);
  // The guard goes last, after the final event is queued.
  t.guard->end();
}

}  // namespace vexa::agent::harness
