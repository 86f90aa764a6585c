#include "vexa-server/src/api/screen_delete_api.hpp"

#include <fmt/format.h>

#include "vexa-project/src/change.hpp"
#include "vexa-project/src/screen_ops.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::api {

net::Response delete_check_reply(std::string_view id,
                                 const core::Result<std::optional<plans::ScreenDeleteImpact>>& impact) {
  if (!impact) return error_reply(impact.error());
  if (!*impact) return error_reply(core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound));
  return json_reply(net::kHttpOk, **impact);
}

net::Response delete_failure_reply(const core::Error& error) { return error_reply(project::deletion_failure(error)); }

asio::awaitable<net::Response> screen_delete_check(net::AppState state, net::Request req) {
  const std::string id(req.param("id").value_or(""));
  const net::ProjectStore& store = *state.project;
  auto answer = [&store, &id] { return delete_check_reply(id, plans::screen_delete_impact(store, id)); };
  co_return co_await state.blocking.run(answer);
}

asio::awaitable<net::Response> delete_screen(net::AppState state, net::Request req) {
  std::string id(req.param("id").value_or(""));
  auto cleanup = QueryReader(req).flag("cleanup_related");
  if (!cleanup) co_return std::move(cleanup.error());
  const bool cleanup_related = cleanup->value_or(false);

  // The runtime forgets the screen's frame and watchers, and its pass
  // recovers the alarms of rules removed with it, before the answer leaves
  // (also when the clean-up failed after the folder was removed).
  project::change::DeleteScreen change{std::move(id), cleanup_related};
  auto deleted = co_await follow_up::write(state, std::move(change));
  if (!deleted) co_return delete_failure_reply(deleted.error().error);
  co_return json_reply(net::kHttpOk, *deleted);
}

}  // namespace vexa::server::api
