#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "vexa-server/src/net/router.hpp"

// What the endpoint families share when they register their routes.
namespace vexa::server::api {

// The body limits of the routes that take packages, whose bodies go to a
// file past the server's spool threshold; every other route keeps
// kDefaultBodyLimit.
inline constexpr net::RouteOptions kPluginUploadLimit{104'857'600, net::BodyUse::kSpool};
inline constexpr net::RouteOptions kPackageLimit{536'870'912, net::BodyUse::kSpool};
// A POST or PUT route whose handler reads no body.
inline constexpr net::RouteOptions kNoBody{net::kDefaultBodyLimit, net::BodyUse::kNone};

// The handler of a route whose subsystem this build does not have yet: a
// body that could not be read is refused as by every body reader (413, 400;
// the HTTP layer refuses most before the handler runs), everything else
// answers 501 {"error":"该功能尚未实现"}. It never copies the body.
net::Handler not_built();

// A refusal that a handler answers from the request's head alone.
using HeadRule = std::function<std::optional<net::Response>(const net::Request& req)>;

// The head check of a local-only route: `earlier` first (what the handler
// refuses before its local test and can tell from the head: a query, a
// content type), then 403 `refusal` (a local_only text) for a caller that
// net::is_local_request does not accept. The handler keeps both tests.
net::HeadCheck local_only_head(std::string_view refusal, HeadRule earlier = {});

}  // namespace vexa::server::api
