#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-model/src/tag_def.hpp"
#include "vexa-model/src/tag_value.hpp"

namespace vexa::tags::expr {

// How bad a quality is among the inputs of a calculated tag, best first.
// This is not the order in which Quality declares its values.
inline constexpr std::array<model::Quality, 7> kCalcSeverityOrder = {
    model::Quality::kGood,
    model::Quality::kUncertain,
    model::Quality::kNotInited,
    model::Quality::kNotFormat,
    model::Quality::kNotExist,
    model::Quality::kBad,
    model::Quality::kDeviceDisconnect,
};

// The rank of `q` in kCalcSeverityOrder (0 for good).
int calc_severity(model::Quality q);
// The worse of two qualities by that rank.
model::Quality worse_quality(model::Quality a, model::Quality b);

// Computes every calculated tag of `tags` into `values`, which must already
// hold the entries of the other tags. Formulas are parsed anew and the
// calculated tags taken in an order where each follows the calculated tags it
// reads; each gets an entry (source "calc", updated_at `now`) replacing any
// old one: its value with quality good, or no value with the worst quality of
// its inputs, or not_format when its formula does not parse, fails or gives a
// value that is not finite. Tags on a cycle, and those reading one, get no
// entry. Where calculated tags share a name the last one counts. Keeps
// nothing between calls; the caller owns `values` and any locking.
void evaluate_calc_tags(std::span<const model::TagDef> tags, model::TagValueMap& values, std::string_view now);

// The calculated tags of one tag table compiled once: their formulas parsed
// and their evaluation order found. Holds pointers into the table, which
// must outlive it and stay unchanged. evaluate() may run on many threads at
// once.
class CalcProgram {
 public:
  explicit CalcProgram(std::span<const model::TagDef> tags);
  CalcProgram(CalcProgram&&) noexcept;
  CalcProgram& operator=(CalcProgram&&) noexcept;
  ~CalcProgram();

  // What evaluate_calc_tags() does over the table the program was built from.
  void evaluate(model::TagValueMap& values, std::string_view now) const;
  // The names the parsed formulas read that are no calculated tag, in byte
  // order, each once.
  const std::vector<std::string>& inputs() const;
  // The names of `names` that are calculated tags of the program, and every
  // calculated tag their formulas read, directly or through others; each
  // once, in byte order. The program built from the definitions of just
  // these names gives each of them the entry this one gives it.
  std::vector<std::string> calc_reach(std::span<const std::string_view> names) const;
  // The calculated names whose entries evaluate() replaces whole without
  // reading them first, whatever the map holds: those evaluated (on no
  // cycle, behind none) whose formula does not read the name itself.
  std::vector<std::string> replaced() const;

 private:
  struct Compiled;
  std::unique_ptr<const Compiled> compiled_;
};

}  // namespace vexa::tags::expr
