#pragma once

#include "vexa-project/src/op_error.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The error answer of a project operation: the status of its kind
// (api::status_of) and a body with the message under "error" and each list
// the error carries under its own key. Pure; any thread.
namespace vexa::server::api {

// Where the members of the body go. The tag endpoints write "error" first,
// then "details", "impact", "row_errors"; the channel endpoints have always
// written their members in byte order of the keys ("bound_tags", "details",
// "error").
enum class ErrorBodyOrder { kMessageFirst, kByKey };

net::Response op_error_reply(const project::OpError& error, ErrorBodyOrder order = ErrorBodyOrder::kMessageFirst);

}  // namespace vexa::server::api
