/*
 * Checks the formula parser and the tools built around it: listing the names a formula reads,
 * checking argument counts and renaming identifiers inside the text. The show helpers print a tree
 * with explicit parentheses, so precedence and grouping can be compared as plain strings, and
 * parsed returns either that text or the error message. Further tests pin the length and nesting
 * limits at their exact edges and require a reused scratch buffer to change nothing. Renaming
 * works on the original text and keeps its spacing.
 */
#include "vexa-tags/src/expr.hpp"

#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/number_format.hpp"

namespace vexa::tags::expr {
namespace {

// Declared ahead because show_args and show call each other.
std::string show(const Expr& e, const Node& n);

std::string show_args(const Expr& e, const Node& n) {
  std::string out;
  // The arguments come as node indices, which e.node resolves within the same tree.
  for (std::uint32_t a : e.args(n)) out += (out.empty() ? "" : ", ") + show(e, e.node(a));
  return out;
}

// The tree with every non-leaf node in parentheses.
std::string show(const Expr& e, const Node& n) {
  // Indexed by n.op below, so the order must match the numbering of the binary operators.
  static constexpr std::string_view kBinary[] = {"+", "-", "*", "/", "<", "<=", ">", ">=", "==", "!=", "&&", "||"};
  switch (n.kind) {
    case NodeKind::kNumber: return core::format_number(n.number, core::NumberForm::kPlain);
    case NodeKind::kBool: return n.boolean ? "true" : "false";
    case NodeKind::kVar: return std::string(e.name(n));
    case NodeKind::kUnary:
      return fmt::format("({}{})", n.unary_op() == UnaryOp::kNeg ? "-" : "!", show(e, e.node(n.lhs)));
    case NodeKind::kBinary:
      return fmt::format("({} {} {})", show(e, e.node(n.lhs)), kBinary[n.op], show(e, e.node(n.rhs)));
    case NodeKind::kCall: return fmt::format("{}({})", e.name(n), show_args(e, n));
  }
  return "?";
}

// Trees and failures share one string form, so a single expected column covers both outcomes.
std::string parsed(std::string_view text) {
  auto e = parse(text);
  return e ? show(*e, e->root()) : e.error().message();
}

struct Case {
  std::string_view text;
  std::string_view expected;
};

TEST(Parse, PrecedenceAndLeftAssociativity) {
  // The long case walks the precedence from weakest to strongest: ||, &&, ==, <, +, *. Unary
  // operators bind tighter than these. A function name with no parenthesis after it is an ordinary
  // variable, as in "if + 1". The blanks trimmed at the ends include the ideographic and the
  // no-break space.
  const Case cases[] = {
      {"a - b - c", "((a - b) - c)"},
      {"a < b < c", "((a < b) < c)"},
      {"a == b == c", "((a == b) == c)"},
      {"a || b && c == d < e + f * g", "(a || (b && (c == (d < (e + (f * g))))))"},
      {"(a || b) && c", "((a || b) && c)"},
      {"-a * b", "((-a) * b)"},
      {"!a && b", "((!a) && b)"},
      {"2 * -3", "(2 * (-3))"},
      {"--a", "(-(-a))"},
      {"if(Temp > 80, 1, 0)", "if((Temp > 80), 1, 0)"},
      {"max(a, b, c) / 2", "(max(a, b, c) / 2)"},
      {"if + 1", "(if + 1)"},
      {"\u3000 a \u00a0", "a"},
      {"true != false", "(true != false)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

// Columns count characters, not bytes, and start at 1 after trimming: "  1 +# " becomes "1 +#", so
// # is in column 4. In the syntax messages None stands for the end of the text and Some(...) for
// the token found there.
TEST(Parse, Messages) {
  // Unsupported characters are reported ahead of grammar errors, so "1 + * #" names the # and not
  // the earlier star. Arguments are parsed before the function name is judged, so "foo(1 +)" gives
  // a syntax error. Numbers have no exponent form: 1e5 reads as 1 followed by the identifier e5.
  const Case cases[] = {
      {" \t\u3000", "表达式不能为空"},
      {"  1 +# ", "第 4 列出现不支持的字符 '#'"},
      {"  +# ", "第 2 列出现不支持的字符 '#'"},
      {"\u3000\u3000a+#", "第 3 列出现不支持的字符 '#'"},
      // A non-ASCII character is itself unsupported, so it is the first failure.
      {"温度+#", "第 1 列出现不支持的字符 '温'"},
      {"1 + * #", "第 7 列出现不支持的字符 '#'"},
      {"1e5", "表达式末尾存在多余符号：Ident(\"e5\")"},
      {"2x", "表达式末尾存在多余符号：Ident(\"x\")"},
      {"1 2", "表达式末尾存在多余符号：Number(2.0)"},
      {"(1))", "表达式末尾存在多余符号：RParen"},
      {"1 +", "表达式语法错误，意外符号：None"},
      {"()", "表达式语法错误，意外符号：Some(RParen)"},
      {"max(1,)", "表达式语法错误，意外符号：Some(RParen)"},
      {"*2", "表达式语法错误，意外符号：Some(Star)"},
      {"(1 2)", "括号表达式缺少右括号 ')'"},
      {"(1", "括号表达式缺少右括号 ')'"},
      {"max(1 2)", "函数 max(...) 缺少右括号 ')'"},
      {"max(1", "函数 max(...) 缺少右括号 ')'"},
      {"min()", "内置函数 min 的参数数量 0 不正确"},
      {"abs(1, 2)", "内置函数 abs 的参数数量 2 不正确"},
      {"ABS(1)", "不支持的函数 'ABS'（仅允许 abs/min/max/round/clamp/if）"},
      {"foo(1 +)", "表达式语法错误，意外符号：Some(RParen)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(Parse, LengthLimitCountsBytesAfterTrimming) {
  // Exactly 1024 bytes with the blanks inside, so trimming cannot shorten it; the failure must
  // come from the second number.
  std::string exact = "1" + std::string(1022, ' ') + "1";
  EXPECT_EQ(parsed(exact), "表达式末尾存在多余符号：Number(1.0)");  // not refused for length
  std::string sum = "a";
  while (sum.size() < 1024) sum += "+a";
  // The loop ends at 1025 bytes. Cutting to 1023 leaves an odd length, which ends in "a", and the
  // added "b" turns that last name into "ab". The result is a valid formula of exactly 1024 bytes.
  sum.resize(1023);
  sum += "b";
  ASSERT_EQ(sum.size(), 1024u);
  EXPECT_TRUE(parse(sum));
  EXPECT_EQ(parsed(sum + "1"), "公式太长（超过 1024 字节）");
  // The outer blanks bring the raw text above the limit, but they are trimmed before the length is
  // measured.
  EXPECT_EQ(parsed(" " + sum + "\u3000"), parsed(sum));
  std::string chinese;
  // 342 characters of three bytes make 1026 bytes. The length message also shows that this limit
  // is checked before unsupported characters are looked for.
  for (int i = 0; i < 342; ++i) chinese += "温";
  EXPECT_EQ(parsed(chinese), "公式太长（超过 1024 字节）");
}

TEST(Parse, NestingLimitIsSixtyFourLevels) {
  // Prefix operators pass an empty close, so one helper builds parentheses, signs and calls.
  const auto wrapped = [](int n, std::string_view open, std::string_view inner, std::string_view close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse(wrapped(64, "(", "1", ")")));
  EXPECT_EQ(parsed(wrapped(65, "(", "1", ")")), "公式嵌套超过 64 层");
  EXPECT_TRUE(parse(wrapped(64, "-", "1", "")));
  EXPECT_EQ(parsed(wrapped(65, "-", "1", "")), "公式嵌套超过 64 层");
  EXPECT_EQ(parsed(wrapped(65, "!", "1", "")), "公式嵌套超过 64 层");
  EXPECT_TRUE(parse(wrapped(64, "abs(", "1", ")")));
  EXPECT_EQ(parsed(wrapped(65, "abs(", "1", ")")), "公式嵌套超过 64 层");
  // -(1) takes two levels.
  EXPECT_TRUE(parse(wrapped(32, "-(", "1", ")")));
  // The limit concerns depth, not the total: the left operand reaches 64 levels, which is allowed,
  // and the right one reaches 66.
  EXPECT_EQ(parsed(wrapped(32, "-(", "1", ")") + "+" + wrapped(33, "-(", "1", ")")), "公式嵌套超过 64 层");
  // Binary operators open no level: a long sum parses.
  std::string sum = "a";
  for (int i = 0; i < 500; ++i) sum += "+a";
  EXPECT_TRUE(parse(sum));
}

TEST(Parse, ReusedScratchGivesWhatAFreshParseGives) {
  // Failing formulas stand between valid ones, so a parse meets whatever a broken-off one left in
  // the scratch. The second round does the same for the first formula, which follows the last one.
  const std::string_view formulas[] = {"max(a, min(b, c), 2)", "if(x, 1", "abs(if(p, q, r)) + t", "1 +", "(((a)))"};
  ParseScratch scratch;
  for (int round = 0; round < 2; ++round) {
    for (std::string_view f : formulas) {
      auto reused = parse(f, scratch);
      auto fresh = parse(f);
      ASSERT_EQ(reused.has_value(), fresh.has_value()) << f;
      if (fresh) {
        EXPECT_EQ(show(*reused, reused->root()), show(*fresh, fresh->root())) << f;
      } else {
        EXPECT_EQ(reused.error().message(), fresh.error().message()) << f;
      }
    }
  }
}

TEST(CheckFunctionArity, CountsPerFunction) {
  struct Arity {
    std::string_view name;
    std::size_t count;
    bool ok;
  };
  // min and max need at least two arguments and accept as many as nine here; round takes one or
  // two. "If" is refused with the right count because names are case-sensitive.
  const Arity cases[] = {
      {"abs", 1, true},   {"abs", 0, false},   {"abs", 2, false},   {"min", 1, false},   {"min", 2, true},
      {"min", 9, true},   {"max", 1, false},   {"max", 3, true},    {"round", 0, false}, {"round", 1, true},
      {"round", 2, true}, {"round", 3, false}, {"clamp", 2, false}, {"clamp", 3, true},  {"if", 3, true},
      {"if", 4, false},   {"If", 3, false},
  };
  for (const Arity& c : cases) EXPECT_EQ(check_function_arity(c.name, c.count).has_value(), c.ok) << c.name << c.count;
  EXPECT_EQ(check_function_arity("round", 3).error().message(), "内置函数 round 的参数数量 3 不正确");
}

std::string refs_of(std::string_view text) {
  auto e = parse(text);
  if (!e) return e.error().message();
  std::set<std::string, std::less<>> refs;
  collect_tag_refs(*e, refs);
  std::string out;
  for (const std::string& r : refs) out += (out.empty() ? "" : " ") + r;
  return out;
}

// Byte order puts T10 before T2 and capitals before small letters. A word such as if or max is
// listed only where it stands as a variable, not where it is called, and true is a literal.
TEST(CollectTagRefs, EachNameOnceInByteOrder) {
  EXPECT_EQ(refs_of("b + a * b + max(a, c)"), "a b c");
  EXPECT_EQ(refs_of("1 + 2"), "");
  EXPECT_EQ(refs_of("if + if(x, true, T2) + T10"), "T10 T2 if x");
  auto e = parse("z + a + z");
  ASSERT_TRUE(e);
  const auto refs = tag_refs(*e);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0], "a");
  EXPECT_EQ(refs[1], "z");
}

TEST(ParseRefs, GivesWhatTheTreeReadsOrTheParseFailure) {
  const std::string_view formulas[] = {
      "b + a * b + max(a, c)", "if(x, y, -z) || !w", "1 + 2", "  T10 + T2 ", "a +", "max(a", "abs(a, b)", "a b",
  };
  ParseScratch scratch;
  // Starts with a leftover name to show that parse_refs replaces the list's content. After a
  // failure the list must be empty and not hold the names found so far.
  std::vector<std::string_view> names{"stale"};
  for (std::string_view f : formulas) {
    auto st = parse_refs(f, scratch, names);
    auto tree = parse(f);
    ASSERT_EQ(st.has_value(), tree.has_value()) << f;
    if (!tree) {
      EXPECT_EQ(st.error().message(), tree.error().message()) << f;
      EXPECT_TRUE(names.empty()) << f;
      continue;
    }
    const std::vector<std::string_view> expected = tag_refs(*tree);
    EXPECT_EQ(names, expected) << f;
    for (std::string_view n : names) {
      // The names point into the formula text itself, so they are usable only as long as that text
      // lives.
      EXPECT_TRUE(n.data() >= f.data() && n.data() + n.size() <= f.data() + f.size()) << "a view into the text";
    }
  }
}

// The set owns its strings, so the names outlast the temporary trees they were collected from, and
// names from earlier calls stay.
TEST(CollectTagRefs, AddsToNamesAlreadyHeld) {
  std::set<std::string, std::less<>> refs{"m", "b"};
  collect_tag_refs(*parse("b + c"), refs);
  collect_tag_refs(*parse("a"), refs);
  EXPECT_EQ(refs, (std::set<std::string, std::less<>>{"a", "b", "c", "m"}));
}

TEST(RenameIdentifier, ReplacesWholeIdentifiersAndKeepsLayout) {
  struct Rename {
    std::string_view text, from, to, expected;
  };
  // An identifier followed by a parenthesis, even after a blank, is a function and keeps its name.
  // A dot belongs to the identifier, so Tank1.Level is not touched when Tank1 is renamed. The new
  // name is inserted as given, even when it is empty.
  const Rename cases[] = {
      {"a+ a *max(a,1)", "a", "b", "b+ b *max(b,1)"},
      {"max(a, 1)", "max", "m", "max(a, 1)"},
      {"max + max (1, 2)", "max", "m", "m + max (1, 2)"},
      {"Tank1 + Tank1.Level + Tank10", "Tank1", "T", "T + Tank1.Level + Tank10"},
      {"  x\t*  2 ", "x", "Flow.In", "  Flow.In\t*  2 "},
      {"1 + 2", "a", "b", "1 + 2"},
      {"a", "a", "", ""},
  };
  for (const Rename& c : cases) {
    auto r = rename_identifier(c.text, c.from, c.to);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

// Renaming must keep the layout, so nothing is trimmed: # is in column 7, where parse would count
// 5. For the same reason a leading ideographic space is an unsupported character here, although
// parse trims it.
TEST(RenameIdentifier, TokenizerFailureCountsColumnsInUntrimmedText) {
  EXPECT_EQ(rename_identifier("  a + #", "a", "b").error().message(), "第 7 列出现不支持的字符 '#'");
  EXPECT_EQ(rename_identifier("\u3000a", "a", "b").error().message(), "第 1 列出现不支持的字符 '\u3000'");
}

TEST(RenameIdentifiers, EachIdentifierIsLookedUpOnce) {
  struct Rename {
    std::string_view text;
    RenameMap names;
    std::string_view expected;
  };
  // The replacements happen in one pass, and a new name is not looked up again. Swapping A and B
  // therefore works: "A - B * A" becomes "B - A * B", where renaming A first and then B would
  // leave only A. Map entries that do not occur in the text have no effect.
  const Rename cases[] = {
      {"A - B * A", {{"A", "B"}, {"B", "A"}}, "B - A * B"},
      {"A + B + C", {{"A", "B"}, {"B", "C"}}, "B + C + C"},
      {"FT1+FT10 + max(FT1, 2)", {{"FT1", "FT2"}}, "FT2+FT10 + max(FT2, 2)"},
      {"max(max, 1)", {{"max", "m"}}, "max(m, 1)"},
      {"  a\t*  b ", {{"a", "Flow.In"}, {"c", "x"}}, "  Flow.In\t*  b "},
      {"a + b", {}, "a + b"},
  };
  for (const Rename& c : cases) {
    auto r = rename_identifiers(c.text, c.names);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  EXPECT_EQ(rename_identifiers("a ? b", {{"a", "b"}}).error().message(), "第 3 列出现不支持的字符 '?'");
}

}  // namespace
}  // namespace vexa::tags::expr
