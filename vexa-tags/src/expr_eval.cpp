#include "vexa-tags/src/expr_eval.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace vexa::tags::expr {

bool ExprValue::as_truth() const { return is_bool_ ? bool_ : std::fabs(number_) > kTruthEpsilon; }

Inputs::Inputs(std::initializer_list<std::pair<std::string_view, ExprValue>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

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
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const auto& e, std::string_view n) { return e.first < n; });
  return it != entries_.end() && it->first == name ? &it->second : nullptr;
}

namespace {

using Value = core::Result<ExprValue>;

core::Error invalid(std::string message) { return core::Error(std::move(message), core::ErrorKind::kInvalid); }

// Halves away from zero, as std::round; 10^d for d in 0..6 is exact.
constexpr std::array<double, 7> kPowersOfTen = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};

// The decimals of round(x, d): a boolean gives 1 or 0; a number is rounded
// and limited to 0..6, NaN giving 0.
int round_decimals(ExprValue d) {
  if (d.is_bool()) return d.as_number() > 0 ? 1 : 0;
  const double r = std::round(d.as_number());
  if (std::isnan(r) || r < 0) return 0;
  return r > 6 ? 6 : static_cast<int>(r);
}

// A bound of clamp() that is NaN yields to the other bound.
double lower_bound_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double upper_bound_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

class Evaluator {
 public:
  Evaluator(const Expr& tree, const Inputs& inputs) : tree_(tree), inputs_(inputs) {}

  Value eval(const Node& n) const {
    switch (n.kind) {
      case NodeKind::kNumber: return ExprValue::number(n.number);
      case NodeKind::kBool: return ExprValue::boolean(n.boolean);
      case NodeKind::kVar: return variable(n);
      case NodeKind::kUnary: return unary(n);
      case NodeKind::kBinary: return binary(n);
      case NodeKind::kCall: return call(n);
    }
    return std::unexpected(invalid("表达式节点无效"));  // unreachable: every kind is handled
  }

 private:
  Value eval(std::uint32_t index) const { return eval(tree_.node(index)); }

  Value variable(const Node& n) const {
    const std::string_view name = tree_.name(n);
    if (const ExprValue* v = inputs_.find(name)) return *v;
    return std::unexpected(invalid(fmt::format("缺少依赖变量 '{}'", name)));
  }

  Value unary(const Node& n) const {
    Value v = eval(n.lhs);
    if (!v) return v;
    if (n.unary_op() == UnaryOp::kNeg) return ExprValue::number(-v->as_number());
    return ExprValue::boolean(!v->as_truth());
  }

  Value binary(const Node& n) const {
    Value lv = eval(n.lhs);
    if (!lv) return lv;
    Value rv = eval(n.rhs);
    if (!rv) return rv;
    const double l = lv->as_number();
    const double r = rv->as_number();
    switch (n.binary_op()) {
      case BinaryOp::kAdd: return ExprValue::number(l + r);
      case BinaryOp::kSub: return ExprValue::number(l - r);
      case BinaryOp::kMul: return ExprValue::number(l * r);
      case BinaryOp::kDiv:
        if (std::fabs(r) < kTruthEpsilon) return std::unexpected(invalid("除数为 0"));
        return ExprValue::number(l / r);
      case BinaryOp::kLt: return ExprValue::boolean(l < r);
      case BinaryOp::kLe: return ExprValue::boolean(l <= r);
      case BinaryOp::kGt: return ExprValue::boolean(l > r);
      case BinaryOp::kGe: return ExprValue::boolean(l >= r);
      // Both comparisons are false for a NaN difference (NaN operands, or
      // equal infinities).
      case BinaryOp::kEq: return ExprValue::boolean(std::fabs(l - r) < kEqualityEpsilon);
      case BinaryOp::kNe: return ExprValue::boolean(std::fabs(l - r) >= kEqualityEpsilon);
      case BinaryOp::kAnd: return ExprValue::boolean(lv->as_truth() && rv->as_truth());
      case BinaryOp::kOr: return ExprValue::boolean(lv->as_truth() || rv->as_truth());
    }
    return std::unexpected(invalid("表达式节点无效"));  // unreachable: every operator is handled
  }

  // Evaluates argument `i` of a call as a number into `out`.
  core::Result<void> number_arg(std::span<const std::uint32_t> args, std::size_t i, double& out) const {
    Value v = eval(args[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    out = v->as_number();
    return {};
  }

  Value call(const Node& n) const {
    const std::span<const std::uint32_t> args = tree_.args(n);
    switch (n.function()) {
      case Function::kIf: return choose(args);
      case Function::kAbs: return unary_number(args, [](double x) { return std::fabs(x); });
      case Function::kMin: return extreme(args, std::numeric_limits<double>::infinity(), std::less<>());
      case Function::kMax: return extreme(args, -std::numeric_limits<double>::infinity(), std::greater<>());
      case Function::kRound: return round(args);
      case Function::kClamp: return clamp(args);
      case Function::kUnknown: break;
    }
    return std::unexpected(invalid(fmt::format("不支持的函数 {}", tree_.name(n))));
  }

  Value choose(std::span<const std::uint32_t> args) const {
    Value cond = eval(args[0]);
    if (!cond) return cond;
    return eval(args[cond->as_truth() ? 1 : 2]);
  }

  template <typename F>
  Value unary_number(std::span<const std::uint32_t> args, F f) const {
    double x;
    if (auto st = number_arg(args, 0, x); !st) return std::unexpected(std::move(st.error()));
    return ExprValue::number(f(x));
  }

  // min() and max(): a NaN argument is passed over.
  template <typename Better>
  Value extreme(std::span<const std::uint32_t> args, double start, Better better) const {
    double running = start;
    for (std::size_t i = 0; i < args.size(); ++i) {
      double x;
      if (auto st = number_arg(args, i, x); !st) return std::unexpected(std::move(st.error()));
      if (std::isnan(running) || better(x, running)) running = x;
    }
    return ExprValue::number(running);
  }

  Value round(std::span<const std::uint32_t> args) const {
    double x;
    if (auto st = number_arg(args, 0, x); !st) return std::unexpected(std::move(st.error()));
    int d = 0;
    if (args.size() > 1) {
      Value dv = eval(args[1]);
      if (!dv) return dv;
      d = round_decimals(*dv);
    }
    const double p = kPowersOfTen[static_cast<std::size_t>(d)];
    return ExprValue::number(std::round(x * p) / p);
  }

  Value clamp(std::span<const std::uint32_t> args) const {
    double x, a, b;
    for (auto [i, out] : {std::pair{0, &x}, std::pair{1, &a}, std::pair{2, &b}}) {
      if (auto st = number_arg(args, i, *out); !st) return std::unexpected(std::move(st.error()));
    }
    const double lo = lower_bound_of(a, b);
    const double hi = upper_bound_of(a, b);
    if (x < lo) return ExprValue::number(lo);
    if (x > hi) return ExprValue::number(hi);
    return ExprValue::number(x);
  }

  const Expr& tree_;
  const Inputs& inputs_;
};

}  // namespace

core::Result<ExprValue> evaluate(const Expr& tree, const Inputs& inputs) {
  return Evaluator(tree, inputs).eval(tree.root());
}

}  // namespace vexa::tags::expr
