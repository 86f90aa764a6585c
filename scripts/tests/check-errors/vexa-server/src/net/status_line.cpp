#include "vexa-server/src/net/status_line.hpp"

namespace vexa::server {

// The network layer writes the statuses of its own refusals.
Response too_large() { return Response::text(413, "Failed to buffer the request body: length limit exceeded"); }
bool is_ok(int status) { return status == 200; }

}  // namespace vexa::server
