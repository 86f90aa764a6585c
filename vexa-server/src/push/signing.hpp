#pragma once

#include <string>
#include <string_view>

// The signature of requests between servers: an HMAC-SHA-256, under the
// receiving server's receive key, of five lines (method, request target,
// time stamp, nonce, body digest). Both sides compute it here. Pure; any
// thread.
namespace vexa::server::push {

// The signature headers, sent in this order.
inline constexpr std::string_view kTsHeader = "x-vexa-push-ts";
inline constexpr std::string_view kNonceHeader = "x-vexa-push-nonce";
inline constexpr std::string_view kSigHeader = "x-vexa-push-sig";

// The text that is signed: the method with its ASCII letters in upper case,
// the request target (path with its "/api" prefix and, when there is one,
// "?" and the query, as they stand in the request line), `ts` and `nonce`
// as sent, and the lower-case hexadecimal SHA-256 of `body`, joined by line
// feeds, none after the last.
std::string canonical_text(std::string_view method, std::string_view target, std::string_view ts,
                           std::string_view nonce, std::string_view body);

// The 64 lower-case hexadecimal digits of the HMAC-SHA-256 of
// canonical_text() under the normalised `key` (any form that normalises to
// the receiver's key).
std::string sign_request(std::string_view key, std::string_view method, std::string_view target, std::string_view ts,
                         std::string_view nonce, std::string_view body);

// sign_request() of a body known by its digest (sha256_hex of its bytes),
// for a body that is read in pieces instead of held whole.
std::string sign_request_digest(std::string_view key, std::string_view method, std::string_view target,
                                std::string_view ts, std::string_view nonce, std::string_view body_digest);

}  // namespace vexa::server::push
