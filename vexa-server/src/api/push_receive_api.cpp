#include "vexa-server/src/api/push_receive_api.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include "vexa-core/src/json_record.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/push/machine_name.hpp"
#include "vexa-server/src/push/receive_key.hpp"

namespace vexa::server::api {

namespace {

namespace json = core::json;

struct EnabledBody {
  bool enabled = false;
};

const json::RecordOf<EnabledBody>& json_record(std::type_identity<EnabledBody>) {
  static const auto r =
      json::Record::of<EnabledBody>("EnabledBody", {json::required<&EnabledBody::enabled>("enabled")});
  return r;
}

json::Value event_value(const push::ReceiveEvent& event) {
  json::Object out;
  out.insert_or_assign("action", json::Value(event.action));
  out.insert_or_assign("at", json::Value(event.at));
  out.insert_or_assign("detail", json::Value(event.detail));
  out.insert_or_assign("from", json::Value(event.from));
  out.insert_or_assign("ip", json::Value(event.ip));
  out.insert_or_assign("ok", json::Value(event.ok));
  return json::Value(std::move(out));
}

json::Value short_view(const push::ReceiveSettings& settings) {
  json::Object out;
  out.insert_or_assign("enabled", json::Value(settings.enabled));
  out.insert_or_assign("local", json::Value(false));
  out.insert_or_assign("machine", json::Value(push::machine_name()));
  return json::Value(std::move(out));
}

net::Response view_reply(const json::Value& view) {
  std::string out;
  json::TextWriter(out).value(view);
  return net::Response::json_text(net::kHttpOk, std::move(out));
}

// A failed save: 500 with the whole chain.
net::Response save_failed(const core::Error& error) {
  return api::error_reply(core::Error(error.full(), core::ErrorKind::kInternal));
}

net::Response settings_reply(const core::Result<push::ReceiveSettings>& settings) {
  if (!settings) return save_failed(settings.error());
  return view_reply(receive_view(*settings));
}

net::Response refused(std::string_view action) { return api::error_reply(refusal(push_refusal(action))); }

}  // namespace

json::Value receive_view(const push::ReceiveSettings& settings) {
  json::Array events;
  for (const push::ReceiveEvent& event : settings.events) events.push_back(event_value(event));
  const std::string key =
      settings.key.empty() ? std::string() : push::format_receive_key(push::normalize_key(settings.key));
  json::Object out;
  out.insert_or_assign("enabled", json::Value(settings.enabled));
  out.insert_or_assign("events", json::Value(std::move(events)));
  out.insert_or_assign("key", json::Value(key));
  out.insert_or_assign("key_created_at", json::Value(settings.key_created_at));
  out.insert_or_assign("local", json::Value(true));
  out.insert_or_assign("machine", json::Value(push::machine_name()));
  return json::Value(std::move(out));
}

asio::awaitable<net::Response> get_receive(net::AppState state, net::Request req) {
  auto load = [&state] { return push::load_receive_settings(state.data_dir); };
  const push::ReceiveSettings settings = co_await state.blocking.run(load);
  if (!net::is_local_request(req.headers)) co_return view_reply(short_view(settings));
  co_return view_reply(receive_view(settings));
}

asio::awaitable<net::Response> put_receive(net::AppState state, net::Request req) {
  auto body = net::read_json_body<EnabledBody>(req);
  if (!body) co_return std::move(body.error());
  if (!net::is_local_request(req.headers)) co_return refused(kPushReceiveSwitch);
  const bool enabled = body->enabled;
  auto change = [&state, enabled] { return push::set_receive_enabled(state.data_dir, enabled); };
  auto settings = co_await state.blocking.run(change);
  co_return settings_reply(settings);
}

asio::awaitable<net::Response> rotate_receive(net::AppState state, net::Request req) {
  if (!net::is_local_request(req.headers)) co_return refused(kPushReceiveRotate);
  auto rotate = [&state] { return push::rotate_receive_key(state.data_dir); };
  auto settings = co_await state.blocking.run(rotate);
  co_return settings_reply(settings);
}

}  // namespace vexa::server::api
