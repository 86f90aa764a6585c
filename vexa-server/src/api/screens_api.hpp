#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vexa-collect/src/snapshot.hpp"
#include "vexa-core/src/async.hpp"
#include "vexa-core/src/error.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/screen_points.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"
#include "vexa-server/src/net/router.hpp"
#include "vexa-server/src/views/screen_detail.hpp"

// The process screens as the browser's screen pages read them.
namespace vexa::server::api {

using views::screen_detail;
using views::ScreenDetail;

// The refusal of what the project store loaded for `id` (the id as the path
// gave it): 404 "找不到画面：{id}" when there is no such screen, the store's
// message with its status (500) when loading failed; nullopt when a screen
// was loaded.
std::optional<net::Response> screen_load_refusal(std::string_view id,
                                                 const core::Result<std::optional<model::Screen>>& loaded);

// Appends the member `snapshot` with `frame` to `body`, the compact text of
// an object that already holds a member and is not closed yet:
// ,"snapshot":{...}.
void serialize_snapshot_field_api(std::string& body, const collect::ScreenSnapshot& frame);

// The answer to GET /api/screens/{id}: 200 with the detail and the screen's
// live frame as its last member `snapshot`.
net::Response screen_detail_reply(const ScreenDetail& detail, const collect::ScreenSnapshot& frame);

// The answer to GET /api/screens from the store's listing: 200
// {"screens": [...]} in the listing's order, or the store's message.
net::Response screen_list_reply(core::Result<std::vector<model::ScreenSummary>> listed);

// GET /api/screens, GET /api/screens/{id} and GET /api/screens/{id}/live:
// read the project store on the blocking pool; none takes the project write
// lock. The two that answer a live frame take it from the runtime, which
// runs one collection cycle for a screen that has none yet
// (runtime::screen_snapshot), so the request lasts as long as that cycle.
asio::awaitable<net::Response> list_screens(net::AppState state);
asio::awaitable<net::Response> get_screen(net::AppState state, net::Request req);
asio::awaitable<net::Response> get_screen_live(net::AppState state, net::Request req);

// The routes of this family, paths relative to `/api`.
net::Router screens_routes(const net::AppState& state);

}  // namespace vexa::server::api
