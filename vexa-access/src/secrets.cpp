#include "vexa-access/src/secrets.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::access {

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kMaxPasswordChars = 256;

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  });
}

std::string base64url_unpadded(std::string_view bytes) {
  std::string text = core::base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

bool is_base64url(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A hash of the same limits as every real one, made once: an unknown name
// is checked against it so that it costs what a wrong password costs.
const std::string& dummy_hash() {
  static const std::string hash = [] {
    auto made = hash_password(base64url_unpadded(core::random_bytes(kSecretBytes)));
    if (!made) throw std::runtime_error("libsodium cannot hash");
    return std::move(*made);
  }();
  return hash;
}

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

core::Result<std::string> hash_password(std::string_view password) {
  init_sodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return core::fail(core::Error("计算密码散列失败（内存不足）", core::ErrorKind::kInternal));
  }
  return std::string(out);
}

bool verify_password(std::string_view hash, std::string_view password) {
  init_sodium();
  const bool usable = !hash.empty() && hash.size() < crypto_pwhash_STRBYTES;
  const std::string stored(usable ? hash : std::string_view(dummy_hash()));
  const bool match = crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
  return usable && match;
}

std::string new_token() { return std::string(kTokenPrefix) + base64url_unpadded(core::random_bytes(kSecretBytes)); }

std::string new_session_secret() { return base64url_unpadded(core::random_bytes(kSecretBytes)); }

bool looks_like_session_secret(std::string_view text) { return text.size() == kTokenChars && is_base64url(text); }

bool looks_like_token(std::string_view text) {
  return text.starts_with(kTokenPrefix) && looks_like_session_secret(text.substr(kTokenPrefix.size()));
}

std::string secret_digest(std::string_view secret) { return core::sha256_hex(secret); }

core::Result<void> check_password(std::string_view password) {
  const std::size_t chars = code_points(password);
  if (chars < kMinPasswordChars) return core::fail(core::Error("密码至少需要 8 个字符", core::ErrorKind::kInvalid));
  if (chars > kMaxPasswordChars) return core::fail(core::Error("密码不能超过 256 个字符", core::ErrorKind::kInvalid));
  if (!core::is_valid_utf8(password))
    return core::fail(core::Error("密码不是有效的 UTF-8 文本", core::ErrorKind::kInvalid));
  return {};
}

core::Result<void> check_user_name(std::string_view name) {
  const std::size_t chars = code_points(name);
  const bool allowed = core::is_valid_utf8(name) && std::all_of(name.begin(), name.end(), [](char c) {
                         const auto b = static_cast<unsigned char>(c);
                         return b >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                       });
  if (chars < 1 || chars > 32 || !allowed) {
    return core::fail(
        core::Error("用户名须为 1–32 个字符（字母、数字、汉字、点、下划线或连字符）", core::ErrorKind::kInvalid));
  }
  return {};
}

}  // namespace vexa::access
