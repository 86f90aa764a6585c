#include "vexa-plugins/src/signature.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::plugins::host {

namespace {

using Encoding = std::array<unsigned char, 32>;

constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kKeyBytes = 32;

// The order L of the base point, little-endian.
constexpr Encoding kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The y coordinates of the eight points of small order (order 1, 2, 4 and 8),
// canonical and, where y + p still fits, not (p = 2^255 - 19). The top bit,
// the sign of x, is left out: both signs are listed by it.
constexpr std::array<Encoding, 7> kSmallOrder = {{
    {0x00},  // y = 0, order 4
    {0x01},  // y = 1, the identity
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},  // order 8
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},  // order 8
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // y = p - 1, order 2
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // y = p, that is 0
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},  // y = p + 1, that is 1
}};

unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// `point` holds 32 bytes.
bool small_order(std::string_view point) {
  return std::ranges::any_of(kSmallOrder, [point](const Encoding& e) {
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {
      if (byte_at(point, i) != e[i]) return false;
    }
    return (byte_at(point, 31) & 0x7f) == e[31];
  });
}

// `scalar` holds 32 bytes, little-endian.
bool below_group_order(std::string_view scalar) {
  for (std::size_t i = kGroupOrder.size(); i-- > 0;) {
    if (byte_at(scalar, i) != kGroupOrder[i]) return byte_at(scalar, i) < kGroupOrder[i];
  }
  return false;
}

bool all_hex(std::string_view s) {
  return std::ranges::all_of(
      s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

std::optional<std::string> signature_bytes(std::string_view text) {
  text = core::trim_unicode(text);
  if (text.empty()) return std::nullopt;
  if (text.size() == 2 * kSignatureBytes && all_hex(text)) return core::hex_decode(text);
  if (auto standard = core::base64_decode(text)) return standard;
  return core::base64url_decode(text);
}

std::optional<std::string> key_bytes(std::string_view text) {
  auto key = core::hex_decode(core::trim_unicode(text));
  if (!key || key->size() != kKeyBytes) return std::nullopt;
  return key;
}

}  // namespace

bool verify_signature(std::string_view tag, std::string_view content, std::string_view signature_text,
                      const std::vector<std::string>& keys) {
  const auto signature = signature_bytes(signature_text);
  if (!signature || signature->size() != kSignatureBytes) return false;
  const std::string_view r = std::string_view(*signature).substr(0, 32);
  const std::string_view s = std::string_view(*signature).substr(32);
  if (!below_group_order(s) || small_order(r)) return false;
  std::string message;
  message.reserve(tag.size() + content.size());
  message.append(tag).append(content);
  for (const std::string& text : keys) {
    const auto key = key_bytes(text);
    if (key && !small_order(*key) && core::ed25519_verify(*key, *signature, message)) return true;
  }
  return false;
}

}  // namespace vexa::plugins::host
