/*
 * Tests identifiers in one scanner, passes(), whose two flags select the store, document or
 * element rule.
 */
#include "vexa-design/src/screen_id.hpp"

#include "vexa-core/src/text.hpp"

namespace vexa::design {
namespace {

constexpr std::size_t kMaxIdBytes = 64;

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Only ASCII passes, so bytes and characters count the same.
bool passes(std::string_view s, bool first_alnum, bool underscore) {
  if (s.empty() || s.size() > kMaxIdBytes) return false;
  if (first_alnum && !is_lower_or_digit(s.front())) return false;
  for (const char c : s) {
    if (!is_lower_or_digit(c) && c != '-' && !(underscore && c == '_')) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> checked_screen_id(std::string_view id, ScreenIdRule rule) {
  // Trimming comes first, so the 64-byte limit and first-byte test see trimmed text: " -a " gives
  // "-a" under kStore but none under kDocument.
  const std::string_view t = core::trim_unicode(id);
  if (!passes(t, rule == ScreenIdRule::kDocument, false)) return std::nullopt;
  return t;
}

// Does not trim: " p1" is refused.
bool is_element_id(std::string_view trimmed) { return passes(trimmed, true, true); }

}  // namespace vexa::design
