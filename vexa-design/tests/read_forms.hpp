#pragma once

// Runs one reader case through the four input forms: JSON text, JSON bytes,
// buffered content taken from the text (document order, repeats kept) and
// the parsed value of the text (keys sorted, last repeat kept).
//
// A case's input is JSON text holding one `^`: the point where the text
// forms must place the error. The marker is taken out before reading.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-design/src/screen_read.hpp"

namespace vexa::design::testing {

using core::json::Form;

// An override meaning "the input reads in this form".
inline constexpr std::string_view kReads = "(reads)";
// An override meaning "this form cannot hold the input" (syntax, nesting).
inline constexpr std::string_view kTextOnly = "(text only)";

struct FormCase {
  std::string_view input;
  std::string_view message;  // the error of every form unless overridden
  std::optional<std::string_view> content = std::nullopt;
  std::optional<std::string_view> value = std::nullopt;
};

struct Marked {
  std::string json;
  std::optional<std::size_t> offset;
};

inline Marked take_marker(std::string_view input) {
  Marked m;
  const std::size_t at = input.find('^');
  if (at == std::string_view::npos) {
    m.json = std::string(input);
    return m;
  }
  m.json = std::string(input.substr(0, at)) + std::string(input.substr(at + 1));
  m.offset = at;
  return m;
}

inline std::string position_suffix(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  std::size_t line = 1;
  for (const char c : before) line += c == '\n' ? 1 : 0;
  const std::size_t lf = before.rfind('\n');
  const std::size_t column = lf == std::string_view::npos ? offset : offset - lf - 1;
  return fmt::format(" at line {} column {}", line, column);
}

template <typename T>
void expect_outcome(const core::json::ReadResult<T>& r, std::string_view expected, const char* form) {
  if (expected == kReads) {
    EXPECT_TRUE(r.has_value()) << form << ": " << r.error().text();
    return;
  }
  ASSERT_FALSE(r.has_value()) << form << ": reads, expected " << expected;
  EXPECT_EQ(r.error().text(), expected) << form;
}

template <typename T>
void expect_tree_form(const std::string& json, Form form, std::string_view expected) {
  if (expected == kTextOnly) return;
  const auto tree = form == Form::kContent ? core::json::parse_content(json) : core::json::parse_value(json);
  ASSERT_TRUE(tree.has_value()) << tree.error().text();
  const auto r = read_screen_tree<T>(*tree, form);
  expect_outcome(r, expected, form == Form::kContent ? "content" : "value");
  if (!r) {
    EXPECT_FALSE(r.error().has_position());
  }
}

// Every form gives `c.message` (text and bytes with the marker's position),
// or the form's override.
template <typename T>
void expect_forms(const FormCase& c) {
  SCOPED_TRACE(std::string(c.input));
  const Marked m = take_marker(c.input);
  const std::string text_expected = c.message.empty()
                                        ? std::string(kReads)
                                        : std::string(c.message) + (m.offset ? position_suffix(m.json, *m.offset) : "");
  if (!c.message.empty()) {
    EXPECT_TRUE(m.offset.has_value()) << "an error case marks its position";
  }
  expect_outcome(read_screen_text<T>(m.json, Form::kText), text_expected, "text");
  expect_outcome(read_screen_text<T>(m.json, Form::kBytes), text_expected, "bytes");
  const std::string_view plain = c.message.empty() ? kReads : c.message;
  expect_tree_form<T>(m.json, Form::kContent, c.content.value_or(plain));
  expect_tree_form<T>(m.json, Form::kValue, c.value.value_or(plain));
}

// The input reads to `expected` in every form.
template <typename T>
void expect_reads(std::string_view input, const T& expected) {
  SCOPED_TRACE(std::string(input));
  for (const Form form : {Form::kText, Form::kBytes}) {
    const auto r = read_screen_text<T>(input, form);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, expected) << (form == Form::kText ? "text" : "bytes") << "\n  read: " << core::json::to_compact(*r)
                            << "\n  want: " << core::json::to_compact(expected);
  }
  for (const Form form : {Form::kContent, Form::kValue}) {
    const auto tree = form == Form::kContent ? core::json::parse_content(input) : core::json::parse_value(input);
    ASSERT_TRUE(tree.has_value()) << tree.error().text();
    const auto r = read_screen_tree<T>(*tree, form);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, expected) << (form == Form::kContent ? "content" : "value")
                            << "\n  read: " << core::json::to_compact(*r)
                            << "\n  want: " << core::json::to_compact(expected);
  }
}

}  // namespace vexa::design::testing
