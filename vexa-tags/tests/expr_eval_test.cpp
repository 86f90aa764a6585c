/*
 * Checks the evaluation of a parsed formula against a set of named input values. The eval helper
 * parses the text, evaluates the tree and turns a number, a boolean or a failure into one string,
 * so the case tables need just a formula and its expected text. The tests cover tolerances, NaN
 * and infinity, which parts of a formula are evaluated, rounding, and the small store that holds
 * the inputs.
 */
#include "vexa-tags/src/expr_eval.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/number_format.hpp"

namespace vexa::tags::expr {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Tag values the cases read: a boolean pump, a flag, a NaN and two infinities.
const Inputs& sample_inputs() {
  // Static, because eval takes the returned reference as its default argument; the values are
  // built once and only read afterwards.
  static const Inputs inputs{
      {"Pump1", ExprValue::boolean(true)}, {"Flag", ExprValue::boolean(true)}, {"Off", ExprValue::boolean(false)},
      {"N", ExprValue::number(kNaN)},      {"Inf", ExprValue::number(kInf)},   {"Inf2", ExprValue::number(kInf)},
      {"x", ExprValue::number(7)},         {"zero", ExprValue::number(0)},
  };
  return inputs;
}

// "Number(v)" in plain form, "Bool(b)", or the failure's message.
std::string eval(std::string_view text, const Inputs& inputs = sample_inputs()) {
  auto tree = parse(text);
  // The prefix keeps a formula that fails to parse from passing as one that fails in evaluation.
  if (!tree) return "parse: " + tree.error().message();
  auto v = evaluate(*tree, inputs);
  if (!v) return v.error().message();
  if (v->is_bool()) return v->as_truth() ? "Bool(true)" : "Bool(false)";
  return "Number(" + core::format_number(v->as_number(), core::NumberForm::kPlain) + ")";
}

struct Case {
  std::string_view text;
  std::string_view expected;
};

TEST(Evaluate, ArithmeticTruthAndEquality) {
  // Equality has a tolerance: a difference of 1e-10 counts as equal, one of 1e-9 does not. Truth
  // and division use a smaller one: 1e-13 counts as zero, while 1e-12 is a valid divisor. NaN is
  // false as a truth value, and == and != are both false when a NaN is involved or when two
  // infinities meet. Comparisons chain from the left as 0 or 1, so 3 > 2 > 1 becomes 1 > 1 and is
  // false.
  const Case cases[] = {
      {"0.1 + 0.2 == 0.3", "Bool(true)"},
      {"1 != 1.0000000001", "Bool(false)"},
      {"1 == 1.000000001", "Bool(false)"},
      {"7 - 2 - 1", "Number(4)"},
      {"2 * -3", "Number(-6)"},
      {"1 / 0.0000000000001", "除数为 0"},
      {"1 / 0.000000000001", "Number(1000000000000)"},
      {"1 / false", "除数为 0"},
      {"1 / -0.0000000000001", "除数为 0"},
      {"x / N", "Number(NaN)"},
      {"if(0.0000000000001, 1, 2)", "Number(2)"},
      {"if(-0.5, 1, 2)", "Number(1)"},
      {"!0", "Bool(true)"},
      {"!N", "Bool(true)"},
      {"!-0.5", "Bool(false)"},
      {"Pump1 + 1", "Number(2)"},
      {"-Pump1", "Number(-1)"},
      {"abs(Pump1)", "Number(1)"},
      {"abs(-2.5)", "Number(2.5)"},
      {"Flag && 0.5", "Bool(true)"},
      {"Off || 0", "Bool(false)"},
      {"1 < 2 < 3", "Bool(true)"},
      {"3 > 2 > 1", "Bool(false)"},
      {"N < 1", "Bool(false)"},
      {"N >= N", "Bool(false)"},
      {"N == N", "Bool(false)"},
      {"N != 1", "Bool(false)"},
      {"Inf == Inf2", "Bool(false)"},
      {"Inf != Inf2", "Bool(false)"},
      {"Inf > 1", "Bool(true)"},
      {"Inf - Inf2", "Number(NaN)"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text), c.expected) << c.text;
}

// Both sides of && and || are evaluated even when the left one settles the result, so a failure on
// the right still surfaces. The same holds for function arguments; only the branch that if does
// not choose is skipped.
TEST(Evaluate, OnlyIfIsLazy) {
  const Case cases[] = {
      {"if(true, 1, 1/0)", "Number(1)"},
      {"if(false, 1/0, 2)", "Number(2)"},
      {"if(false, Missing, 2)", "Number(2)"},
      {"true || 1/0", "除数为 0"},
      {"false && 1/0", "除数为 0"},
      {"1 || Missing", "缺少依赖变量 'Missing'"},
      {"0 && Missing", "缺少依赖变量 'Missing'"},
      {"min(1, 2, 1/0)", "除数为 0"},
      {"clamp(1, 0, Missing)", "缺少依赖变量 'Missing'"},
      {"round(1, 1/0)", "除数为 0"},
      // The first failure in evaluation order wins.
      {"A + 1/0", "缺少依赖变量 'A'"},
      {"1/0 + A", "除数为 0"},
      {"if(C, 1/0, A)", "缺少依赖变量 'C'"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text), c.expected) << c.text;
}

// The chosen branch is returned as it is, so a boolean stays a boolean and is not turned into 1.
TEST(Evaluate, IfKeepsTheKindOfTheChosenBranch) {
  EXPECT_EQ(eval("if(Flag, Pump1, 0)"), "Bool(true)");
  EXPECT_EQ(eval("if(Off, Pump1, 0)"), "Number(0)");
  EXPECT_EQ(eval("Pump1"), "Bool(true)");
}

TEST(Evaluate, MissingNamesAreMatchedExactly) {
  EXPECT_EQ(eval("pump1"), "缺少依赖变量 'pump1'");
  EXPECT_EQ(eval("a", Inputs{}), "缺少依赖变量 'a'");
}

TEST(Evaluate, Rounding) {
  // Halves go away from zero. The digit count is itself rounded and kept between 0 and 6: 1.5 acts
  // as 2, 1.4 as 1, -1 as 0, 9 as 6, and NaN as 0. Binary fractions show through: 1.005 * 100 lies
  // just below 100.5 and gives 1, while 2.675 * 100 comes out as 267.5 and gives 2.68. Adding 0.5
  // to 0.49999999999999994 and taking the floor would give 1, not the 0 expected here.
  const Case cases[] = {
      {"round(2.5)", "Number(3)"},
      {"round(-2.5)", "Number(-3)"},
      {"round(0.49999999999999994)", "Number(0)"},
      {"round(3.14159, 2)", "Number(3.14)"},
      {"round(1.005, 2)", "Number(1)"},
      {"round(2.675, 2)", "Number(2.68)"},
      {"round(-2.675, 2)", "Number(-2.68)"},
      {"round(1234.5678, -1)", "Number(1235)"},
      {"round(1.123456789, 9)", "Number(1.123457)"},
      {"round(1.123456789, 6)", "Number(1.123457)"},
      {"round(1.255, 1.6)", "Number(1.25)"},
      {"round(1.26, 1.5)", "Number(1.26)"},
      {"round(1.26, 1.4)", "Number(1.3)"},
      {"round(1.26, true)", "Number(1.3)"},
      {"round(1.26, false)", "Number(1)"},
      {"round(1.26, N)", "Number(1)"},
      {"round(N)", "Number(NaN)"},
      {"round(Inf, 2)", "Number(inf)"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text), c.expected) << c.text;
}

TEST(Evaluate, MinMaxAndClampWithNaN) {
  // min and max skip NaN arguments, and with nothing left they give inf and -inf. clamp accepts
  // its bounds in either order, so 150 with 100 and 0 gives 100. If one bound is NaN, the other
  // acts as both, which turns -3 as well as 9 into 5; with two NaN bounds the value passes
  // unchanged.
  const Case cases[] = {
      {"min(3, 1, 2)", "Number(1)"},      {"max(3, 1, 2)", "Number(3)"},
      {"max(1, true)", "Number(1)"},      {"min(N, 5)", "Number(5)"},
      {"min(5, N)", "Number(5)"},         {"min(N, N)", "Number(inf)"},
      {"max(N, N)", "Number(-inf)"},      {"clamp(150, 100, 0)", "Number(100)"},
      {"clamp(-5, 0, 100)", "Number(0)"}, {"clamp(50, 0, 100)", "Number(50)"},
      {"clamp(-3, N, 5)", "Number(5)"},   {"clamp(9, N, 5)", "Number(5)"},
      {"clamp(9, 5, N)", "Number(5)"},    {"clamp(7, N, N)", "Number(7)"},
      {"clamp(N, 0, 1)", "Number(NaN)"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.text), c.expected) << c.text;
}

TEST(Evaluate, DeepLeftLeaningSum) {
  std::string sum = "x";
  // The 511 terms of 7 add up to 3577. Each + nests the sum so far as its left operand, which
  // makes the tree 510 operators deep, and the text stays short enough to parse at 1021 bytes.
  for (int i = 0; i < 510; ++i) sum += "+x";
  EXPECT_EQ(eval(sum), "Number(3577)");
}

// The names arrive unsorted and a is set twice: the second value must replace the first, and the
// lookups of b and c must still work. An unknown name gives a null pointer.
TEST(Inputs, KeepsOneValuePerNameInAnyInsertionOrder) {
  Inputs in;
  in.set("b", ExprValue::number(2));
  in.set("a", ExprValue::number(1));
  in.set("c", ExprValue::number(3));
  in.set("a", ExprValue::number(4));
  ASSERT_NE(in.find("a"), nullptr);
  EXPECT_EQ(in.find("a")->as_number(), 4);
  EXPECT_EQ(in.find("b")->as_number(), 2);
  EXPECT_EQ(in.find("c")->as_number(), 3);
  EXPECT_EQ(in.find("d"), nullptr);
}

}  // namespace
}  // namespace vexa::tags::expr
