#include "vexa-core/src/text.hpp"

#include <clocale>
#include <cwctype>

namespace vexa::core {

std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t n = s.size() - pos;
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return len;
}

bool is_valid_utf8(std::string_view s) {
  char32_t c;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = decode_utf8(s, i, c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Length of the maximal subpart of an ill-formed sequence starting at `pos`:
// the lead byte plus the continuation bytes that were still acceptable.
std::size_t invalid_subpart(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i < len && pos + i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) break;
  }
  return i;
}

}  // namespace

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char32_t c;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = decode_utf8(s, i, c);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid_subpart(s, i);
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string display_path(const std::filesystem::path& p) { return to_utf8_lossy(p.native()); }

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  // Most texts begin and end with an ASCII character that is no white
  // space: nothing to trim.
  const auto kept_ascii = [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b < 0x80 && !is_unicode_white_space(b);
  };
  if (!s.empty() && kept_ascii(s.front()) && kept_ascii(s.back())) return s;
  std::size_t begin = 0;
  char32_t c;
  while (begin < s.size()) {
    const std::size_t len = decode_utf8(s, begin, c);
    if (len == 0 || !is_unicode_white_space(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    const std::size_t len = decode_utf8(s, start, c);
    if (len != end - start || !is_unicode_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) {
    char32_t c;
    const std::size_t len = decode_utf8(s, pos, c);
    pos += len == 0 ? 1 : len;
  }
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t kept = 0; kept < n && pos < s.size(); ++kept) {
    char32_t c;
    const std::size_t len = decode_utf8(s, pos, c);
    pos += len == 0 ? 1 : len;
  }
  return s.substr(0, pos);
}

std::string unicode_lower(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // ASCII maps to ASCII in every locale: no decoding, no locale call.
    if (const char ch = s[i]; static_cast<unsigned char>(ch) < 0x80) {
      out += ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
      ++i;
      continue;
    }
    char32_t c;
    const std::size_t len = decode_utf8(s, i, c);
    if (len == 0) {
      out += s[i++];
      continue;
    }
    if (utf8 != nullptr) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    } else if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    }
    append_utf8(out, c);
    i += len;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

void append_csv_field(std::string& out, std::string_view cell) {
  if (cell.find_first_of(",\"\n\r") == std::string_view::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace vexa::core
