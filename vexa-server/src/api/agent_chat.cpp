// POST /api/agent/chat: the request check, the detached turn and its event
// stream; stopping the turns at shutdown.

#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "vexa-agent/src/model_config.hpp"
#include "vexa-agent/src/service.hpp"
#include "vexa-agent/src/turn.hpp"
#include "vexa-core/src/detached.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/agent_api.hpp"
#include "vexa-server/src/api/agent_model_api.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/net/event_queue.hpp"
#include "vexa-server/src/net/event_stream.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

namespace harness = agent::harness;

// The turn's end of the event queue: each event as its compact JSON text
// ("{}" should writing ever fail); the queue closes when the turn and its
// last model call have both let go.
class QueueSink final : public harness::TurnEvents {
 public:
  explicit QueueSink(std::shared_ptr<net::EventQueue> queue) : queue_(std::move(queue)) {}
  ~QueueSink() override { queue_->close(); }
  QueueSink(const QueueSink&) = delete;
  QueueSink& operator=(const QueueSink&) = delete;

  void send(harness::AgentEvent event) override {
    std::string text;
    try {
      text = harness::write_event(event);
    } catch (const std::exception&) {
      text = "{}";
    }
    queue_->push(std::move(text));
  }

 private:
  std::shared_ptr<net::EventQueue> queue_;
};

bool configured(const std::optional<agent::model::AgentModelConfig>& config) {
  if (!config) return false;
  const agent::model::Model& m = config->model;
  return m.enabled && !core::trim_unicode(m.base_url).empty() && !core::trim_unicode(m.model_id).empty();
}

// A strand of its own for the turn on the runtime that serves the request,
// so that the turn shares nothing with the connection.
asio::any_io_executor turn_executor(const asio::any_io_executor& request) {
  auto& io =
      static_cast<asio::io_context&>(asio::query(request, asio::execution::context_as<asio::execution_context&>));
  return asio::make_strand(io.get_executor());
}

}  // namespace

asio::awaitable<net::Response> chat(net::AppState state, net::Request req, ChatOptions options) {
  auto body = net::read_json_body<ChatReq>(req);
  if (!body) co_return std::move(body.error());
  std::optional<agent::model::AgentModelConfig> config = co_await stored_model(state);
  if (!configured(config)) {
    co_return api::error_reply(core::Error(std::string(kModelNotConfigured), core::ErrorKind::kInvalid));
  }
  static_assert(agent::kMaxRunningTurns == 8, "kTooManyTurns names the cap");
  std::shared_ptr<const void> place = state.agent->take_turn_place();
  if (!place) co_return api::error_reply(core::Error(std::string(kTooManyTurns), core::ErrorKind::kUnavailable));

  const asio::any_io_executor here = co_await asio::this_coro::executor;
  auto queue = std::make_shared<net::EventQueue>(here, options.queue_bytes);
  harness::TurnInputs inputs;
  inputs.model = std::move(config->model);
  inputs.exchange.allow_http = config->allow_http;
  inputs.context = std::move(body->context);
  inputs.message = std::move(body->message);
  inputs.session_id = std::move(body->session_id);
  inputs.agent = state.agent;
  inputs.tools = std::make_shared<AgentToolbox>(state, net::is_local_request(req.headers), std::move(options.drawing));
  inputs.events = std::make_shared<QueueSink>(queue);
  inputs.blocking = state.chat;
  inputs.place = std::move(place);
  asio::co_spawn(turn_executor(here), harness::run_turn(std::move(inputs)), core::logged_detached("智能体对话"));

  const std::chrono::milliseconds keep_alive = options.keep_alive;
  // The handler goes with the answer: the hold ends once the stream has.
  net::EventStreamHandler serve = [queue, keep_alive,
                                   delivery = state.agent->hold_delivery()](net::EventStream& stream) {
    return net::serve_event_queue(stream, queue, keep_alive);
  };
  co_return net::event_stream_response(std::move(serve));
}

asio::awaitable<void> stop_turns(net::AppState state, std::chrono::milliseconds limit) {
  const agent::AgentService& agent = *state.agent;
  const std::size_t running = agent.runs().stop_all();
  if (running != 0) core::log::info("orvanta", "正在停止 {} 个进行中的智能体对话", running);
  // Polled: the registry and the streams know no executor; this runs only
  // while the server stops.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (agent.runs().running_count() != 0 || agent.open_deliveries() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      core::log::warn("orvanta", "仍有智能体对话未结束，不再等待");
      co_return;
    }
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace vexa::server::api
