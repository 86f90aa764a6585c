#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The receive key of project push: the shared secret that a receiving
// server makes and its operator hands to the operators of the servers that
// push to it. Pure; any thread.
namespace vexa::server::push {

// A valid key, normalised, has this many characters.
inline constexpr std::size_t kKeyLength = 16;

// A new key: kKeyLength characters of "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"
// (no I, O, 0 or 1), each from five bits of the system's cryptographic
// random source (about 80 bits in all).
std::string generate_receive_key();

// The key as typed or pasted by a person, reduced to its ASCII letters and
// digits in order, the letters in upper case; everything else (dashes,
// spaces, any non-ASCII character) is dropped. Any length.
std::string normalize_key(std::string_view key);

// True when `key` normalises to exactly kKeyLength characters.
bool is_valid_key(std::string_view key);

// The key for people: pieces of four bytes from the start joined by "-"
// ("B5LC-6YNE-4GSA-8ZUF"); the last piece may be shorter; "" gives "".
std::string format_receive_key(std::string_view key);

}  // namespace vexa::server::push
