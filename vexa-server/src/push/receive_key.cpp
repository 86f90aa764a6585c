#include "vexa-server/src/push/receive_key.hpp"

#include "vexa-core/src/crypto.hpp"

namespace vexa::server::push {

namespace {

// 32 characters, so that a byte's low five bits pick one without bias.
constexpr std::string_view kKeyAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
static_assert(kKeyAlphabet.size() == 32);

constexpr std::size_t kGroup = 4;

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string generate_receive_key() {
  const std::string random = core::random_bytes(kKeyLength);
  std::string key;
  key.reserve(kKeyLength);
  for (const char byte : random) key += kKeyAlphabet[static_cast<unsigned char>(byte) & 0x1f];
  return key;
}

std::string normalize_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (const char c : key) {
    if (!is_ascii_alnum(c)) continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool is_valid_key(std::string_view key) { return normalize_key(key).size() == kKeyLength; }

std::string format_receive_key(std::string_view key) {
  std::string out;
  for (std::size_t at = 0; at < key.size(); at += kGroup) {
    if (at != 0) out += '-';
    out += key.substr(at, kGroup);
  }
  return out;
}

}  // namespace vexa::server::push
