/*
 * Computes the value of a parsed formula by walking its tree recursively, operands before
 * operators, with tag values looked up by name in a sorted list. Values are numbers or booleans
 * and are converted as an operator needs them. The first failure is stored in the evaluator, and
 * the placeholder values returned after it are discarded at the top. The walk relies on the parser
 * for argument counts and bounded nesting and does not check them again.
 */
#include "vexa-tags/src/expr_eval.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace vexa::tags::expr {

bool ExprValue::as_truth() const { return is_bool_ ? bool_ : std::fabs(number_) > kTruthEpsilon; }

Inputs::Inputs(std::initializer_list<std::pair<std::string_view, ExprValue>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

// The first test covers names arriving in ascending order and skips the search. Otherwise
// lower_bound() finds the place that keeps the list sorted, which find() depends on. Setting an
// existing name changes its value but keeps the view stored first, so that earlier text must stay
// alive.
void Inputs::set(std::string_view name, ExprValue value) {
  if (entries_.empty() || entries_.back().first < name) {
    entries_.emplace_back(name, value);
    return;
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const auto& e, std::string_view n) { return e.first < n; });
  if (it != entries_.end() && it->first == name) {
    it->second = value;
  } else {
    entries_.emplace(it, name, value);
  }
}

const ExprValue* Inputs::find(std::string_view name) const {
  // Names set from a tree's own references often are the very views the
  // tree's nodes hold; those are found without comparing any text.
  for (const auto& e : entries_) {
    if (e.first.data() == name.data() && e.first.size() == name.size()) return &e.second;
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const auto& e, std::string_view n) { return e.first < n; });
  return it != entries_.end() && it->first == name ? &it->second : nullptr;
}

namespace {

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

// Halves away from zero, as std::round; 10^d for d in 0..6 is exact.
constexpr std::array<double, 7> kPowersOfTen = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};

// The decimals of round(x, d): a boolean gives 1 or 0; a number is rounded
// and limited to 0..6, NaN giving 0.
int round_decimals(ExprValue d) {
  if (d.is_bool()) return d.as_number() > 0 ? 1 : 0;
  const double r = std::round(d.as_number());
  // NaN and large values must be dealt with before the cast, since converting a double that does
  // not fit an int is undefined. Infinity ends up as 6.
  if (std::isnan(r) || r < 0) return 0;
  return r > 6 ? 6 : static_cast<int>(r);
}

// A bound of clamp() that is NaN yields to the other bound.
double lower_bound_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double upper_bound_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Recursive evaluation. The first failure is kept in `error_`; from then on
// every node returns at once, so nothing after it in evaluation order runs.
class Evaluator {
 public:
  Evaluator(const Expr& tree, const Inputs& inputs) : tree_(tree), inputs_(inputs) {}

  core::Result<ExprValue> run() {
    const ExprValue v = eval(tree_.root());
    if (error_) return std::unexpected(std::move(*error_));
    return v;
  }

 private:
  // The 0 is a placeholder that lets callers unwind without a special return type; run() tests
  // `error_` before it looks at the value.
  ExprValue fail(std::string message) {
    error_ = invalid(std::move(message));
    return ExprValue::number(0);
  }
  bool failed() const { return error_.has_value(); }

  ExprValue eval(std::uint32_t index) { return eval(tree_.node(index)); }
  ExprValue eval(const Node& n) {
    switch (n.kind) {
      case NodeKind::kNumber: return ExprValue::number(n.number);
      case NodeKind::kBool: return ExprValue::boolean(n.boolean);
      case NodeKind::kVar: return variable(n);
      case NodeKind::kUnary: return unary(n);
      case NodeKind::kBinary: return binary(n);
      case NodeKind::kCall: return call(n);
    }
    return fail("表达式节点无效");  // unreachable: every kind is handled
  }

  ExprValue variable(const Node& n) {
    const std::string_view name = tree_.name(n);
    if (const ExprValue* v = inputs_.find(name)) return *v;
    return fail(fmt::format("缺少依赖变量 '{}'", name));
  }

  ExprValue unary(const Node& n) {
    const ExprValue v = eval(n.lhs);
    if (n.unary_op() == UnaryOp::kNeg) return ExprValue::number(-v.as_number());
    return ExprValue::boolean(!v.as_truth());
  }

