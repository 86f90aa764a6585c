#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The cryptography of the system: digests, message authentication and
// signature checks. The one module that calls OpenSSL's libcrypto; no other
// code includes an OpenSSL header. Bytes are held in std::string. Pure and
// stateless; any thread. libcrypto is opened by the first call, on whatever
// thread makes it (it is not linked: its loading cost every start about a
// millisecond, and no answer before the first token or signature needs it);
// a libcrypto that cannot be opened (a broken installation) makes every
// call throw std::runtime_error.
namespace vexa::core {

// Opens libcrypto ahead of its first use; reads files: on the blocking
// pool. The server calls it once it listens, so that the I/O threads find
// the library open.
void open_crypto_library() noexcept;

// The 32-byte SHA-256 digest of `bytes`.
std::string sha256(std::string_view bytes);

// The same digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// `count` bytes from the system's cryptographic random source (OpenSSL's
// RAND_bytes), for tokens that authorise something. Aborts when the source
// cannot give them: no caller can go on safely without.
std::string random_bytes(std::size_t count);

// SHA-256 of bytes that arrive in pieces (a file read in chunks): the digest
// of all update() calls together equals sha256() of their concatenation.
// One thread at a time.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; the stream starts afresh.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 32-byte HMAC-SHA-256 of `message` under `key` (any length, empty too).
std::string hmac_sha256(std::string_view key, std::string_view message);

// True when `a` and `b` hold the same bytes. For secrets such as MACs: the
// time taken depends on the length only, never on where the bytes first
// differ (OpenSSL's CRYPTO_memcmp). Texts of different lengths are unequal
// at once; the length of a MAC is no secret.
bool constant_time_equal(std::string_view a, std::string_view b);

// True when `signature` (64 bytes) is an Ed25519 signature (RFC 8032) of
// `message` under `public_key` (32 bytes, the encoded point). False for any
// other length, a key that is no point, or a signature that does not hold.
// This is the plain check of the RFC: it refuses a scalar S at or above the
// group order and compares R by its encoding, but admits keys and R of small
// order; callers that must refuse those check them first.
bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message);

// The 32-byte public key of the Ed25519 private key `seed` (32 bytes); none
// for another length.
std::optional<std::string> ed25519_public_key(std::string_view seed);

// The 64-byte Ed25519 signature of `message` under the private key `seed`;
// none for a seed that is not 32 bytes. The program never signs anything of
// its own (publishers sign outside it); tests and benchmarks make their
// signed fixtures with it.
std::optional<std::string> ed25519_sign(std::string_view seed, std::string_view message);

}  // namespace vexa::core
