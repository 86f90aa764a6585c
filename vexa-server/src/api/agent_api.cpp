#include "vexa-server/src/api/agent_api.hpp"

#include <string>
#include <utility>
#include <vector>

#include "vexa-agent/src/service.hpp"
#include "vexa-agent/src/session_store.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-server/src/api/agent_model_api.hpp"
#include "vexa-server/src/api/agent_plan_api.hpp"
#include "vexa-server/src/api/agent_widgets.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/plans/store.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace json = core::json;
namespace store = agent::store;

const json::RecordOf<ChatReq>& json_record(std::type_identity<ChatReq>) {
  static const auto r = json::Record::of<ChatReq>("ChatReq",
                                                  {
                                                      json::field<&ChatReq::session_id>("session_id"),
                                                      json::required<&ChatReq::message>("message"),
                                                      json::field<&ChatReq::context>("context"),
                                                  })
                            .positional();
  return r;
}

const json::RecordOf<CreateSessionReq>& json_record(std::type_identity<CreateSessionReq>) {
  static const auto r = json::Record::of<CreateSessionReq>("CreateSessionReq",
                                                           {
                                                               json::field<&CreateSessionReq::title>("title"),
                                                           })
                            .positional();
  return r;
}

namespace {

// The creation answer, written field by field in this order.
struct CreatedSession {
  std::string id;
  std::string title;
  std::int64_t message_count = 0;
  std::string created_at;
  std::string updated_at;
};

const json::RecordOf<CreatedSession>& json_record(std::type_identity<CreatedSession>) {
  static const auto r = json::Record::of<CreatedSession>(
      "CreatedSession", {
                            json::required<&CreatedSession::id>("id"),
                            json::required<&CreatedSession::title>("title"),
                            json::required<&CreatedSession::message_count>("message_count"),
                            json::required<&CreatedSession::created_at>("created_at"),
                            json::required<&CreatedSession::updated_at>("updated_at"),
                        });
  return r;
}

net::Response value_reply(const json::Value& value) {
  return net::Response::json_text(net::kHttpOk, json::to_compact(value));
}

json::Value summary_value(const store::SessionSummary& s) {
  json::Object o;
  o.insert_or_assign("created_at", s.created_at);
  o.insert_or_assign("id", s.id);
  o.insert_or_assign("message_count", s.message_count);
  o.insert_or_assign("title", s.title);
  o.insert_or_assign("updated_at", s.updated_at);
  return o;
}

template <typename T>
void put_list(json::Object& o, std::string key, const std::vector<T>& list) {
  if (list.empty()) return;
  json::Array a;
  a.reserve(list.size());
  for (const T& item : list) a.push_back(json::to_value(item));
  o.insert_or_assign(std::move(key), std::move(a));
}

json::Value message_value(const store::StoredMessage& m) {
  json::Object o;
  o.insert_or_assign("content", m.content);
  o.insert_or_assign("created_at", m.created_at);
  o.insert_or_assign("id", m.id);
  o.insert_or_assign("role", m.role);
  put_list(o, "plan_cards", m.plan_cards);
  put_list(o, "tool_steps", m.tool_steps);
  put_list(o, "widgets", m.widgets);
  return o;
}

json::Value session_value(const store::SessionDetail& d, bool running) {
  json::Object session;
  session.insert_or_assign("created_at", d.created_at);
  session.insert_or_assign("id", d.id);
  session.insert_or_assign("title", d.title);
  session.insert_or_assign("updated_at", d.updated_at);
  json::Array messages;
  messages.reserve(d.messages.size());
  for (const store::StoredMessage& m : d.messages) messages.push_back(message_value(m));
  json::Object o;
  o.insert_or_assign("messages", std::move(messages));
  o.insert_or_assign("running", running);
  o.insert_or_assign("session", std::move(session));
  return o;
}

// Whether the pending plan of a card is still held, after the store's purge.
asio::awaitable<bool> plan_held(const net::AppState& state, const std::string& plan_id) {
  const std::string id(core::trim_unicode(plan_id));
  auto look = [&] { return state.plans->holds(id); };
  co_return co_await state.blocking.run(look);
}

// Turns the pending cards whose plan has gone into expired ones, in the
// answer and in the store (a failed write is ignored: the next read looks
// again).
asio::awaitable<void> expire_stale_cards(const net::AppState& state, store::SessionDetail& detail) {
  if (!state.plans) co_return;
  for (store::StoredMessage& m : detail.messages) {
    for (store::PlanCardRecord& card : m.plan_cards) {
      if (card.status != store::kCardPending || card.blocked) continue;
      if (co_await plan_held(state, card.plan_id)) continue;
      card.status = std::string(store::kCardExpired);
      card.result_text = std::string(kPlanExpiredText);
      const std::string& plan_id = card.plan_id;
      auto mark = [&](store::SessionStore& s) {
        return s.set_plan_card_status(plan_id, store::kCardExpired, kPlanExpiredText);
      };
      (void)co_await state.agent->sessions(mark);
    }
  }
}

std::string path_id(const net::Request& req) { return std::string(req.param("id").value_or("")); }

}  // namespace

