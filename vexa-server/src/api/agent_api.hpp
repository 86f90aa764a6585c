#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>

#include "vexa-agent/src/harness.hpp"
#include "vexa-core/src/json_record.hpp"
#include "vexa-server/src/api/agent_toolbox.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/router.hpp"

namespace vexa::server::api {

// The body of POST /api/agent/chat: an object (unknown keys ignored, a key
// twice refused) or an array [session_id, message, context].
struct ChatReq {
  std::optional<std::string> session_id;  // absent, null, blank or unknown: a new session
  std::string message;                    // required; the turn trims it
  agent::harness::PageContext context;    // null refused
};

// The optional body of POST /api/agent/sessions: {"title"} or [title].
struct CreateSessionReq {
  std::optional<std::string> title;
};

const core::json::RecordOf<ChatReq>& json_record(std::type_identity<ChatReq>);
const core::json::RecordOf<CreateSessionReq>& json_record(std::type_identity<CreateSessionReq>);

inline constexpr std::string_view kModelNotConfigured = "尚未配置内置智能体的模型连接，请先前往「AI 助手」页完成配置";
// The refusal of a chat while agent::kMaxRunningTurns turns run.
inline constexpr std::string_view kTooManyTurns = "同时进行的智能体对话已达上限（8 个），请等其中一个结束后再试";
inline constexpr std::string_view kSessionNotFound = "找不到该对话记录";
inline constexpr std::string_view kPlanExpiredText = "该变更方案已过期或因服务重启失效，可点击下方按钮让 AI 重新生成。";

// How the chat stream runs; tests shorten the keep-alive and the queue.
struct ChatOptions {
  // A ":" comment after this long without an event.
  std::chrono::milliseconds keep_alive{15000};
  // The events that may wait for a slow reader, in bytes of their text;
  // past it the stream is closed (the turn goes on).
  std::size_t queue_bytes = std::size_t{4} << 20;
  DrawingTools drawing = server_drawing_tools();
};

// POST /api/agent/chat: 415/400/422 for a body that is no ChatReq (plain
// text), 400 while no usable model is stored, else 200 with the event
// stream of a turn that runs detached from the request.
asio::awaitable<net::Response> chat(net::AppState state, net::Request req, ChatOptions options);

// For the server's shutdown, before the connections are closed: stops every
// running chat turn as a user's stop does (and every turn that starts later),
// then waits until the turns have ended and their streams have written their
// last event, `limit` at most. Stopped turns store their answer and end with
// the "done" event marked stopped.
asio::awaitable<void> stop_turns(net::AppState state, std::chrono::milliseconds limit);

// The session endpoints; none is limited to this machine.
asio::awaitable<net::Response> list_sessions(net::AppState state, net::Request req);
asio::awaitable<net::Response> create_session(net::AppState state, net::Request req);
asio::awaitable<net::Response> get_session(net::AppState state, net::Request req);
asio::awaitable<net::Response> delete_session(net::AppState state, net::Request req);
asio::awaitable<net::Response> stop_session(net::AppState state, net::Request req);

// The REST routes of the agent chat and model connection, paths relative to `/api`.
net::Router agent_routes(const net::AppState& state);
net::Router agent_routes(const net::AppState& state, ChatOptions options);

}  // namespace vexa::server::api
