#include "vexa-server/src/api/notify_api.hpp"

#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/notify/notifier.hpp"
#include "vexa-server/src/notify/settings.hpp"

namespace vexa::server::api {

namespace {

namespace fs = std::filesystem;

// Serialises the read-modify-write of notify.json between the two PUTs.
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

core::Result<notify::Settings> stored_settings(const fs::path& data_dir) {
  auto loaded = notify::load_settings(data_dir);
  if (!loaded) return core::fail(std::move(loaded.error()));
  return loaded->value_or(notify::Settings{});
}

net::Response failure(const core::Error& error) {
  if (error.kind() == core::ErrorKind::kInvalid) return api::error_reply(error);
  return api::error_reply(core::Error(error.full(), error.kind()));
}

asio::awaitable<net::Response> get_channels(net::AppState state, net::Request) {
  auto job = [&]() -> net::Response {
    auto settings = stored_settings(state.data_dir);
    if (!settings) return failure(settings.error());
    return api::json_reply(net::kHttpOk, notify::ChannelList{notify::masked(std::move(settings->channels))});
  };
  co_return co_await state.blocking.run(job);
}

asio::awaitable<net::Response> put_channels(net::AppState state, net::Request req) {
  auto body = net::read_json_body<notify::ChannelList>(req);
  if (!body) co_return std::move(body.error());
  auto job = [&]() -> net::Response {
    const std::scoped_lock lock(settings_mutex());
    auto settings = stored_settings(state.data_dir);
    if (!settings) return failure(settings.error());
    auto next = notify::keep_masked_secrets(std::move(body->channels), settings->channels);
    if (auto ok = notify::check_channels(next); !ok) return failure(ok.error());
    if (auto ok = notify::check_routes(settings->routes, next); !ok) return failure(ok.error());
    settings->channels = std::move(next);
    if (auto saved = notify::save_settings(state.data_dir, *settings); !saved) return failure(saved.error());
    if (state.notify) state.notify->settings_changed();
    return api::json_reply(net::kHttpOk, notify::ChannelList{notify::masked(settings->channels)});
  };
  co_return co_await state.blocking.run(job);
}

asio::awaitable<net::Response> get_routes(net::AppState state, net::Request) {
  auto job = [&]() -> net::Response {
    auto settings = stored_settings(state.data_dir);
    if (!settings) return failure(settings.error());
    return api::json_reply(net::kHttpOk, notify::RouteList{std::move(settings->routes)});
  };
  co_return co_await state.blocking.run(job);
}

asio::awaitable<net::Response> put_routes(net::AppState state, net::Request req) {
  auto body = net::read_json_body<notify::RouteList>(req);
  if (!body) co_return std::move(body.error());
  auto job = [&]() -> net::Response {
    const std::scoped_lock lock(settings_mutex());
    auto settings = stored_settings(state.data_dir);
    if (!settings) return failure(settings.error());
    if (auto ok = notify::check_routes(body->routes, settings->channels); !ok) return failure(ok.error());
    settings->routes = std::move(body->routes);
    if (auto saved = notify::save_settings(state.data_dir, *settings); !saved) return failure(saved.error());
    if (state.notify) state.notify->settings_changed();
    return api::json_reply(net::kHttpOk, notify::RouteList{settings->routes});
  };
  co_return co_await state.blocking.run(job);
}

constexpr std::size_t kOutboxPage = 50;
constexpr std::int64_t kTestWaitMs = 15000;

std::optional<std::int64_t> id_of(std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0) return std::nullopt;
  return v;
}

asio::awaitable<net::Response> test_channel(net::AppState state, net::Request req) {
  const std::string id(req.param("id").value_or(""));
  if (!state.notify) co_return api::error_reply(core::Error("报警通知未启用", core::ErrorKind::kUnavailable));
  auto job = [&]() -> net::Response {
    auto sent = state.notify->send_test(id, kTestWaitMs);
    if (!sent) return failure(sent.error());
    return api::json_reply(net::kHttpOk, notify::outbox_item(*sent));
  };
  co_return co_await state.outward.run(job);
}

asio::awaitable<net::Response> list_outbox(net::AppState state, net::Request req) {
  std::optional<notify::MessageState> wanted;
  std::optional<std::int64_t> cursor;
  for (const auto& [key, value] : net::query_pairs(req.query)) {
    if (key == "state" && !value.empty()) {
      wanted = notify::message_state_of(value);
      if (!wanted) co_return api::error_reply(core::Error("未知的发送状态：" + value, core::ErrorKind::kInvalid));
    } else if (key == "cursor" && !value.empty()) {
      cursor = id_of(value);
      if (!cursor) co_return api::error_reply(core::Error("cursor 无效：" + value, core::ErrorKind::kInvalid));
    }
  }
  auto job = [&]() -> net::Response {
    notify::OutboxPage page;
    notify::Outbox* box = state.notify ? state.notify->outbox() : nullptr;
    if (!box) return api::json_reply(net::kHttpOk, page);
    auto listed = box->list(wanted, cursor, kOutboxPage);
    if (!listed) return failure(listed.error());
    for (const notify::Message& m : *listed) page.items.push_back(notify::outbox_item(m));
    if (listed->size() == kOutboxPage) page.next_cursor = std::to_string(listed->back().id);
    return api::json_reply(net::kHttpOk, page);
  };
  co_return co_await state.blocking.run(job);
}

asio::awaitable<net::Response> retry_message(net::AppState state, net::Request req) {
  const std::string text(req.param("id").value_or(""));
  const auto id = id_of(text);
  const core::Error missing("找不到通知：" + text, core::ErrorKind::kNotFound);
  if (!id) co_return api::error_reply(missing);
  auto job = [&]() -> net::Response {
    notify::Outbox* box = state.notify ? state.notify->outbox() : nullptr;
    if (!box) return api::error_reply(missing);
    auto page = box->list(std::nullopt, *id + 1, 1);
    if (!page) return failure(page.error());
    if (page->empty() || page->front().id != *id) return api::error_reply(missing);
    if (page->front().state == notify::MessageState::kSent) {
      return api::error_reply(core::Error("通知已发送，不再重发：" + text, core::ErrorKind::kConflict));
    }
    auto retried = box->retry(*id, core::unix_ms(std::chrono::system_clock::now()));
    if (!retried) return failure(retried.error());
    page = box->list(std::nullopt, *id + 1, 1);
    if (!page || page->empty()) return api::error_reply(missing);
    state.notify->wake(page->front().content.channel_id);
    return api::json_reply(net::kHttpOk, notify::outbox_item(page->front()));
  };
  co_return co_await state.blocking.run(job);
}

}  // namespace

net::Router notify_routes(const net::AppState& state) {
  net::Router table;
  table.get("/alarms/notify/channels", net::with_state(state, get_channels))
      .put("/alarms/notify/channels", net::with_state(state, put_channels))
      .get("/alarms/notify/routes", net::with_state(state, get_routes))
      .put("/alarms/notify/routes", net::with_state(state, put_routes))
      .post("/alarms/notify/channels/{id}/test", net::with_state(state, test_channel), kNoBody)
      .get("/alarms/notify/outbox", net::with_state(state, list_outbox))
      .post("/alarms/notify/outbox/{id}/retry", net::with_state(state, retry_message), kNoBody);
  return table;
}

}  // namespace vexa::server::api
