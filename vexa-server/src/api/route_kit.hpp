#pragma once

#include <cstdint>

#include "vexa-server/src/net/router.hpp"

// What the endpoint families share when they register their routes.
namespace vexa::server::api {

// The body limits of the routes that take packages; every other route keeps
// kDefaultBodyLimit.
inline constexpr RouteOptions kPluginUploadLimit{104'857'600};
inline constexpr RouteOptions kPackageLimit{536'870'912};

// The handler of a route whose subsystem this build does not have yet: a
// body over the route's limit is refused as by every body reader (413),
// everything else answers 501 {"error":"该功能尚未实现"}.
Handler not_built();

}  // namespace vexa::server::api
