#pragma once

#include <optional>
#include <string_view>

// The identifier rules of screens and of the units and groups inside them.
namespace vexa::design {

enum class ScreenIdRule {
  // The project store's rule for the name of a screen folder: 1 to 64 bytes,
  // each a lower-case ASCII letter, a digit or "-".
  kStore,
  // The document validation's rule: as kStore, the first byte a letter or a
  // digit.
  kDocument,
};

// `id` trimmed of Unicode white space when the trimmed text passes `rule`,
// else none. The result views `id`.
std::optional<std::string_view> checked_screen_id(std::string_view id, ScreenIdRule rule);

// True when `trimmed` is an element id (units and groups): as kDocument, and
// bytes after the first may also be "_".
bool is_element_id(std::string_view trimmed);

}  // namespace vexa::design
