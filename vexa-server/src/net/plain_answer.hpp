#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>

#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::net {

// The longest body that an answer written at once (plain_answer_head) may
// carry; a longer one goes out in pieces of this size through the
// serializer.
inline constexpr std::size_t kPlainAnswerBodyLimit = 256 * 1024;

// Appends to `out` the head of `res` exactly as the HTTP session's
// serializer writes it for a keep-alive HTTP/1.1 answer of its whole body:
// the status line, the fields of `res` in their order and the
// Content-Length of its body, and the empty line. True when `res` has that
// plain form (a status with a body, no framing field, no name that
// repeats, a body of at most kPlainAnswerBodyLimit bytes); false, with `out`
// unchanged, for every other answer, which the serializer then writes.
bool append_plain_head(std::pmr::string& out, const Response& res, unsigned version, bool keep_alive);

}  // namespace vexa::server::net
