#include "vexa-server/src/net/caller.hpp"

#include "vexa-server/src/net/peer.hpp"

namespace vexa::server::net {

const access::Actor& actor_of(const Request& req) {
  static const access::Actor nobody;
  return req.actor ? *req.actor : nobody;
}

std::string source_address(const Request& req) { return peer_ip_text(req.headers); }

}  // namespace vexa::server::net
