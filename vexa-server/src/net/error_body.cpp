#include "vexa-server/src/net/error_body.hpp"

#include <string>

#include "vexa-core/src/json_writer.hpp"

namespace vexa::server::net {

Response error_body(int status, std::string_view message) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  return Response::json_text(status, std::move(out));
}

}  // namespace vexa::server::net
