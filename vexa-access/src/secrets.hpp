#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"

// The secrets of access: password hashes (Argon2id through libsodium),
// session cookies and API tokens (256 random bits each, kept only as their
// SHA-256). Pure apart from the random source; any thread.
namespace vexa::access {

inline constexpr std::string_view kTokenPrefix = "vexa_";
inline constexpr std::size_t kTokenChars = 43;  // 32 bytes as unpadded base64url
inline constexpr std::size_t kMinPasswordChars = 8;

// The Argon2id hash string of `password` (libsodium's crypto_pwhash_str with
// its interactive limits). CPU and memory heavy (tens of ms): the blocking
// pool. Error (kInternal) when libsodium runs out of memory.
core::Result<std::string> hash_password(std::string_view password);

// True when `password` matches `hash` (a crypto_pwhash_str string). An
// empty or malformed hash is checked against a dummy hash of the same
// limits, so that the time taken does not tell an unknown user from a wrong
// password; the answer is then false.
bool verify_password(std::string_view hash, std::string_view password);

// A new secret: "vexa_" and 43 base64url characters of 32 random bytes.
std::string new_token();
// A new session cookie value: 43 base64url characters of 32 random bytes.
std::string new_session_secret();

// True when `text` has the form of new_token(); of new_session_secret().
bool looks_like_token(std::string_view text);
bool looks_like_session_secret(std::string_view text);

// The 64 lower-case hexadecimal digits of the SHA-256 of a secret: what
// the store keeps in place of it.
std::string secret_digest(std::string_view secret);

// Error (kInvalid) "密码至少需要 8 个字符" for a password of fewer than eight
// characters (code points), "密码不能超过 256 个字符" above 256.
core::Result<void> check_password(std::string_view password);

// Error (kInvalid) for a sign-in name that is not 1 to 32 characters of
// letters, digits, '.', '_' and '-' (non-ASCII letters allowed).
core::Result<void> check_user_name(std::string_view name);

}  // namespace vexa::access
