#include "vexa-server/src/api/screens_api.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vexa-core/src/design_vocabulary.hpp"
#include "vexa-design/src/layout.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/route_kit.hpp"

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
  ScreenList list{std::move(*listed)};
  std::stable_sort(list.screens.begin(), list.screens.end(),
                   [](const core::ScreenSummary& a, const core::ScreenSummary& b) { return a.id < b.id; });
  return json_reply(200, list);
}

Router screens_routes(const AppState& state) {
  (void)state;  // list and detail are served once the project store is in the state
  Router table;
  table.get("/screens", not_built())
      .get("/screens/{id}", not_built())
      .del("/screens/{id}", not_built())
      .get("/screens/{id}/delete-check", not_built())
      .get("/screens/{id}/live", not_built())
      .get("/ws/screens/{id}", not_built());
  return table;
}

}  // namespace vexa::server::api
