/*
 * Builds the five-line text of a request and signs it; the functions that take a whole body hash
 * it first and then share the digest path, so both ways give the same signature for the same
 * bytes.
 */
#include "vexa-server/src/push/signing.hpp"

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-server/src/push/receive_key.hpp"

namespace vexa::server::push {

namespace {

std::string canonical_text_digest(std::string_view method, std::string_view target, std::string_view ts,
                                  std::string_view nonce, std::string_view body_digest) {
  std::string upper(method);
  // Changes ASCII letters only, whatever the locale, so "post" and "POST" sign alike. The other
  // parts go in unchanged and must agree byte for byte on both sides.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return fmt::format("{}\n{}\n{}\n{}\n{}", upper, target, ts, nonce, body_digest);
}

}  // namespace

std::string canonical_text(std::string_view method, std::string_view target, std::string_view ts,
                           std::string_view nonce, std::string_view body) {
  return canonical_text_digest(method, target, ts, nonce, core::sha256_hex(body));
}

std::string sign_request(std::string_view key, std::string_view method, std::string_view target, std::string_view ts,
                         std::string_view nonce, std::string_view body) {
  return sign_request_digest(key, method, target, ts, nonce, core::sha256_hex(body));
}

// `body_digest` is signed as given: the same digest in upper-case hex would give a different
// signature.
std::string sign_request_digest(std::string_view key, std::string_view method, std::string_view target,
                                std::string_view ts, std::string_view nonce, std::string_view body_digest) {
  return core::hex_encode(
      core::hmac_sha256(normalize_key(key), canonical_text_digest(method, target, ts, nonce, body_digest)));
}

}  // namespace vexa::server::push
