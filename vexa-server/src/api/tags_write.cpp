/*
 * Creates and replaces single tags from a JSON body. Both handlers parse the body with
 * read_tag_body, move the tag into a change, await follow_up::write and shape the result with
 * written. A body that cannot be parsed ends the request before any write begins.
 */
#include <utility>

#include "vexa-project/src/change.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/api/tags_api.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {
namespace {

// The lambda converts the parser's error into the form read_json expects, leaving read_json to
// produce the error response.
std::expected<model::TagDef, net::Response> read_tag_body(const net::Request& req) {
  return net::read_json(req, [](std::string_view body) -> std::expected<model::TagDef, net::JsonFailure> {
    auto tag = model::TagDef::deserialize_json_body(body);
    if (!tag) return std::unexpected(net::json_failure(tag.error()));
    return std::move(*tag);
  });
}

// Takes the write result by value because the tag and screen list are moved into the answer.
net::Response written(int status, project::TagWrite w) {
  TagWriteResult result{std::move(w.tag), std::move(w.touched_screens), w.touched_alarms};
  return net::Response::json_text(status, result.serialize());
}

}  // namespace

asio::awaitable<net::Response> create_tag(net::AppState state, net::Request req) {
  auto body = read_tag_body(req);
  if (!body) co_return std::move(body.error());
  project::change::CreateTag change{std::move(*body)};
  auto created = co_await follow_up::write(state, std::move(change));
  if (!created) co_return api::op_error_reply(created.error());
  co_return written(net::kHttpCreated, std::move(*created));
}

asio::awaitable<net::Response> update_tag(net::AppState state, net::Request req) {
  // The route names the tag to replace, while the body carries the complete new definition, whose
  // name may differ. Both go into the change, so a rename is possible.
  std::string old_name(req.param("name").value_or(""));
  auto body = read_tag_body(req);
  if (!body) co_return std::move(body.error());
  project::change::ReplaceTag change{std::move(old_name), std::move(*body)};
  auto replaced = co_await follow_up::write(state, std::move(change));
  if (!replaced) co_return api::op_error_reply(replaced.error());
  co_return written(net::kHttpOk, std::move(*replaced));
}

}  // namespace vexa::server::api
