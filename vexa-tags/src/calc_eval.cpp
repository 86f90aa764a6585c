#include "vexa-tags/src/calc_eval.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexa-tags/src/expr.hpp"
#include "vexa-tags/src/expr_eval.hpp"

namespace vexa::tags::expr {

using model::Quality;
using model::TagDataType;
using model::TagDef;

namespace {

constexpr std::array<int, 7> severity_by_declaration() {
  std::array<int, 7> rank{};
  for (std::size_t i = 0; i < kCalcSeverityOrder.size(); ++i) {
    rank[static_cast<std::size_t>(kCalcSeverityOrder[i])] = static_cast<int>(i);
  }
  return rank;
}
constexpr std::array<int, 7> kSeverity = severity_by_declaration();

constexpr std::uint32_t kNotCalc = static_cast<std::uint32_t>(-1);

// One name read by a formula: the calculated tag of that name, if any.
struct Ref {
  std::string_view name;  // a view into the reading tag's formula text
  std::uint32_t calc = kNotCalc;
};

// One calculated tag name with the last definition of that name.
struct CalcTag {
  const TagDef* def = nullptr;
  // The formula parsed once, for its references and its evaluation; none
  // when it does not parse.
  std::optional<Expr> tree;
  std::vector<Ref> refs;                  // names read, byte order; views into `tree`
  std::vector<std::uint32_t> dependents;  // calculated tags that read this one
  std::uint32_t in_degree = 0;
};

// What an evaluated tag gives its readers: its quality and, when good, its
// value; the same as its entry in the value map.
struct CalcResult {
  Quality quality = Quality::kNotInited;
  ExprValue input = ExprValue::number(0);
};

std::vector<CalcTag> compile(std::span<const TagDef> tags) {
  const auto is_calc = [](const TagDef& t) { return t.kind == model::TagKind::kCalc; };
  const auto count = static_cast<std::size_t>(std::count_if(tags.begin(), tags.end(), is_calc));
  std::vector<CalcTag> calcs;
  calcs.reserve(count);
  std::unordered_map<std::string_view, std::uint32_t> slot_of;
  slot_of.reserve(count);
  for (const TagDef& t : tags) {
    if (t.kind != model::TagKind::kCalc) continue;
    auto [it, added] = slot_of.try_emplace(t.name, static_cast<std::uint32_t>(calcs.size()));
    if (added) calcs.emplace_back();
    calcs[it->second].def = &t;
  }
  // Each tree is kept until its turn: tokenizing and parsing a formula a
  // second time costs more than the few allocations a tree holds. `calcs`
  // no longer grows, so the views into each tree's text stay valid.
  ParseScratch scratch;
  for (CalcTag& c : calcs) {
    auto tree = parse(c.def->expression, scratch);
    if (!tree) continue;  // not_format; the checks report why
    c.tree.emplace(std::move(*tree));
    const std::vector<std::string_view> names = tag_refs(*c.tree);
    c.refs.reserve(names.size());
    for (std::string_view name : names) c.refs.push_back(Ref{name});
  }
  for (std::uint32_t i = 0; i < calcs.size(); ++i) {
    for (Ref& r : calcs[i].refs) {
      const auto it = slot_of.find(r.name);
      if (it == slot_of.end() || it->second == i) continue;
      r.calc = it->second;
      ++calcs[i].in_degree;
      calcs[it->second].dependents.push_back(i);
    }
  }
  return calcs;
}

// Kahn's order: every tag after the calculated tags it reads; tags on or
// behind a cycle never become ready and are left out.
std::vector<std::uint32_t> evaluation_order(std::vector<CalcTag>& calcs) {
  std::vector<std::uint32_t> order;
  order.reserve(calcs.size());
  for (std::uint32_t i = 0; i < calcs.size(); ++i) {
    if (calcs[i].in_degree == 0) order.push_back(i);
  }
  for (std::size_t head = 0; head < order.size(); ++head) {
    for (std::uint32_t d : calcs[order[head]].dependents) {
      if (--calcs[d].in_degree == 0) order.push_back(d);
    }
  }
  return order;
}

// The quality of the inputs of `c`; the usable values go into `inputs`.
// Calculated inputs come first in the order, so their results are taken
// from `calcs` instead of being looked up again.
Quality gather(const CalcTag& c, std::span<const CalcResult> results, const model::TagValueMap& values,
               Inputs& inputs) {
  inputs.clear();
  Quality q = Quality::kGood;
  for (const Ref& r : c.refs) {
    const std::string_view name = r.name;
    if (r.calc != kNotCalc) {
      const CalcResult& in = results[r.calc];
      q = worse_quality(q, in.quality);
      if (in.quality == Quality::kGood) inputs.set(name, in.input);
      continue;
    }
    const auto it = values.find(name);
    if (it == values.end()) {
      q = worse_quality(q, Quality::kNotExist);
      continue;
    }
    const model::TagValueEntry& e = it->second;
    q = worse_quality(q, e.quality);
    if (e.quality != Quality::kGood) continue;
    const model::PointValue* v = e.value ? &*e.value : nullptr;
    if (v && std::holds_alternative<bool>(v->v)) {
      inputs.set(name, ExprValue::boolean(std::get<bool>(v->v)));
    } else if (v && std::holds_alternative<double>(v->v) && std::isfinite(std::get<double>(v->v))) {
      inputs.set(name, ExprValue::number(std::get<double>(v->v)));
    } else {
      q = worse_quality(q, Quality::kNotInited);
    }
  }
  return q;
}

// The result converted by the tag's data type, or none when not finite.
std::optional<model::PointValue> convert(const TagDef& def, ExprValue r) {
  if (def.data_type == TagDataType::kBool) return model::PointValue{r.as_truth()};
  double x = r.as_number() * def.scale + def.offset;
  if (def.decimals) {
    const double p = std::pow(10.0, *def.decimals);
    x = std::round(x * p) / p;
  }
  if (!std::isfinite(x)) return std::nullopt;
  if (def.data_type == TagDataType::kInt) x = std::round(x);
  return model::PointValue{x};
}

// Writes the entry of `c` and keeps what its readers will take from it.
void write_entry(model::TagValueMap& values, const CalcTag& c, CalcResult& result,
                 std::optional<model::PointValue> value, Quality q, std::string_view now) {
  const TagDef& def = *c.def;
  result.quality = q;
  if (value && std::holds_alternative<bool>(value->v)) {
    result.input = ExprValue::boolean(std::get<bool>(value->v));
  } else if (value) {
    result.input = ExprValue::number(std::get<double>(value->v));
  }
  model::TagValueEntry& e = values.try_emplace(def.name).first->second;
  e.name = def.name;
  e.value = std::move(value);
  e.quality = q;
  e.updated_at = now;
  e.source = "calc";
}

}  // namespace

int calc_severity(Quality q) { return kSeverity[static_cast<std::size_t>(q)]; }

Quality worse_quality(Quality a, Quality b) { return calc_severity(b) > calc_severity(a) ? b : a; }

struct CalcProgram::Compiled {
  std::vector<CalcTag> calcs;
  std::vector<std::uint32_t> order;
  std::vector<std::string> inputs;
};

CalcProgram::CalcProgram(std::span<const TagDef> tags) {
  auto compiled = std::make_unique<Compiled>();
  Compiled& c = *compiled;
  c.calcs = compile(tags);
  c.order = evaluation_order(c.calcs);
  std::set<std::string_view> names;
  for (const CalcTag& t : c.calcs) {
    for (const Ref& r : t.refs) {
      if (r.calc == kNotCalc) names.insert(r.name);
    }
  }
  c.inputs.assign(names.begin(), names.end());
  compiled_ = std::move(compiled);
}

CalcProgram::CalcProgram(CalcProgram&&) noexcept = default;
CalcProgram& CalcProgram::operator=(CalcProgram&&) noexcept = default;
CalcProgram::~CalcProgram() = default;

const std::vector<std::string>& CalcProgram::inputs() const { return compiled_->inputs; }

void CalcProgram::evaluate(model::TagValueMap& values, std::string_view now) const {
  const std::vector<CalcTag>& calcs = compiled_->calcs;
  if (calcs.empty()) return;
  std::vector<CalcResult> results(calcs.size());
  Inputs inputs;
  for (std::uint32_t i : compiled_->order) {
    const CalcTag& c = calcs[i];
    if (!c.tree) {
      write_entry(values, c, results[i], std::nullopt, Quality::kNotFormat, now);
      continue;
    }
    if (const Quality q = gather(c, results, values, inputs); q != Quality::kGood) {
      write_entry(values, c, results[i], std::nullopt, q, now);
      continue;
    }
    const auto r = tags::expr::evaluate(*c.tree, inputs);
    std::optional<model::PointValue> value = r ? convert(*c.def, *r) : std::nullopt;
    const Quality q = value ? Quality::kGood : Quality::kNotFormat;
    write_entry(values, c, results[i], std::move(value), q, now);
  }
}

std::vector<std::string> CalcProgram::calc_reach(std::span<const std::string_view> names) const {
  const std::vector<CalcTag>& calcs = compiled_->calcs;
  std::unordered_map<std::string_view, std::uint32_t> slot_of;
  slot_of.reserve(calcs.size());
  for (std::uint32_t i = 0; i < calcs.size(); ++i) slot_of.emplace(calcs[i].def->name, i);
  std::vector<bool> seen(calcs.size(), false);
  std::vector<std::uint32_t> todo;
  for (std::string_view name : names) {
    const auto it = slot_of.find(name);
    if (it == slot_of.end() || seen[it->second]) continue;
    seen[it->second] = true;
    todo.push_back(it->second);
  }
  while (!todo.empty()) {
    const std::uint32_t i = todo.back();
    todo.pop_back();
    for (const Ref& r : calcs[i].refs) {
      if (r.calc == kNotCalc || seen[r.calc]) continue;
      seen[r.calc] = true;
      todo.push_back(r.calc);
    }
  }
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < calcs.size(); ++i) {
    if (seen[i]) out.push_back(calcs[i].def->name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> CalcProgram::replaced() const {
  std::vector<std::string> out;
  for (std::uint32_t i : compiled_->order) {
    const CalcTag& c = compiled_->calcs[i];
    const bool reads_itself =
        std::any_of(c.refs.begin(), c.refs.end(), [&c](const Ref& r) { return r.name == c.def->name; });
    if (!reads_itself) out.push_back(c.def->name);
  }
  return out;
}

void evaluate_calc_tags(std::span<const TagDef> tags, model::TagValueMap& values, std::string_view now) {
  CalcProgram(tags).evaluate(values, now);
}

}  // namespace vexa::tags::expr
