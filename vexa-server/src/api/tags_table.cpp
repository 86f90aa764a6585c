/*
 * Answers requests to delete a tag, sync tags with the screens, preview the impact of a change and
 * read one tag now. The two writes are described as change values and run through
 * follow_up::apply, the preview works on a project snapshot in the blocking pool, and the read
 * asks the collection runtime. Each handler returns early with an error reply on failure and
 * otherwise sends JSON with status 200.
 */
#include <utility>

#include <fmt/format.h>

#include "vexa-collect/src/on_demand.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/query.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"

namespace vexa::server::api {
namespace {

struct SyncResult {
  std::uint64_t added = 0;
  std::uint64_t total = 0;
};

// The record is built on the first call and reused. Its strings are the JSON keys, so changing one
// changes what clients receive.
const core::json::RecordOf<SyncResult>& json_record(std::type_identity<SyncResult>) {
  namespace j = core::json;
  static const auto r = j::Record::of<SyncResult>("SyncResult", {
                                                                    j::field<&SyncResult::added>("added"),
                                                                    j::field<&SyncResult::total>("total"),
                                                                });
  return r;
}

}  // namespace

asio::awaitable<net::Response> delete_tag(net::AppState state, net::Request req) {
  // A missing route parameter becomes an empty name and is passed on; this handler does not reject
  // it.
  std::string name(req.param("name").value_or(""));
  project::change::DeleteTag change{std::move(name)};
  auto deleted = co_await follow_up::apply(state, std::move(change));
  if (!deleted) co_return api::op_error_reply(deleted.error());
  co_return api::json_reply(net::kHttpOk, *deleted);
}

asio::awaitable<net::Response> sync_screen_tags(net::AppState state) {
  project::change::SyncScreenTags change{};
  auto synced = co_await follow_up::apply(state, std::move(change));
  if (!synced) co_return api::op_error_reply(synced.error());
  const SyncResult answer{synced->added, synced->total};
  co_return api::json_reply(net::kHttpOk, answer);
}

asio::awaitable<net::Response> tag_impact(net::AppState state, net::Request req) {
  const std::string name(req.param("name").value_or(""));
  const QueryReader query(req);
  auto action = query.text("action");
  if (!action) co_return std::move(action.error());
  auto to = query.text("to");
  if (!to) co_return std::move(to.error());
  // Without an action the preview is for a delete, and without a target `to` is empty.
  const std::string action_word = action->value_or("delete");
  const std::string target = to->value_or("");
  const net::ProjectStore& store = *state.project;
  // Captures by reference are valid here because the coroutine frame keeps the locals alive while
  // it waits for the pool. The snapshot is taken inside the lambda, so that work also happens off
  // the calling thread.
  auto check = [&store, &name, &action_word, &target]() -> net::Response {
    auto impact = project::tag_impact(*store.snapshot(), name, action_word, target);
    if (!impact) return api::op_error_reply(impact.error());
    return api::json_reply(net::kHttpOk, *impact);
  };
  co_return co_await state.blocking.run(check);
}

asio::awaitable<net::Response> read_tag_now(net::AppState state, net::Request req) {
  std::vector<std::string> names;
  names.emplace_back(req.param("name").value_or(""));
  auto results = co_await collect::runtime::read_tags_on_demand(state.runtime, std::move(names));
  // Must come before the calls to front(), which need at least one result.
  if (results.empty()) co_return api::error_reply(core::Error("变量名不能为空", core::ErrorKind::kInvalid));
  if (!results.front().is_tag) {
    co_return api::error_reply(
        core::Error(fmt::format("找不到变量：{}", results.front().tag), core::ErrorKind::kNotFound));
  }
  // Only is_tag was tested, so whatever else the result says about the reading goes to the client
  // in a 200 answer.
  co_return api::json_reply(net::kHttpOk, results.front());
}

}  // namespace vexa::server::api
