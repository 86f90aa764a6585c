#include "vexa-server/src/api/screen_bind_api.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"
#include "vexa-project/src/change.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/op_reply.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/src/net/request_readers.hpp"
#include "vexa-server/src/views/screen_written.hpp"

namespace vexa::server::api {
namespace {

namespace j = core::json;

constexpr std::string_view kNotAnObject = R"(请求体要 {"tags": {point_id: tag}})";

net::Response failure_reply(const project::OpError& e, const std::string& id) {
  if (e.error.kind() == core::ErrorKind::kNotFound) {
    return error_reply(core::Error(fmt::format("找不到画面：{}", id), core::ErrorKind::kNotFound));
  }
  return op_error_reply(e);
}

}  // namespace

asio::awaitable<net::Response> bind_screen_tags(net::AppState state, net::Request req) {
  std::string id(req.param("id").value_or(""));
  auto body = net::read_json_body<j::Value>(req);
  if (!body) co_return std::move(body.error());
  if (body->kind() != j::Kind::kObject) {
    co_return error_reply(core::Error(std::string(kNotAnObject), core::ErrorKind::kInvalid));
  }
  // The body is the operation's own object: bind_tags reads `tags` and
  // `unit_status_tags` and ignores every other member.
  j::Object op = std::move(body->as_object());
  op.insert_or_assign("op", "bind_tags");
  std::vector<j::Value> ops;
  ops.emplace_back(std::move(op));
  // A binding changes no structure: the screen's own topology findings are
  // answered, they do not stop a tag from being bound.
  project::change::PatchScreen change{id, std::move(ops), false, project::ScreenGate::kNone};
  auto written = co_await follow_up::write(state, std::move(change));
  if (!written) co_return failure_reply(written.error(), id);
  co_return net::Response::json_text(
      net::kHttpOk, j::to_compact(j::Value(views::screen_written_object(*written)), core::NumberForm::kApi));
}

}  // namespace vexa::server::api