asio::awaitable<net::Response> list_sessions(net::AppState state, net::Request req) {
  (void)req;
  auto list = [](store::SessionStore& s) { return s.list_sessions(); };
  core::Result<std::vector<store::SessionSummary>> sessions = co_await state.agent->sessions(list);
  if (!sessions) co_return api::error_reply(sessions.error());
  json::Array items;
  items.reserve(sessions->size());
  for (const store::SessionSummary& s : *sessions) items.push_back(summary_value(s));
  json::Object o;
  o.insert_or_assign("sessions", std::move(items));
  co_return value_reply(o);
}

asio::awaitable<net::Response> create_session(net::AppState state, net::Request req) {
  std::string title(store::kDefaultTitle);
  if (req.headers.contains("content-type")) {
    auto body = net::read_json_body<CreateSessionReq>(req);
    if (!body) co_return std::move(body.error());
    if (body->title) title = std::move(*body->title);
  }
  auto create = [&](store::SessionStore& s) { return s.create_session(title); };
  core::Result<store::SessionSummary> made = co_await state.agent->sessions(create);
  if (!made) co_return api::error_reply(made.error());
  const CreatedSession answer{made->id, made->title, made->message_count, made->created_at, made->updated_at};
  co_return api::json_reply(net::kHttpOk, answer);
}

asio::awaitable<net::Response> get_session(net::AppState state, net::Request req) {
  const std::string id = path_id(req);
  // Asked before the messages are read: a turn stores its answer before it
  // ends, so a session seen ended is read with its answer.
  const bool running = state.agent->runs().is_running(id);
  auto read = [&](store::SessionStore& s) { return s.get_session(id); };
  core::Result<std::optional<store::SessionDetail>> found = co_await state.agent->sessions(read);
  if (!found) co_return api::error_reply(found.error());
  if (!*found) co_return api::error_reply(core::Error(std::string(kSessionNotFound), core::ErrorKind::kNotFound));
  store::SessionDetail& detail = **found;
  co_await expire_stale_cards(state, detail);
  co_return value_reply(session_value(detail, running));
}

asio::awaitable<net::Response> delete_session(net::AppState state, net::Request req) {
  const std::string id = path_id(req);
  (void)state.agent->runs().request_stop(id);
  auto remove = [&](store::SessionStore& s) { return s.delete_session(id); };
  core::Result<bool> deleted = co_await state.agent->sessions(remove);
  if (!deleted) co_return api::error_reply(deleted.error());
  json::Object o;
  o.insert_or_assign("deleted", *deleted);
  co_return value_reply(o);
}

asio::awaitable<net::Response> stop_session(net::AppState state, net::Request req) {
  json::Object o;
  o.insert_or_assign("stopped", state.agent->runs().request_stop(path_id(req)));
  co_return value_reply(o);
}

net::Router agent_routes(const net::AppState& state) { return agent_routes(state, ChatOptions{}); }

net::Router agent_routes(const net::AppState& state, ChatOptions options) {
  auto chat_with = [options = std::move(options)](net::AppState s, net::Request req) {
    return chat(std::move(s), std::move(req), options);
  };
  net::Router table;
  table.get("/agent/model", net::with_state(state, model_settings))
      .put("/agent/model", net::with_state(state, save_model_settings))
      .del("/agent/model", net::with_state(state, delete_model_settings))
      .post("/agent/model/probe", net::with_state(state, probe_model))
      .post("/agent/chat", net::with_state(state, std::move(chat_with)))
      .get("/agent/sessions", net::with_state(state, list_sessions))
      .post("/agent/sessions", net::with_state(state, create_session))
      .get("/agent/sessions/{id}", net::with_state(state, get_session))
      .del("/agent/sessions/{id}", net::with_state(state, delete_session))
      .post("/agent/sessions/{id}/stop", net::with_state(state, stop_session), kNoBody)
      .post("/agent/plans/{plan_id}/apply", net::with_state(state, apply_plan_card), kNoBody)
      .post("/agent/plans/{plan_id}/cancel", net::with_state(state, cancel_plan_card), kNoBody)
      .get("/agent/widgets/{id}", net::with_state(state, widget_page));
  return table;
}

}  // namespace vexa::server::api
