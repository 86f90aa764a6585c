#include "vexa-server/src/api/route_kit.hpp"

#include <string>
#include <utility>

#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

asio::awaitable<net::Response> answer_not_built(net::Request req) {
  if (auto body = net::read_spooled_body(req); !body) co_return std::move(body.error());
  co_return not_implemented();
}

asio::awaitable<std::optional<net::Response>> ready_answer(std::optional<net::Response> answer) { co_return answer; }

}  // namespace

net::Handler not_built() { return answer_not_built; }

net::HeadCheck local_only_head(std::string_view refusal, HeadRule earlier) {
  return [text = std::string(refusal), earlier = std::move(earlier)](const net::Request& req) {
    std::optional<net::Response> answer = earlier ? earlier(req) : std::nullopt;
    if (!answer && !net::is_local_request(req.headers)) answer = error_reply(api::refusal(text));
    return ready_answer(std::move(answer));
  };
}

}  // namespace vexa::server::api
