/*
 * Converts bytes to and from hexadecimal and base64 text. Both base64 decoders share
 * base64_decode_with(), which takes the two characters that differ between the alphabets and
 * expects the padding gone; base64_decode() strips it first. One bad character makes a decoder
 * return nullopt, without partial output.
 */
#include "vexa-core/src/hex_base64.hpp"

#include <algorithm>
#include <cstdint>

namespace vexa::core {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `c` in the alphabet whose last two characters are `c62` and
// `c63`; -1 outside it.
int base64_value(char c, char c62, char c63) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == c62) return 62;
  if (c == c63) return 63;
  return -1;
}

// `text` without its padding. Every group of four characters gives three
// bytes; a last group of two or three gives one or two, and the bits it
// holds beyond them must be zero.
std::optional<std::string> base64_decode_with(std::string_view text, char c62, char c63) {
  // One character over carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = base64_value(c, c62, c63);
    if (v < 0) return std::nullopt;
    // At most six bits wait between rounds, so old bits shifted off the top were already written
    // out.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // "TQ" gives 19 and 16, so the buffer is 1232: the byte is 1232 >> 4 = 77 ("M") and the four
  // bits left are zero. "TR" leaves 1 there and is refused.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string hex_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Plain char may be signed; without the cast a byte from 0x80 up could give a negative index.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // n bytes fill n + 1 characters and "=" fills the rest: the single byte "M" gives "TQ==".
      out.push_back(j <= n ? kStandardAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two "=" come off; a third stays in the text and is refused as outside the alphabet.
  for (int pad = 0; pad < 2 && text.ends_with('='); ++pad) text.remove_suffix(1);
  return base64_decode_with(text, '+', '/');
}

std::optional<std::string> base64url_decode(std::string_view text) { return base64_decode_with(text, '-', '_'); }

}  // namespace vexa::core
