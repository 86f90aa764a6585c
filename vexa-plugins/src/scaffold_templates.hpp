#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The texts of the files the scaffold generates, and the escaping of the
// names that go into them. A name is what a person typed: each place it
// lands in gets the escape of that language, which leaves an ordinary name
// (letters, digits, CJK text, blanks, "-" and "_") exactly as it was
// typed. Pure functions; any thread.
namespace vexa::plugins::host {

// A double-quoted string literal of Python and JavaScript: the quote, the
// backslash and control characters escaped (the JSON escapes).
std::string c_string_literal(std::string_view text);
// A double-quoted Rust string literal: the quote, the backslash and control
// characters escaped (\n, \r, \t, else \xNN).
std::string rust_string_literal(std::string_view text);
// A JSON string that may stand inside an HTML <script>: every "<" as \u003c.
std::string script_string(std::string_view text);
// Text of an HTML element or attribute value: & < > " ' as entities.
std::string html_text(std::string_view text);
// A YAML scalar: the text itself when a plain scalar reads back as exactly
// it, else a double-quoted scalar.
std::string yaml_scalar(std::string_view text);
// The text on one line, for a comment or a heading: line breaks and other
// control characters (U+2028, U+2029 and U+0085 too) as blanks.
std::string one_line(std::string_view text);

// `text` with every mark ("@NAME@") replaced by its text; the texts put
// in are not searched again.
using Marks = std::initializer_list<std::pair<std::string_view, std::string>>;
std::string fill_marks(std::string_view text, Marks marks);

// The names a template puts in, unescaped.
struct TemplateNames {
  std::string id;
  std::string name;  // the display name
  std::string tool;  // the tool name
};

std::string python_program(const TemplateNames& names);
std::string node_program(const TemplateNames& names);
std::string rust_program(const TemplateNames& names);
std::string cargo_manifest(const TemplateNames& names);
std::string skill_file(const TemplateNames& names);
// The page; the button and its handler only when `tool` is given (a
// program plug-in), else the paragraph of a declarative one.
std::string page_file(std::string_view name, const std::optional<std::string>& tool);

}  // namespace vexa::plugins::host
