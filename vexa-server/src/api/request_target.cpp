#include "vexa-server/src/api/request_target.hpp"

namespace vexa::server::api {

std::string request_target(const net::Request& req) {
  if (req.query.empty() && req.target.find('?') == std::string::npos) return req.path;
  return req.path + "?" + req.query;
}

}  // namespace vexa::server::api
