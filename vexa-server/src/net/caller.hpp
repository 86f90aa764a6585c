#pragma once

#include <string>

#include "vexa-access/src/actor.hpp"
#include "vexa-server/src/net/http_message.hpp"

// Who made a request and from where, for what names the caller of an
// operation (acknowledgements, records of who changed what).
namespace vexa::server::net {

// The caller that the route's access check found: a user (display name),
// a token (its name), or an actor of kind kNone while access is off, on a
// route open to everyone, or before the check ran. Valid as long as `req`.
const access::Actor& actor_of(const Request& req);

// The request's source address: the peer address the connection layer
// stamped (canonical IP text), or "未知".
std::string source_address(const Request& req);

}  // namespace vexa::server::net
