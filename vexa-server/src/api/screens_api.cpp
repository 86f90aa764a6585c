#include "vexa-server/src/api/screens_api.hpp"

#include <expected>

#include <fmt/format.h>

#include "vexa-collect/src/frame_access.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/api/screen_bind_api.hpp"
#include "vexa-server/src/api/screen_delete_api.hpp"
#include "vexa-server/src/api/screen_ws.hpp"
#include "vexa-project/src/project_screens.hpp"

namespace vexa::server::api {

namespace {

struct ScreenList {
  std::vector<model::ScreenSummary> screens;
};

const core::json::RecordOf<ScreenList>& json_record(std::type_identity<ScreenList>) {
  static const auto r =
      core::json::Record::of<ScreenList>("ScreenList", {
                                                           core::json::required<&ScreenList::screens>("screens"),
                                                       });
  return r;
}

}  // namespace

std::optional<net::Response> screen_load_refusal(std::string_view id,
                                                 const core::Result<std::optional<model::Screen>>& loaded) {
  if (!loaded) return error_reply(loaded.error());
  if (!*loaded) return error_reply(core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound));
  return std::nullopt;
}

void serialize_snapshot_field_api(std::string& body, const collect::ScreenSnapshot& frame) {
  body += ",\"snapshot\":";
  frame.serialize(body);
}

net::Response screen_detail_reply(const ScreenDetail& detail, const collect::ScreenSnapshot& frame) {
  std::string body = core::json::to_compact(detail, core::NumberForm::kApi);
  body.pop_back();  // the closing brace: the frame is the last member
  serialize_snapshot_field_api(body, frame);
  body.push_back('}');
  return net::Response::json_text(net::kHttpOk, std::move(body));
}

net::Response screen_list_reply(core::Result<std::vector<model::ScreenSummary>> listed) {
  if (!listed) return error_reply(listed.error());
  return json_reply(net::kHttpOk, ScreenList{std::move(*listed)});
}

asio::awaitable<net::Response> list_screens(net::AppState state) {
  const net::ProjectStore& store = *state.project;
  auto answer = [&store] { return screen_list_reply(project::list_screens(store)); };
  co_return co_await state.blocking.run(answer);
}

asio::awaitable<net::Response> get_screen(net::AppState state, net::Request req) {
  const std::string id(req.param("id").value_or(""));
  const net::ProjectStore& store = *state.project;
  // Loading, layout, pictures and writing the answer all run off the I/O threads.
  auto prepare = [&store, &id]() -> std::expected<ScreenDetail, net::Response> {
    auto loaded = project::load_screen(store, id);
    if (auto refusal = screen_load_refusal(id, loaded)) return std::unexpected(std::move(*refusal));
    return screen_detail(std::move(**loaded));
  };
  auto prepared = co_await state.blocking.run(prepare);
  if (!prepared) co_return std::move(prepared.error());
  model::Screen doc = prepared->screen;
  const collect::ScreenSnapshot frame = co_await collect::runtime::screen_snapshot(state.runtime, std::move(doc));
  auto answer = [&prepared, &frame] { return screen_detail_reply(*prepared, frame); };
  co_return co_await state.blocking.run(answer);
}

asio::awaitable<net::Response> get_screen_live(net::AppState state, net::Request req) {
  const std::string id(req.param("id").value_or(""));
  const net::ProjectStore& store = *state.project;
  auto load = [&store, &id] { return project::load_screen(store, id); };
  auto loaded = co_await state.blocking.run(load);
  if (auto refusal = screen_load_refusal(id, loaded)) co_return std::move(*refusal);
  const collect::ScreenSnapshot frame = co_await collect::runtime::screen_snapshot(state.runtime, std::move(**loaded));
  co_return net::Response::json_text(net::kHttpOk, frame.write_json_text());
}

net::Router screens_routes(const net::AppState& state) {
  net::Router table;
  table
      .get("/screens", net::with_state(state, [](net::AppState s, net::Request) { return list_screens(std::move(s)); }))
      .get("/screens/{id}", net::with_state(state, get_screen))
      .del("/screens/{id}", net::with_state(state, delete_screen))
      .get("/screens/{id}/delete-check", net::with_state(state, screen_delete_check))
      .post("/screens/{id}/bind-tags", net::with_state(state, bind_screen_tags))
      .get("/screens/{id}/live", net::with_state(state, get_screen_live))
      .get("/ws/screens/{id}", net::with_state(state, screen_ws_upgrade));
  return table;
}

}  // namespace vexa::server::api
