#include "vexa-server/src/api/tags_batch_api.hpp"

#include <utility>

#include "vexa-project/src/project_snapshot.hpp"
#include "vexa-project/src/tag_ops.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

using tags::batch::BatchCreateRequest;
using tags::batch::BatchRenameRequest;

const core::json::RecordOf<BatchCreateResponse>& json_record(std::type_identity<BatchCreateResponse>) {
  static const auto r = core::json::Record::of<BatchCreateResponse>(
      "BatchCreateResponse", {
                                 core::json::required<&BatchCreateResponse::added>("added"),
                                 core::json::required<&BatchCreateResponse::names>("names"),
                             });
  return r;
}

const core::json::RecordOf<BatchRenameResult>& json_record(std::type_identity<BatchRenameResult>) {
  static const auto r = core::json::Record::of<BatchRenameResult>(
      "BatchRenameResult", {
                               core::json::required<&BatchRenameResult::renamed>("renamed"),
                               core::json::required<&BatchRenameResult::touched_screens>("touched_screens"),
                               core::json::required<&BatchRenameResult::touched_alarms>("touched_alarms"),
                           });
  return r;
}

asio::awaitable<net::Response> batch_create(net::AppState state, net::Request req) {
  auto request = net::read_json_body<BatchCreateRequest>(req);
  if (!request) co_return std::move(request.error());
  project::change::BatchCreate change{std::move(*request)};
  auto created = co_await follow_up::apply(state, std::move(change));
  if (!created) co_return op_error_reply(created.error());
  // The snapshot the write installed wakes the collection loop; the answer
  // does not wait for its pass.
  BatchCreateResponse answer;
  answer.added = created->names.size();
  answer.names = std::move(created->names);
  co_return json_reply(net::kHttpCreated, answer);
}

asio::awaitable<net::Response> batch_rename_preview(net::AppState state, net::Request req) {
  auto request = net::read_json_body<BatchRenameRequest>(req);
  if (!request) co_return std::move(request.error());
  const net::ProjectStore& store = *state.project;
  auto work = [&store, &request]() -> net::Response {
    auto plan = project::batch_rename_preview(*store.snapshot(), *request);
    if (!plan) return op_error_reply(plan.error());
    return json_reply(net::kHttpOk, *plan);
  };
  co_return co_await state.blocking.run(work);
}

asio::awaitable<net::Response> batch_rename(net::AppState state, net::Request req) {
  auto request = net::read_json_body<BatchRenameRequest>(req);
  if (!request) co_return std::move(request.error());
  // The runtime collects with the new names before the answer leaves.
  project::change::BatchRename change{std::move(*request)};
  auto renamed = co_await follow_up::write(state, std::move(change));
  if (!renamed) co_return op_error_reply(renamed.error());
  BatchRenameResult answer{renamed->renamed, std::move(renamed->touched_screens), renamed->touched_alarms};
  co_return json_reply(net::kHttpOk, answer);
}

}  // namespace vexa::server::api
