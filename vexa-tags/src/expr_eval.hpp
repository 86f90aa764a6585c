#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-core/src/error.hpp"
#include "vexa-tags/src/expr.hpp"

// Evaluation of formula trees over tag values.
namespace vexa::tags::expr {

// The value of a formula or sub-formula: a 64-bit float or a boolean.
class ExprValue {
 public:
  static ExprValue number(double v) { return ExprValue(v, false, false); }
  static ExprValue boolean(bool b) { return ExprValue(0, b, true); }

  bool is_bool() const { return is_bool_; }
  // A boolean as 1.0 or 0.0.
  double as_number() const { return is_bool_ ? (bool_ ? 1.0 : 0.0) : number_; }
  // A number is true when its magnitude exceeds 1e-12 (NaN is false).
  bool as_truth() const;
  friend bool operator==(const ExprValue&, const ExprValue&) = default;

 private:
  ExprValue(double n, bool b, bool is_bool) : number_(n), bool_(b), is_bool_(is_bool) {}
  double number_ = 0;
  bool bool_ = false;
  bool is_bool_ = false;
};

inline constexpr double kTruthEpsilon = 1e-12;    // truth values and divisors
inline constexpr double kEqualityEpsilon = 1e-9;  // "==" and "!="

// The values of the tag names a formula may read: a list of (name, value)
// kept in ascending byte order of the names, one entry per name. The names
// are views: whoever fills the list keeps their texts alive while it is used.
class Inputs {
 public:
  Inputs() = default;
  Inputs(std::initializer_list<std::pair<std::string_view, ExprValue>> entries);

  // Adds or replaces the value of `name`. Appending in ascending order is
  // constant time; any other order costs an insertion.
  void set(std::string_view name, ExprValue value);
  void clear() { entries_.clear(); }
  const ExprValue* find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string_view, ExprValue>> entries_;
};

// The value of `tree` over `inputs`. Operands are evaluated left to right,
// all of them (no short circuit) except the branch "if" does not take; the
// first failure is the result: a name without an input, a divisor of
// magnitude below 1e-12, or an unknown function. Allocates only the text of
// a failure.
core::Result<ExprValue> evaluate(const Expr& tree, const Inputs& inputs);

}  // namespace vexa::tags::expr
