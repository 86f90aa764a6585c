#pragma once

#include <memory>

#include "vexa-http/src/http_client.hpp"

namespace vexa::server::net {

// An HTTP client that sends plain http:// requests itself, over the Asio and
// Beast already in the executable, and hands every other request to
// `fallback`: https and any other scheme, proxies from the environment,
// redirects, body sinks, cancel flags, idle limits, and addresses or headers
// whose reading it leaves to the fallback (user information, fragments, dot
// segments, escapes in the host, a Host, Accept, Content-Length, Connection,
// Expect or Transfer-Encoding header of the caller's). A short-lived process
// (the command-line client) then never loads the fallback's library for a
// call to a plain address.
//
// A direct request is sent the way the fallback (libcurl) sends it: the
// request line, "Host" (the port only when it is not 80), "Accept: */*", the
// caller's headers in their order, and "Content-Length" for a body or a POST;
// on a connection of its own, closed after the answer. Its answer and
// failures follow the contract of HttpRequest and HttpFailure: connect_timeout
// and timeout bound it, a declared or actual body past max_body_bytes fails
// with kTooLarge, skip_error_body leaves an error's body unread, and a
// failure after the head carries its status and headers.
//
// send_blocking runs a direct request on the calling thread (its own
// single-threaded I/O context), any number at once; send() always goes to
// the fallback, which must outlive nothing but this client.
std::unique_ptr<vexa::http::HttpClient> make_direct_http_client(std::unique_ptr<vexa::http::HttpClient> fallback);

}  // namespace vexa::server::net
