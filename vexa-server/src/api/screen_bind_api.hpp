#pragma once

#include "vexa-core/src/async.hpp"
#include "vexa-server/src/net/app_state.hpp"
#include "vexa-server/src/net/http_message.hpp"

// Binding the points of a stored screen to tags from the screen page.
namespace vexa::server::api {

// POST /api/screens/{id}/bind-tags with a JSON object body: its `tags`
// (point id → tag name; an empty name unbinds) and `unit_status_tags` are
// the arguments of the screen patch operation bind_tags, applied as the
// screen patch change under the project write lock; the screen's topology
// findings are reported, never a reason to refuse. The answer waits for the
// runtime to take the screen in: 200 with the written screen
// (views::screen_written_object); a binding already in place writes nothing
// and answers `backup` null. Refusals, as {"error"}, each leaving the screen
// as it was: 415/400/422 from the body reader; 400 "请求体要 {\"tags\":
// {point_id: tag}}" for a body that is not an object or names nothing to
// bind, and behind "请求体里有不认识的字段「{}」，" for a member other than
// `tags` and `unit_status_tags`; 400 "画面「{id}」里找不到点位：{}" and
// "画面「{id}」里找不到设备：{}" for a point or unit the screen lacks; 400
// "变量「{}」不在点表中，请先在点表页创建" (a point's tag) and
// "运行状态点「{}」不在点表中，请先在点表页创建" (a unit's status tag) for a
// name the tag table lacks; 400 with the patch's own message (a result the
// screen document rules refuse included); 404 "找不到画面：{id}"; 500 when the
// screen or the tag table cannot be read or the screen cannot be saved.
asio::awaitable<net::Response> bind_screen_tags(net::AppState state, net::Request req);

}  // namespace vexa::server::api
