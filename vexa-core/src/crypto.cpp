/*
 * Wraps libcrypto as digest, MAC, random and signature functions over byte strings. The calls go
 * through one table of function pointers, which crypto() opens on first use and later calls share;
 * unique_ptrs hold keys and contexts and free them through the same table. Failure depends on the
 * job: a failed hash or MAC call throws std::bad_alloc, missing random bytes end the process, and
 * the Ed25519 functions answer false or nullopt.
 */
#include "vexa-core/src/crypto.hpp"

#include <openssl/err.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "vexa-core/src/hex_base64.hpp"
#include "vexa-core/src/shared_library.hpp"

namespace vexa::core {

namespace {

// The functions of libcrypto that this module calls, each slot named as
// the function.
// clang-format off
#define VEXA_CRYPTO_FUNCTIONS(X) \
  X(CRYPTO_memcmp) \
  X(ERR_clear_error) \
  X(EVP_Digest) \
  X(EVP_DigestFinal_ex) \
  X(EVP_DigestInit_ex) \
  X(EVP_DigestSign) \
  X(EVP_DigestSignInit) \
  X(EVP_DigestUpdate) \
  X(EVP_DigestVerify) \
  X(EVP_DigestVerifyInit) \
  X(EVP_MD_CTX_free) \
  X(EVP_MD_CTX_new) \
  X(EVP_PKEY_free) \
  X(EVP_PKEY_get_raw_public_key) \
  X(EVP_PKEY_new_raw_private_key) \
  X(EVP_PKEY_new_raw_public_key) \
  X(EVP_Q_mac) \
  X(EVP_sha256) \
  X(RAND_bytes)
// clang-format on

struct CryptoLibrary {
  // The list expands twice, here to the slots and in crypto() to their binding, so a function
  // added to it gets both.
  VEXA_CRYPTO_FUNCTIONS(VEXA_LIBRARY_SLOT)
};

// Opened on any thread: hashing and random bytes are asked for on I/O
// threads too (see open_crypto_library() in the header).
const CryptoLibrary& crypto() {
  // The initialiser runs once, and threads that call meanwhile wait for it. A failed open stays in
  // the Result, so later calls throw again without another try.
  static const Result<CryptoLibrary> library = open_table<CryptoLibrary>(
      VEXA_CRYPTO_SONAME, "加密库加载失败",
      [](SharedLibrary& lib, CryptoLibrary& table) { lib VEXA_CRYPTO_FUNCTIONS(VEXA_LIBRARY_BIND); },
      OpenOn::kAnyThread);
  return opened_or_throw(library);
}

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

// A handle exists only after crypto() has succeeded, so the call here finds the table open and
// does not throw from a destructor.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { crypto().EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { crypto().EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

const unsigned char* bytes_of(std::string_view s) {
  // libcrypto wants a valid pointer also for no bytes.
  static constexpr unsigned char kNone = 0;
  return s.empty() ? &kNone : reinterpret_cast<const unsigned char*>(s.data());
}

// A failed call leaves entries on the thread's OpenSSL error queue, where the
// TLS code of the HTTP client would later find them; they say nothing the
// boolean does not.
template <typename T>
T cleared(T result) {
  crypto().ERR_clear_error();
  return result;
}

Pkey private_key(std::string_view seed) {
  if (seed.size() != kEd25519KeyBytes) return nullptr;
  return Pkey(crypto().EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(seed), seed.size()));
}

}  // namespace

std::string sha256(std::string_view bytes) {
  // Room for the largest digest; the call sets `size` to the bytes written, 32 for SHA-256, and
  // resize() cuts the rest.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  // Fails only when memory runs out.
  if (crypto().EVP_Digest(bytes_of(bytes), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size,
                          crypto().EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  digest.resize(size);
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count == 0) return out;
  // RAND_bytes takes an int; no token comes near that size.
  if (count > static_cast<std::size_t>(INT_MAX) ||
      crypto().RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    // `out` may still hold its zero bytes here, so returning it would hand out a predictable
    // token. The INT_MAX test comes first because the cast could turn a larger count negative.
    std::abort();
  }
  return out;
}

// `ctx` is null when its allocation fails; init() tests for that, so the constructor throws and no
// stream starts without a context.
struct Sha256Stream::State {
  MdCtx ctx{crypto().EVP_MD_CTX_new()};
  void init() {
    if (!ctx || crypto().EVP_DigestInit_ex(ctx.get(), crypto().EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { state_->init(); }
// Defined where State is complete, since unique_ptr needs the full type to delete it. A moved-from
// stream has no State: assign to it before calling update() or hex().
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(std::string_view bytes) {
  if (crypto().EVP_DigestUpdate(state_->ctx.get(), bytes_of(bytes), bytes.size()) != 1) throw std::bad_alloc();
}

std::string Sha256Stream::hex() {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (crypto().EVP_DigestFinal_ex(state_->ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) != 1) {
    throw std::bad_alloc();
  }
  digest.resize(size);
  // A finished context takes no more bytes until it is initialised again; this lets the next
  // update() begin a new digest.
  state_->init();
  return hex_encode(digest);
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::string mac(EVP_MAX_MD_SIZE, '\0');
  std::size_t size = 0;
  if (!crypto().EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, bytes_of(key), key.size(), bytes_of(message),
                          message.size(), reinterpret_cast<unsigned char*>(mac.data()), mac.size(), &size)) {
    throw std::bad_alloc();
  }
  mac.resize(size);
  return mac;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both sides, so unequal lengths must be turned away
  // first.
  if (a.size() != b.size()) return false;
  return crypto().CRYPTO_memcmp(bytes_of(a), bytes_of(b), a.size()) == 0;
}

bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message) {
  if (public_key.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes) return false;
  const Pkey key(
      crypto().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
  const MdCtx ctx(crypto().EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; the message goes in whole,
  // through the one-shot call.
  if (!key || !ctx || crypto().EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return cleared(false);
  const int verified =
      crypto().EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size());
  // Only 1 means a valid signature: a mismatch gives 0, and other errors may be negative, which a
  // plain boolean test would take for true.
  return verified == 1 || cleared(false);
}

std::optional<std::string> ed25519_public_key(std::string_view seed) {
  const Pkey key = private_key(seed);
  std::string out(kEd25519KeyBytes, '\0');
  std::size_t size = out.size();
  if (!key ||
      crypto().EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &size) != 1) {
    return cleared(std::nullopt);
  }
  return out;
}

std::optional<std::string> ed25519_sign(std::string_view seed, std::string_view message) {
  const Pkey key = private_key(seed);
  const MdCtx ctx(crypto().EVP_MD_CTX_new());
  std::string out(kEd25519SignatureBytes, '\0');
  std::size_t size = out.size();
  if (!key || !ctx || crypto().EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      crypto().EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, bytes_of(message),
                              message.size()) != 1) {
    return cleared(std::nullopt);
  }
  return out;
}

// A std::runtime_error from a failed open is dropped here, but crypto() keeps the failure and
// throws it at the first real use.
void open_crypto_library() noexcept {
  try {
    (void)crypto();
  } catch (const std::runtime_error&) {
  }
}

}  // namespace vexa::core
