#pragma once

#include <optional>
#include <string>
#include <string_view>

// Bytes written as text: hexadecimal and base64 (RFC 4648). Bytes are held
// in std::string. The decoders are strict: they skip nothing (no white space,
// no line breaks) and accept exactly one text per byte sequence, so that a
// signature or digest has one written form per encoding. Pure; any thread.
namespace vexa::core {

// Two lower-case hexadecimal digits per byte.
std::string hex_encode(std::string_view bytes);

// Digits in either case, two per byte; none for an odd count or any other
// character.
std::optional<std::string> hex_decode(std::string_view text);

// The standard alphabet ("+", "/"), padded with "=" to a multiple of four.
std::string base64_encode(std::string_view bytes);

// The standard alphabet with the padding required; none for a missing or
// extra "=", a character outside the alphabet, or leftover bits of the last
// character that are not zero.
std::optional<std::string> base64_decode(std::string_view text);

// The URL-safe alphabet ("-", "_") without padding ("=" is refused); none as
// for base64_decode, and for a length that leaves one character over.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace vexa::core
