#include "vexa-server/src/api/screens_api.hpp"

#include <fmt/format.h>

#include "vexa-core/src/design_vocabulary.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/route_kit.hpp"
#include "vexa-server/src/api/screen_delete_api.hpp"
#include "vexa-server/src/project_screens.hpp"

namespace vexa::server::api {

namespace {

struct ScreenList {
  std::vector<core::ScreenSummary> screens;
};

const core::json::RecordOf<ScreenList>& json_record(std::type_identity<ScreenList>) {
  static const auto r = core::json::Record::of<ScreenList>("ScreenList", {
      core::json::required<&ScreenList::screens>("screens"),
  });
  return r;
}

}  // namespace

const core::json::RecordOf<ScreenDetail>& json_record(std::type_identity<ScreenDetail>) {
  namespace j = core::json;
  static const auto r = j::Record::of<ScreenDetail>("ScreenDetail", {
      j::required<&ScreenDetail::screen>("screen"),
      j::required<&ScreenDetail::archetype_desc>("archetype_desc"),
      j::required<&ScreenDetail::layout>("layout"),
      j::required<&ScreenDetail::symbols>("symbols"),
  });
  return r;
}

ScreenDetail screen_detail(core::Screen screen) {
  ScreenDetail detail;
  detail.archetype_desc = core::archetype_info(screen.archetype);
  detail.layout = design::layout::layout_screen(screen);
  detail.symbols = design::layout::resolve_unit_images(screen);
  detail.screen = std::move(screen);
  return detail;
}

Response screen_detail_reply(std::string_view id, core::Result<std::optional<core::Screen>> loaded) {
  if (!loaded) return error_reply(loaded.error());
  if (!*loaded) return error_response(404, fmt::format("找不到画面：{}", id));
  return json_reply(200, screen_detail(std::move(**loaded)));
}

Response screen_list_reply(core::Result<std::vector<core::ScreenSummary>> listed) {
  if (!listed) return error_reply(listed.error());
  return json_reply(200, ScreenList{std::move(*listed)});
}

asio::awaitable<Response> list_screens(AppState state) {
  const ProjectStore& store = *state.project;
  auto answer = [&store] { return screen_list_reply(project::list_screens(store)); };
  co_return co_await state.blocking.run(answer);
}

asio::awaitable<Response> get_screen(AppState state, Request req) {
  const std::string id(req.param("id").value_or(""));
  const ProjectStore& store = *state.project;
  // Loading, layout and pictures all run off the I/O threads.
  auto answer = [&store, &id] { return screen_detail_reply(id, project::load_screen(store, id)); };
  co_return co_await state.blocking.run(answer);
}

Router screens_routes(const AppState& state) {
  Router table;
  table.get("/screens", with_state(state, [](AppState s, Request) { return list_screens(std::move(s)); }))
      .get("/screens/{id}", with_state(state, get_screen))
      .del("/screens/{id}", with_state(state, delete_screen))
      .get("/screens/{id}/delete-check", with_state(state, screen_delete_check))
      .get("/screens/{id}/live", not_built())
      .get("/ws/screens/{id}", not_built());
  return table;
}

}  // namespace vexa::server::api