  ExprValue binary(const Node& n) {
    // Both sides are evaluated before the operator is considered, so "false && 1/0" fails with the
    // division error instead of giving false.
    const ExprValue lv = eval(n.lhs);
    if (failed()) return lv;
    const ExprValue rv = eval(n.rhs);
    if (failed()) return rv;
    const double l = lv.as_number();
    const double r = rv.as_number();
    switch (n.binary_op()) {
      case BinaryOp::kAdd: return ExprValue::number(l + r);
      case BinaryOp::kSub: return ExprValue::number(l - r);
      case BinaryOp::kMul: return ExprValue::number(l * r);
      case BinaryOp::kDiv:
        // A NaN divisor passes this test, because comparisons with NaN are false, and the quotient
        // is then NaN.
        if (std::fabs(r) < kTruthEpsilon) return fail("除数为 0");
        return ExprValue::number(l / r);
      case BinaryOp::kLt: return ExprValue::boolean(l < r);
      case BinaryOp::kLe: return ExprValue::boolean(l <= r);
      case BinaryOp::kGt: return ExprValue::boolean(l > r);
      case BinaryOp::kGe: return ExprValue::boolean(l >= r);
      // Both comparisons are false for a NaN difference (NaN operands, or
      // equal infinities).
      case BinaryOp::kEq: return ExprValue::boolean(std::fabs(l - r) < kEqualityEpsilon);
      case BinaryOp::kNe: return ExprValue::boolean(std::fabs(l - r) >= kEqualityEpsilon);
      case BinaryOp::kAnd: return ExprValue::boolean(lv.as_truth() && rv.as_truth());
      case BinaryOp::kOr: return ExprValue::boolean(lv.as_truth() || rv.as_truth());
    }
    return fail("表达式节点无效");  // unreachable: every operator is handled
  }

  ExprValue call(const Node& n) {
    const std::span<const std::uint32_t> args = tree_.args(n);
    switch (n.function()) {
      // Evaluates just the chosen branch, so if(true, 2, 1/0) is 2. The branch's value is returned
      // as it is, so a boolean stays a boolean, unlike the other functions, which return numbers.
      // Fixed indices into `args` rely on the parser's arity check.
      case Function::kIf: {
        const ExprValue cond = eval(args[0]);
        if (failed()) return cond;
        return eval(args[cond.as_truth() ? 1 : 2]);
      }
      case Function::kAbs: return ExprValue::number(std::fabs(eval(args[0]).as_number()));
      case Function::kMin: return extreme(args, std::numeric_limits<double>::infinity(), std::less<>());
      case Function::kMax: return extreme(args, -std::numeric_limits<double>::infinity(), std::greater<>());
      case Function::kRound: return round(args);
      case Function::kClamp: return clamp(args);
      case Function::kUnknown: break;
    }
    return fail(fmt::format("不支持的函数 {}", tree_.name(n)));
  }

  // min() and max(): a NaN argument is passed over.
  template <typename Better>
  ExprValue extreme(std::span<const std::uint32_t> args, double start, Better better) {
    // `start` loses to any finite argument. Comparisons with NaN are false, so min(NaN, 3) goes
    // from infinity to 3; if every argument is NaN, `start` itself is returned.
    double running = start;
    for (std::uint32_t a : args) {
      const double x = eval(a).as_number();
      if (failed()) break;
      if (std::isnan(running) || better(x, running)) running = x;
    }
    return ExprValue::number(running);
  }

  ExprValue round(std::span<const std::uint32_t> args) {
    const double x = eval(args[0]).as_number();
    if (failed()) return ExprValue::number(x);
    const int d = args.size() > 1 ? round_decimals(eval(args[1])) : 0;
    const double p = kPowersOfTen[static_cast<std::size_t>(d)];
    // round(1.25, 1) scales to 12.5, rounds to 13 and gives 1.3; a negative input mirrors this,
    // -1.25 giving -1.3.
    return ExprValue::number(std::round(x * p) / p);
  }

  ExprValue clamp(std::span<const std::uint32_t> args) {
    const double x = eval(args[0]).as_number();
    if (failed()) return ExprValue::number(x);
    const double a = eval(args[1]).as_number();
    if (failed()) return ExprValue::number(x);
    const double b = eval(args[2]).as_number();
    // The bounds may come in either order: clamp(5, 10, 1) uses 1 and 10 and gives 5. A single NaN
    // bound makes both limits equal, so clamp(5, NaN, 3) gives 3. A failure in the third argument
    // needs no test here, since run() discards the value.
    const double lo = lower_bound_of(a, b);
    const double hi = upper_bound_of(a, b);
    if (x < lo) return ExprValue::number(lo);
    if (x > hi) return ExprValue::number(hi);
    return ExprValue::number(x);
  }

  const Expr& tree_;
  const Inputs& inputs_;
  std::optional<core::Error> error_;
};

}  // namespace

core::Result<ExprValue> evaluate(const Expr& tree, const Inputs& inputs) { return Evaluator(tree, inputs).run(); }

}  // namespace vexa::tags::expr
