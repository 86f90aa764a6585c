#include "vexa-server/src/api/push_send_api.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/push/machine_name.hpp"
#include "vexa-server/src/push/outgoing.hpp"
#include "vexa-server/src/push/target_store.hpp"
#include "vexa-server/src/push/targets.hpp"

namespace vexa::server::api {

namespace {

namespace json = core::json;

struct AddBody {
  std::string name;
  std::string url;
  std::string key;
};

struct PrecheckBody {
  std::string target;
  bool keep_comm = true;
};

struct ApplyBody {
  std::string target;
  std::string token;
};

struct UndoBody {
  std::string target;
  std::string snapshot;
};

struct LastBody {
  std::string target;
};

const json::RecordOf<AddBody>& json_record(std::type_identity<AddBody>) {
  static const auto r = json::Record::of<AddBody>("AddTarget", {
                                                                   json::field<&AddBody::name>("name"),
                                                                   json::required<&AddBody::url>("url"),
                                                                   json::required<&AddBody::key>("key"),
                                                               });
  return r;
}

const json::RecordOf<PrecheckBody>& json_record(std::type_identity<PrecheckBody>) {
  static const auto r =
      json::Record::of<PrecheckBody>("OutPrecheck", {
                                                        json::required<&PrecheckBody::target>("target"),
                                                        json::field<&PrecheckBody::keep_comm>("keep_comm"),
                                                    });
  return r;
}

const json::RecordOf<ApplyBody>& json_record(std::type_identity<ApplyBody>) {
  static const auto r = json::Record::of<ApplyBody>("OutApply", {
                                                                    json::required<&ApplyBody::target>("target"),
                                                                    json::required<&ApplyBody::token>("token"),
                                                                });
  return r;
}

const json::RecordOf<UndoBody>& json_record(std::type_identity<UndoBody>) {
  static const auto r = json::Record::of<UndoBody>("OutUndo", {
                                                                  json::required<&UndoBody::target>("target"),
                                                                  json::required<&UndoBody::snapshot>("snapshot"),
                                                              });
  return r;
}

const json::RecordOf<LastBody>& json_record(std::type_identity<LastBody>) {
  static const auto r = json::Record::of<LastBody>("OutLast", {json::required<&LastBody::target>("target")});
  return r;
}

net::Response json_reply(const json::Value& value) {
  std::string out;
  json::TextWriter(out).value(value);
  return net::Response::json_text(net::kHttpOk, std::move(out));
}

net::Response answer(const core::Result<json::Value>& result) {
  if (!result) return api::error_reply(result.error());
  return json_reply(*result);
}

net::Response refused(std::string_view action) { return api::error_reply(refusal(push_refusal(action))); }

core::Error no_target(std::string_view text) {
  return core::Error(fmt::format("下发目标里没有「{}」", text), core::ErrorKind::kNotFound);
}

asio::awaitable<std::optional<push::Target>> find(const net::AppState& state, const std::string& text) {
  auto look = [&] { return push::find_target(state.data_dir, text); };
  co_return co_await state.blocking.run(look);
}

// The shared steps of the three pushes: body, local test, lookup, then
// `send` with the target found and the body.
template <typename Body, typename Send>
asio::awaitable<net::Response> push_out(net::AppState state, net::Request req, std::string_view action, Send send) {
  auto body = net::read_json_body<Body>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused(action);
  std::optional<push::Target> target = co_await find(state, body->target);
  if (!target) co_return api::error_reply(no_target(body->target));
  co_return co_await send(std::move(state), std::move(*target), std::move(*body));
}

}  // namespace

asio::awaitable<net::Response> list_targets(net::AppState state, net::Request req) {
  json::Object out;
  if (!net::is_local_request(req.headers)) {
    out.insert_or_assign("local", false);
    out.insert_or_assign("targets", json::Array());
    co_return json_reply(json::Value(std::move(out)));
  }
  auto load = [&state] { return push::load_targets(state.data_dir); };
  const std::vector<push::Target> targets = co_await state.blocking.run(load);
  json::Array views;
  for (const push::Target& t : targets) views.push_back(push::target_view(t));
  out.insert_or_assign("local", true);
  out.insert_or_assign("machine", push::machine_name());
  out.insert_or_assign("targets", std::move(views));
  co_return json_reply(json::Value(std::move(out)));
}

asio::awaitable<net::Response> add_target(net::AppState state, net::Request req) {
  auto body = net::read_json_body<AddBody>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused(kPushTargetAdd);
  push::NewTarget request{std::move(body->name), std::move(body->url), std::move(body->key)};
  auto added = co_await push::add_target(state, std::move(request));
  if (!added) co_return api::error_reply(added.error());
  json::Object out;
  out.insert_or_assign("hello", std::move(added->hello));
  out.insert_or_assign("ok", true);
  out.insert_or_assign("target", push::target_view(added->target));
  co_return json_reply(json::Value(std::move(out)));
}

asio::awaitable<net::Response> delete_target(net::AppState state, net::Request req) {
  const std::string id(req.param("id").value_or(""));
  if (!net::is_local_request(req.headers)) co_return refused(kPushTargetDelete);
  auto remove = [&state, &id] { return push::remove_target(state.data_dir, id); };
  auto removed = co_await state.blocking.run(remove);
  if (!removed) co_return api::error_reply(removed.error());
  json::Object out;
  out.insert_or_assign("ok", true);
  co_return json_reply(json::Value(std::move(out)));
}

asio::awaitable<net::Response> hello_target(net::AppState state, net::Request req) {
  const std::string text(req.param("id").value_or(""));
  if (!net::is_local_request(req.headers)) co_return refused(kPushTargetHello);
  std::optional<push::Target> target = co_await find(state, text);
  if (!target) co_return api::error_reply(no_target(text));
  co_return answer(co_await push::hello_target(std::move(state), std::move(*target)));
}

asio::awaitable<net::Response> out_precheck(net::AppState state, net::Request req) {
  auto send = [](net::AppState s, push::Target target, PrecheckBody body) -> asio::awaitable<net::Response> {
    json::Value view = push::target_view(target);
    auto warn = [&s, &target, &body] { return push::clear_password_warning(s.data_dir, target, body.keep_comm); };
    std::optional<std::string> warning = co_await s.blocking.run(warn);
    auto report = co_await push::send_precheck(std::move(s), std::move(target), body.keep_comm);
    if (!report) co_return api::error_reply(report.error());
    json::Object out;
    out.insert_or_assign("precheck", std::move(*report));
    out.insert_or_assign("target", std::move(view));
    if (warning) out.insert_or_assign("warning", std::move(*warning));
    co_return json_reply(json::Value(std::move(out)));
  };
  co_return co_await push_out<PrecheckBody>(std::move(state), std::move(req), kPushOut, send);
}

asio::awaitable<net::Response> out_apply(net::AppState state, net::Request req) {
  auto send = [](net::AppState s, push::Target target, ApplyBody body) -> asio::awaitable<net::Response> {
    co_return answer(co_await push::send_apply(std::move(s), std::move(target), std::move(body.token)));
  };
  co_return co_await push_out<ApplyBody>(std::move(state), std::move(req), kPushOut, send);
}

asio::awaitable<net::Response> out_undo(net::AppState state, net::Request req) {
  auto send = [](net::AppState s, push::Target target, UndoBody body) -> asio::awaitable<net::Response> {
    co_return answer(co_await push::send_undo(std::move(s), std::move(target), std::move(body.snapshot)));
  };
  co_return co_await push_out<UndoBody>(std::move(state), std::move(req), kPushUndo, send);
}

asio::awaitable<net::Response> out_last(net::AppState state, net::Request req) {
  auto send = [](net::AppState s, push::Target target, LastBody) -> asio::awaitable<net::Response> {
    co_return answer(co_await push::ask_last_push(std::move(s), std::move(target)));
  };
  co_return co_await push_out<LastBody>(std::move(state), std::move(req), kPushUndo, send);
}

}  // namespace vexa::server::api
