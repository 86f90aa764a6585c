#pragma once

#include <memory>

#include "vexa-http/src/http_client.hpp"

namespace vexa::server::net {

// An HTTP client that sends plain http:// requests itself, over the Asio and
// Beast already in the executable, and hands every other request to
// `fallback` (libcurl's client): https and any other scheme, a host that is
// not "localhost" or an IP address in its canonical form (names are looked
// up by the fallback, within the request's time-outs), user information, a
// fragment, dot segments or other than visible ASCII in the address, proxies
// from the environment, redirects, body sinks, cancel flags, idle limits, and
// a Host, Accept, Content-Length, Connection, Expect or Transfer-Encoding
// header of the caller's. A short-lived process (the command-line client)
// then never loads the fallback's library for a call to a plain address.
//
// A direct request is sent the way libcurl sends it: the request line,
// "Host" (with the port unless it is 80), "Accept: */*", the caller's headers
// in their order, and "Content-Length" for a body or a POST; on a connection
// of its own, closed after the answer. Its answer and failures follow the
// contract of HttpRequest and HttpFailure: connect_timeout and timeout bound
// it, a declared or actual body past max_body_bytes fails with kTooLarge,
// skip_error_body leaves an error's body unread, interim (1xx) answers are
// passed over, and a failure after the head carries its status and headers.
//
// send_blocking runs a direct request on the calling thread, in an I/O
// context of its own, so any number may run at once; send() always goes to
// the fallback. The client owns the fallback.
std::unique_ptr<vexa::http::HttpClient> make_direct_http_client(std::unique_ptr<vexa::http::HttpClient> fallback);

}  // namespace vexa::server::net
