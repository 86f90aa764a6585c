#include <utility>

#include "vexa-project/src/change.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-server/src/plans/write_follow_up.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::tags_api {
namespace {

std::expected<model::TagDef, Response> read_tag_body(const Request& req) {
  return read_json(req, [](std::string_view body) -> std::expected<model::TagDef, JsonFailure> {
    auto tag = model::TagDef::deserialize_json_body(body);
    if (!tag) return std::unexpected(json_failure(tag.error()));
    return std::move(*tag);
  });
}

Response written(int status, project::TagWrite w) {
  api::TagWriteResult result{std::move(w.tag), std::move(w.touched_screens), w.touched_alarms};
  return Response::json_text(status, result.serialize());
}

}  // namespace

asio::awaitable<Response> create_tag(AppState state, Request req) {
  auto body = read_tag_body(req);
  if (!body) co_return std::move(body.error());
  project::change::CreateTag change{std::move(*body)};
  auto created = co_await follow_up::write(state, std::move(change));
  if (!created) co_return api::op_error_reply(created.error());
  co_return written(kHttpCreated, std::move(*created));
}

asio::awaitable<Response> update_tag(AppState state, Request req) {
  std::string old_name(req.param("name").value_or(""));
  auto body = read_tag_body(req);
  if (!body) co_return std::move(body.error());
  project::change::ReplaceTag change{std::move(old_name), std::move(*body)};
  auto replaced = co_await follow_up::write(state, std::move(change));
  if (!replaced) co_return api::op_error_reply(replaced.error());
  co_return written(kHttpOk, std::move(*replaced));
}

}  // namespace vexa::server::tags_api
