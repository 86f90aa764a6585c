#include "vexa-plugins/src/scaffold_templates.hpp"

#include <fmt/format.h>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::plugins::host {

namespace {

// The characters that end a line in one of the languages the templates
// write (JavaScript: U+2028 and U+2029; YAML 1.1: U+0085 too).
bool is_line_break_like(char32_t c) { return c < 0x20 || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Calls `each` with every character of `text` and the bytes it was made
// of; a byte that begins no valid sequence counts as U+FFFD of one byte.
template <typename F>
void for_each_char(std::string_view text, F each) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = core::decode_utf8(text, i, c);
    if (n == 0) {
      c = 0xfffd;
      n = 1;
    }
    each(c, text.substr(i, n));
    i += n;
  }
}

// Whether a plain YAML scalar of `text` reads back as exactly `text`: no
// indicator or quote anywhere, no line break, no blank at either end.
bool is_plain_yaml(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  if (text.front() == '-' || text.front() == '?') return false;
  if (text.find_first_of("\"'\\:#{}[],&*!|>%@`\t") != std::string_view::npos) return false;
  bool plain = true;
  for_each_char(text, [&plain](char32_t c, std::string_view) {
    if (is_line_break_like(c) || c == 0xfeff) plain = false;
  });
  return plain;
}

}  // namespace

std::string c_string_literal(std::string_view text) {
  std::string out;
  core::json::append_quoted(out, text);
  return out;
}

std::string rust_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string script_string(std::string_view text) {
  std::string out;
  for (const char ch : c_string_literal(text)) {
    if (ch == '<') {
      out += "\\u003c";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string yaml_scalar(std::string_view text) {
  if (is_plain_yaml(text)) return std::string(text);
  std::string out = "\"";
  for_each_char(text, [&out](char32_t c, std::string_view bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == 0x85) {
      out += "\\N";
    } else if (c == 0x2028) {
      out += "\\L";
    } else if (c == 0x2029) {
      out += "\\P";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else {
      out += bytes;
    }
  });
  out += '"';
  return out;
}

std::string fill_marks(std::string_view text, Marks marks) {
  std::string out;
  out.reserve(text.size() + 256);
  while (!text.empty()) {
    const std::size_t at = text.find('@');
    bool replaced = false;
    if (at != std::string_view::npos) {
      for (const auto& [mark, value] : marks) {
        if (text.substr(at).starts_with(mark)) {
          out.append(text.substr(0, at));
          out += value;
          text.remove_prefix(at + mark.size());
          replaced = true;
          break;
        }
      }
    }
    if (replaced) continue;
    const std::size_t keep = at == std::string_view::npos ? text.size() : at + 1;
    out.append(text.substr(0, keep));
    text.remove_prefix(keep);
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&out](char32_t c, std::string_view bytes) {
    if (is_line_break_like(c)) {
      out += ' ';
    } else {
      out += bytes;
    }
  });
  return out;
}

}  // namespace vexa::plugins::host
