#include "vexa-server/src/api/route_kit.hpp"

#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/net/request_readers.hpp"

namespace vexa::server::api {

namespace {

asio::awaitable<Response> answer_not_built(Request req) {
  if (auto body = read_spooled_body(req); !body) co_return std::move(body.error());
  co_return not_implemented();
}

}  // namespace

Handler not_built() { return answer_not_built; }

}  // namespace vexa::server::api
