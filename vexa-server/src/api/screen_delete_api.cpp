#include "vexa-server/src/api/screen_delete_api.hpp"

#include <fmt/format.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/query.hpp"

namespace vexa::server::api {

Response delete_check_reply(std::string_view id, const core::Result<std::optional<mcp_plan::ScreenDeleteImpact>>& impact) {
  if (!impact) return error_response(500, impact.error().message());
  if (!*impact) return error_response(404, fmt::format("找不到画面：{}", id));
  return json_reply(200, **impact);
}

Response delete_failure_reply(const core::Error& error) {
  const int status = error.message().find("找不到画面") != std::string::npos ? 404 : 400;
  return error_response(status, error.message());
}

asio::awaitable<Response> screen_delete_check(AppState state, Request req) {
  const std::string id(req.param("id").value_or(""));
  const ProjectStore& store = *state.project;
  auto answer = [&store, &id] { return delete_check_reply(id, mcp_plan::screen_delete_impact(store, id)); };
  co_return co_await state.blocking.run(answer);
}

asio::awaitable<Response> delete_screen(AppState state, Request req) {
  const std::string id(req.param("id").value_or(""));
  auto cleanup = QueryReader(req).flag("cleanup_related");
  if (!cleanup) co_return std::move(cleanup.error());
  const bool cleanup_related = cleanup->value_or(false);

  auto deletion = [&state, &id, cleanup_related] { return mcp_plan::delete_screen(state, id, cleanup_related); };
  auto guard = co_await state.write_lock->lock();
  auto deleted = co_await state.blocking.run(deletion);
  guard.release();

  if (!deleted && !deleted.error().screen_removed) co_return delete_failure_reply(deleted.error().error);
  co_await mcp_plan::refresh_after_delete(state.runtime, id);
  if (!deleted) co_return delete_failure_reply(deleted.error().error);
  co_return json_reply(200, *deleted);
}

}  // namespace vexa::server::api
