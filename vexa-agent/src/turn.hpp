#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexa-agent/src/chat.hpp"
#include "vexa-agent/src/harness.hpp"
#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/src/model_exchange.hpp"
#include "vexa-agent/src/service.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/blocking_pool.hpp"
#include "vexa-core/src/error.hpp"

// One chat turn of the built-in agent: a question in, up to kMaxRounds model
// rounds with their tool calls, the answer stored and streamed as events.
namespace vexa::agent::harness {

inline constexpr std::uint64_t kMaxRounds = 16;
inline constexpr std::size_t kHistoryLimit = 12;
inline constexpr std::uint32_t kMaxOutputTokens = 8192;
// Characters of a tool result handed back to the model.
inline constexpr std::size_t kToolTextLimit = 24000;

inline constexpr std::string_view kBlankQuestion = "请输入问题后再发送";
inline constexpr std::string_view kSessionBusy = "当前对话仍在回答中，请稍候或先点「停下」";
inline constexpr std::string_view kApplyPlanRefusal =
    "安全拦截：内置智能体禁止直接执行变更计划，请提示用户在确认卡片上点击「确认执行」。";
inline constexpr std::string_view kRoundLimitText = "已达到本轮最大工具调用步数，请根据以上查询结果继续追问。";
inline constexpr std::string_view kStoppedText = "已按要求停止本轮回答。";

// The sending end of a turn's events. send() never waits and may be called
// from any thread (the model call's text arrives on a blocking thread); an
// event that nobody can take any more is dropped without error. The queue
// ends when the last holder of the sink lets go of it.
class TurnEvents {
 public:
  virtual ~TurnEvents() = default;
  virtual void send(AgentEvent event) = 0;
};

// The model call of one round, model::chat's signature: blocking, run on the
// blocking pool; a stopped call fails with kCancelled.
using ModelCall = std::function<core::Result<model::ChatReply>(
    const model::Model&, std::span<const model::ChatMessage>, const core::json::Value& tools, std::uint32_t max_tokens,
    const std::atomic<bool>* stop, const std::function<void(std::string_view)>& on_text,
    const model::ExchangeOptions& options)>;

// Everything a turn owns; moved into it.
struct TurnInputs {
  model::Model model;               // a snapshot of the enabled model
  model::ExchangeOptions exchange;  // the settings' allow_http
  PageContext context;
  std::string message;  // as received; the turn trims it
  std::optional<std::string> session_id;
  std::shared_ptr<const AgentService> agent;  // the session store and the run registry
  std::shared_ptr<const AgentTools> tools;
  std::shared_ptr<TurnEvents> events;
  core::BlockingPool blocking;        // where the model calls run; none: inline (tests)
  std::shared_ptr<const void> place;  // the turn's place among the running turns; let go at its end
  ModelCall chat;                     // none: model::chat
};

// Runs the turn to its end; everything the caller learns comes as events,
// the last one always a "done" or an "error". An answer that could not be
// stored is still answered: its "done" is followed by an "error" ("保存消息失败："
// and the store's message), and the failure is logged. Nothing stops it but the stop
// flag of its session in the run registry: a sink nobody reads does not.
// Start it detached on the runtime, never as part of a request.
asio::awaitable<void> run_turn(TurnInputs inputs);

}  // namespace vexa::agent::harness
