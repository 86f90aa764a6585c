#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-server/src/net/http_message.hpp"

namespace vexa::server::net {

// JSON answers longer than this go out gzip-compressed to clients that
// accept it; shorter ones are not worth the time.
inline constexpr std::size_t kCompressAbove = 64 * 1024;

// Whether the values of a request's Accept-Encoding fields admit gzip: a
// `gzip` or `x-gzip` coding, or `*`, whose weight is not zero (RFC 9110
// 12.5.3; an explicit `gzip;q=0` refuses it even beside `*`).
bool accepts_gzip(const Headers& request_headers);

// The gzip stream of `bytes`; nullopt when zlib fails (out of memory).
std::optional<std::string> gzip(std::string_view bytes);

// Whether compress_large_json() would treat `res`: a JSON body over
// kCompressAbove, not static, without a content coding or a connection handler.
bool compressible(const Response& res);

// Called on every plain answer before it is written. A JSON body over
// kCompressAbove gets `Vary: Accept-Encoding`, and when `client_accepts_gzip`
// is compressed in place with `Content-Encoding: gzip`. Answers with a static
// body, a content coding of their own, or a connection handler stay as they are.
void compress_large_json(Response& res, bool client_accepts_gzip);

}  // namespace vexa::server::net
