#include "vexa-server/src/api/route_kit.hpp"

#include <string>
#include <utility>

#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

asio::awaitable<Response> answer_not_built(Request req) {
  if (auto body = read_spooled_body(req); !body) co_return std::move(body.error());
  co_return not_implemented();
}

asio::awaitable<std::optional<Response>> ready_answer(std::optional<Response> answer) { co_return answer; }

}  // namespace

Handler not_built() { return answer_not_built; }

HeadCheck local_only_head(std::string_view refusal, HeadRule earlier) {
  return [text = std::string(refusal), earlier = std::move(earlier)](const Request& req) {
    std::optional<Response> answer = earlier ? earlier(req) : std::nullopt;
    if (!answer && !peer::is_local_request(req.headers)) answer = error_reply(local_only::refusal(text));
    return ready_answer(std::move(answer));
  };
}

}  // namespace vexa::server::api
