/*
 * Lower-cases text and renders lists of texts in a quoted, escaped form, taking character data
 * from ICU. Pure ASCII input to lower_unicode() is handled without ICU. debug_list() decodes one
 * code point at a time and leaves the choice between literal and escaped output to the helpers.
 */
#include "vexa-design/src/unicode_text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/unicode_library.hpp"

namespace vexa::design {
namespace {

bool prints(char32_t c) {
  // The blank must be let through first, since it belongs to the space separators rejected below.
  if (c == U' ') return true;
  const core::UnicodeLibrary& icu = core::unicode_library();
  switch (icu.char_type(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    // Combining marks would attach to the preceding character or quote, so they count as not
    // printing.
    default: return !icu.has_binary_property(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
  }
}

void append_escaped(std::string& out, char32_t c) {
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\0': out += "\\0"; return;
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  if (prints(c)) {
    core::append_utf8(out, c);
  } else {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

}  // namespace

std::string lower_unicode(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return core::ascii_lower(s);
  }
  // ICU measures input in 32-bit lengths; labels and units are far shorter.
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::string(s);
  const core::UnicodeLibrary& icu = core::unicode_library();
  const auto length = static_cast<int32_t>(s.size());
  // Lower-cased text is rarely longer; when it is, the first call says how long.
  std::string out(s.size(), '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t written =
      icu.utf8_to_lower(icu.root_case_map, out.data(), static_cast<int32_t>(out.size()), s.data(), length, &status);
  // On overflow `written` holds the needed length. "İ" takes two bytes but lower-cases to three,
  // so the buffer grows from 2 to 3 and the call is repeated. The status must be reset first,
  // because ICU functions do nothing when handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(written));
    status = U_ZERO_ERROR;
    written =
        icu.utf8_to_lower(icu.root_case_map, out.data(), static_cast<int32_t>(out.size()), s.data(), length, &status);
  }
  // Lower-casing with the root locale fails only when memory runs out.
  if (U_FAILURE(status)) return std::string(s);
  // The result can also be shorter than the buffer: the Kelvin sign shrinks from three bytes to
  // one, and the rest must be cut off.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string debug_list(std::span<const std::string_view> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    const std::string_view t = texts[i];
    for (std::size_t pos = 0; pos < t.size();) {
      char32_t c;
      const std::size_t len = core::decode_utf8(t, pos, c);
      // Length 0 means ill-formed input. Advancing by a single byte keeps the loop moving and lets
      // decoding resume at the next byte.
      if (len == 0) {
        core::append_utf8(out, U'\uFFFD');
        ++pos;
        continue;
      }
      append_escaped(out, c);
      pos += len;
    }
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace vexa::design
