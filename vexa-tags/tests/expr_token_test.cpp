/*
 * Checks how formula text is cut into tokens, comparing whole results as strings. A helper joins
 * the display form of the tokens with blanks, or returns the error message, so good and bad inputs
 * share one table layout of text and expected string. Separate tests look at what that string
 * hides: the byte span of a token and the optional form that prints a null pointer as None.
 */
#include "vexa-tags/src/expr_token.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::tags::expr {
namespace {

// The tokens of `text` in display form joined by blanks, or the message.
std::string tokens_of(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return tokens.error().message();
  std::string out;
  for (const Token& t : *tokens) {
    if (!out.empty()) out += ' ';
    out += display(t);
  }
  return out;
}

struct Case {
  std::string_view text;
  std::string_view expected;
};

TEST(Tokenize, TokensAndTheirDisplayForms) {
  // A number has no exponent here, so "1e5" gives 1.0 and then the name e5. Dots belong to names,
  // which makes "true.x" one identifier and not the word true. Exponents appear just in the
  // display, as in 1e16.
  const Case cases[] = {
      {"1 + 2.5", "Number(1.0) Plus Number(2.5)"},
      {"12.", "Number(12.0)"},
      {"0", "Number(0.0)"},
      {"0.25*3", "Number(0.25) Star Number(3.0)"},
      {"10000000000000000", "Number(1e16)"},
      {"0.000015", "Number(1.5e-5)"},
      {"0.0001", "Number(0.0001)"},
      {"1e5", "Number(1.0) Ident(\"e5\")"},
      {"true false True TRUE true.x", "Bool(true) Bool(false) Ident(\"True\") Ident(\"TRUE\") Ident(\"true.x\")"},
      {"Tank_01.Level _x a..b", "Ident(\"Tank_01.Level\") Ident(\"_x\") Ident(\"a..b\")"},
      {"a<=b>=c<d>e==f!=g",
       "Ident(\"a\") Le Ident(\"b\") Ge Ident(\"c\") Lt Ident(\"d\") Gt Ident(\"e\") EqEq "
       "Ident(\"f\") NotEq Ident(\"g\")"},
      {"!a&&b||-c/(d,e)",
       "Bang Ident(\"a\") AndAnd Ident(\"b\") OrOr Minus Ident(\"c\") Slash LParen "
       "Ident(\"d\") Comma Ident(\"e\") RParen"},
      {" \t\n\f\r1", "Number(1.0)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text), c.expected) << c.text;
}

TEST(Tokenize, FailuresNameTheColumnOfTheFirstBadByte) {
  // Columns count from 1, and a character of several bytes is printed whole. In "! =" the Bang is
  // accepted and the lone '=' in column 3 is refused.
  const Case cases[] = {
      {"1.2.3", "第 4 列出现不支持的字符 '.'"},         {".5", "第 1 列出现不支持的字符 '.'"},
      {"a & b", "第 3 列出现不支持的字符 '&'"},         {"a = b", "第 3 列出现不支持的字符 '='"},
      {"a |", "第 3 列出现不支持的字符 '|'"},           {"! =", "第 3 列出现不支持的字符 '='"},
      {"温度+#", "第 1 列出现不支持的字符 '温'"},       {"a\v", "第 2 列出现不支持的字符 '\v'"},
      {"a\u3000b", "第 2 列出现不支持的字符 '\u3000'"}, {"x+温", "第 3 列出现不支持的字符 '温'"},
      {"1 # )", "第 3 列出现不支持的字符 '#'"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text), c.expected) << c.text;
}

TEST(Tokenize, NumbersTooLargeToBeFinite) {
  // A double ends near 1.8e308: 400 nines overflow, 300 still fit. The column is where the number
  // starts, 3 after "1+".
  const std::string big(400, '9');
  EXPECT_EQ(tokens_of("1+" + big), "第 3 列数字太大：" + big);
  EXPECT_EQ(tokens_of(std::string(300, '9')).substr(0, 7), "Number(");
}

TEST(Tokenize, SpansCoverEachTokenInTheText) {
  // Spans are half-open offsets from 0: "<=" takes 3 and 4, so its end is 5.
  auto tokens = tokenize("ab <= 1.5");
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 3u);
  EXPECT_EQ((*tokens)[0].begin, 0u);
  EXPECT_EQ((*tokens)[0].end, 2u);
  EXPECT_EQ((*tokens)[1].begin, 3u);
  EXPECT_EQ((*tokens)[1].end, 5u);
  EXPECT_EQ((*tokens)[2].begin, 6u);
  EXPECT_EQ((*tokens)[2].end, 9u);
}

TEST(Tokenize, EndAndTokenInOptionForm) {
  auto tokens = tokenize(")");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(display_option(&(*tokens)[0]), "Some(RParen)");
  EXPECT_EQ(display_option(nullptr), "None");
}

}  // namespace
}  // namespace vexa::tags::expr
