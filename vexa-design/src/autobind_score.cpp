/*
 * Turns one candidate tag and one screen point, or one unit, into a score with reasons. The work
 * has two stages: the prepare functions derive normalized texts, numbers and bit masks from each
 * side once, and the running-score functions then compare two prepared forms using little more
 * than mask tests and substring searches. owner_match() has to run before point_running_score(),
 * which takes its result as an argument. The two score_*_candidate() functions chain these stages
 * for a single pair, apply the keep or drop threshold and cap the result at 100. Bit positions in
 * the masks are row indices of the tables behind quantity_table(), device_categories() and
 * direction_pairs(), so both sides of a pair must be prepared from the same tables.
 */
#include "vexa-design/src/autobind_score.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::design::autobind {
namespace {

// An empty needle is found in every text, so needles taken from a point or unit are tested for
// emptiness before they get here.
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

template <typename Words>
bool contains_any(std::string_view text, const Words& words) {
  return std::any_of(std::begin(words), std::end(words), [&](std::string_view w) { return contains(text, w); });
}

bool any_token(const std::vector<std::string>& tokens, auto&& pred) {
  return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return pred(std::string_view(t)); });
}

bool matches_code(const std::vector<std::string>& tokens, const DeviceCategory& category) {
  return any_token(tokens, [&](std::string_view t) {
    return std::any_of(category.codes.begin(), category.codes.end(),
                       [&](std::string_view c) { return token_matches_code(t, c); });
  });
}

// The categories that `text` (or the tokens) belong to, as a bit per row.
std::uint32_t member_categories(std::string_view text, const std::vector<std::string>& tokens) {
  // One bit per table row, so the table may not grow past 32 rows. Several bits can be set: a name
  // token "inlet1" begins with the code "in", which stands in both the valve row and the inlet
  // row.
  std::uint32_t mask = 0;
  const auto rows = device_categories();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (contains_any(text, rows[r].owner_words) || matches_code(tokens, rows[r])) mask |= 1U << r;
  }
  return mask;
}

// The categories whose owner words the owner's name holds.
std::uint32_t applying_categories(std::string_view owner_name) {
  // Only the words count here, not the codes: an owner is classified by its display name, a
  // candidate also by its name tokens.
  std::uint32_t mask = 0;
  const auto rows = device_categories();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (contains_any(owner_name, rows[r].owner_words)) mask |= 1U << r;
  }
  return mask;
}

bool has_bit(std::uint32_t mask, std::size_t bit) { return (mask >> bit) & 1U; }

template <typename... Args>
void add_reason(std::vector<std::string>* reasons, fmt::format_string<Args...> text, Args&&... args) {
  // With a null `reasons` the formatting is skipped, so a caller that only needs the number pays
  // nothing for the texts.
  if (reasons != nullptr) reasons->push_back(fmt::format(text, std::forward<Args>(args)...));
}

// Digits in the group are not looked at; only the name and the desc can confirm a device number.
bool has_owner_number(const PreparedCandidate& c, const DeviceNumber& n) {
  return has_device_number(c.name_runs, n) || has_device_number(c.desc_runs, n);
}

}  // namespace

const core::json::RecordOf<CandidateScore>& json_record(std::type_identity<CandidateScore>) {
  namespace j = core::json;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const auto r = j::Record::of<CandidateScore>("CandidateScore",
                                                      {
                                                          j::required<&CandidateScore::tag>("tag"),
                                                          j::required<&CandidateScore::desc>("desc"),
                                                          j::required<&CandidateScore::unit>("unit"),
                                                          j::required<&CandidateScore::score>("score"),
                                                          j::required<&CandidateScore::reasons>("reasons"),
                                                      })
                            .positional();
  return r;
}

PreparedCandidate prepare_candidate(const BindCandidate& candidate) {
  PreparedCandidate c;
  // Only the address is kept, and the digit runs below are views into the same strings, so the
  // candidate must neither move nor change while the prepared form is in use.
  c.source = &candidate;
  c.ident = normalize_ident(candidate.name);
  c.tokens = name_tokens(candidate.name);
  c.text = fmt::format("{} {} {}", candidate.name, candidate.desc, candidate.group);
  c.lower_text = lower_text(c.text);
  c.lower_desc = lower_text(candidate.desc);
  c.lower_name = lower_text(candidate.name);
  c.unit_key = unit_key(candidate.unit);
  c.quantity = quantity_dimension(candidate.desc, candidate.unit);
  const auto quantities = quantity_table();
  for (std::size_t r = 0; r < quantities.size(); ++r) {
    // A desc may set several rows although `quantity` holds just the first. "主轴负载电流" has quantity
    // row 3 (电流) but sets bits 3 and 12 (负载), so a point that measures the load still finds its
    // word.
    if (contains_any(c.lower_desc, quantities[r].words)) c.word_rows |= 1U << r;
    const auto& abbreviations = quantities[r].abbreviations;
    if (any_token(c.tokens, [&](std::string_view t) {
          return std::any_of(abbreviations.begin(), abbreviations.end(),
                             [&](std::string_view a) { return token_matches_abbreviation(t, a); });
        })) {
      c.abbreviation_rows |= 1U << r;
    }
  }
  // Points are compared with the categories of name, desc and group together, units with those of
  // the desc; the name tokens count in both masks.
  c.text_categories = member_categories(c.text, c.tokens);
  c.desc_categories = member_categories(candidate.desc, c.tokens);
  const auto pairs = direction_pairs();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Pair i owns bits 2i and 2i+1: 上料 in pair 2 sets bit 4 and 下料 bit 5. Both are set when the
    // text holds both words.
    if (contains(c.text, pairs[i].first)) c.direction_words |= 1U << (2 * i);
    if (contains(c.text, pairs[i].second)) c.direction_words |= 1U << (2 * i + 1);
  }
  c.name_runs = digit_runs(candidate.name);
  c.desc_runs = digit_runs(candidate.desc);
  // Digit runs too large for 32 bits do not count, so a candidate whose only digits are a 12-digit
  // serial such as 999999999999 is not taken to belong to another device.
  c.has_numbers = !numbers_in_text(candidate.name).empty() || !numbers_in_text(candidate.desc).empty();
  const auto signal_tokens = status_name_tokens();
  // The desc needs only to contain a status word, but a name token must equal one: "pump1_run"
  // signals through its token "run", while "pump1_run2" does not.
  c.status_signal = contains_any(c.lower_desc, status_desc_words()) || any_token(c.tokens, [&](std::string_view t) {
                      return std::find(signal_tokens.begin(), signal_tokens.end(), t) != signal_tokens.end();
                    });
  c.integral_type = core::iequals_ascii(candidate.data_type, "int") || core::iequals_ascii(candidate.data_type, "bool");
  return c;
}

PreparedPoint prepare_point(const model::ScreenPoint& entry, const std::optional<std::string>& owner_code) {
  PreparedPoint p;
  p.entry = &entry;
  p.ident = normalize_ident(entry.point.id);
  p.quantity = quantity_dimension(entry.point.label, entry.point.unit);
  p.unit_key = unit_key(entry.point.unit);
  p.trimmed_label = core::trim_unicode(entry.point.label);
  p.trimmed_owner = core::trim_unicode(entry.owner_name);
  // The view refers to the caller's string, as does `p.code` below, so `owner_code` must live as
  // long as the prepared point.
  const std::optional<std::string_view> code = owner_code ? std::optional<std::string_view>(*owner_code) : std::nullopt;
  if (auto n = owner_device_number(entry.owner_name, entry.owner_id, code)) p.device_number.emplace(*n);
  p.categories = applying_categories(entry.owner_name);
  const auto pairs = direction_pairs();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto holds = [&](std::string_view w) {
      return contains(entry.owner_name, w) || contains(entry.point.label, w);
    };
    // The first word of a pair wins over the second, wherever each one stands. Owner "出水总管" with
    // label "进水压力" gives side 1, because the label holds 进水.
    if (holds(pairs[i].first)) {
      p.sides[i] = 1;
    } else if (holds(pairs[i].second)) {
      p.sides[i] = 2;
    }
  }
  // An empty code is treated as absent; otherwise it would be found in every candidate text and
  // earn the code bonus.
  if (owner_code && !owner_code->empty()) {
    p.code = *owner_code;
    p.lower_code = lower_text(*owner_code);
  }
  return p;
}

PreparedUnit prepare_unit(const model::Unit& unit) {
  PreparedUnit u;
  u.unit = &unit;
  const std::optional<std::string_view> code = unit.code ? std::optional<std::string_view>(*unit.code) : std::nullopt;
  if (auto n = owner_device_number(unit.name, unit.id, code)) u.device_number.emplace(*n);
  u.trimmed_name = core::trim_unicode(unit.name);
  u.ident = normalize_ident(unit.id);
  u.categories = applying_categories(unit.name);
  return u;
}

OwnerMatch owner_match(const PreparedPoint& p, const PreparedCandidate& c) {
  OwnerMatch m;
  if (p.device_number) {
    // The same number is looked for first, so a candidate that mentions both 1 and 2 counts as a
    // match for device 1. An owner without a number leaves kNeither, which neither adds nor
    // subtracts.
    if (has_owner_number(c, *p.device_number)) {
      m.number = OwnerMatch::Number::kSame;
    } else if (c.has_numbers) {
      m.number = OwnerMatch::Number::kOther;
    }
  }
  m.named = !p.trimmed_owner.empty() &&
            (contains(c.source->desc, p.trimmed_owner) || contains(c.source->group, p.trimmed_owner));
  return m;
}

// Adds up independent signals without clamping. For owner "1#水泵", label "出口压力" and unit MPa, a
// candidate "P1_PRESS" with desc "1#水泵出口压力" and unit MPa gets 20 for the unit, 36 for the
// quantity, 24 for the number and 26 for the owner name: 106, which score_point_candidate() caps
// at 100.
int point_running_score(const PreparedPoint& p, const PreparedCandidate& c, OwnerMatch owner,
                        std::vector<std::string>* reasons) {
  const model::PointDef& point = p.entry->point;
  const BindCandidate& cand = *c.source;
  int score = 0;
  if (!p.ident.empty() && p.ident == c.ident) {
    score = 75;
    add_reason(reasons, "变量名与测点 ID 精确一致");
  } else if (p.ident.size() >= 4 && contains(c.ident, p.ident)) {
    score = 35;
    add_reason(reasons, "变量名包含测点标识");
  }

  if (!p.unit_key.empty() && !c.unit_key.empty()) {
    if (p.unit_key == c.unit_key) {
      score += 20;
      // Differing units cost points only when both quantities are known and differ. MPa against
      // kPa, both pressure, changes nothing, and a blank unit on either side skips the whole step.
      add_reason(reasons, "工程单位一致（{}）", point.unit);
    } else if (p.quantity && c.quantity && *p.quantity != *c.quantity) {
      score -= 45;
      add_reason(reasons, "工程单位量纲冲突（画面 {} vs 候选 {}）", point.unit, cand.unit);
    }
  }

  if (p.quantity) {
    const std::size_t row = *p.quantity;
    if (has_bit(c.word_rows, row)) {
      score += 36;
      add_reason(reasons, "描述命中物理量「{}」", point.label);
    } else if (has_bit(c.abbreviation_rows, row)) {
      score += 30;
      add_reason(reasons, "变量名命中物理量缩写（{}）", point.label);
    } else if (c.quantity && *c.quantity != row) {
      // Adds to the unit conflict above: with both, an exact id match falls from 75 to 75 - 45 -
      // 35 = -5. No reason is recorded.
      score -= 35;
    }
  } else if (!p.trimmed_label.empty() && contains(cand.desc, p.trimmed_label)) {
    // Reached only when neither label nor unit gave a quantity; the label itself is then searched
    // in the desc, with case kept.
    score += 36;
    add_reason(reasons, "描述包含「{}」", point.label);
  }

  if (owner.number == OwnerMatch::Number::kSame) {
    // Reading `device_number` is valid here because owner_match() reports kSame or kOther only for
    // a point that has one.
    score += 24;
    add_reason(reasons, "设备编号 {}# 一致", p.device_number->value);
  } else if (owner.number == OwnerMatch::Number::kOther) {
    score -= 40;
    add_reason(reasons, "设备编号不一致（需要 {}#）", p.device_number->value);
  }

  if (owner.named) {
    score += 26;
    add_reason(reasons, "归属设备名一致（{}）", p.entry->owner_name);
    // A named owner settles the question, so category, direction and device code are not weighed
    // and an opposite direction word costs nothing.
    return score;
  }

  const bool category = (p.categories & c.text_categories) != 0;
  if (category) {
    score += 18;
    add_reason(reasons, "设备类别语义匹配（{}）", p.entry->owner_name);
  }

  for (std::size_t i = 0; i < 3; ++i) {
    if (p.sides[i] == 0) continue;
    // Side 1 gives bit 2i and side 2 bit 2i+1; `other` is the remaining bit of the pair. For 下料
    // (pair 2, side 2) they are 5 and 4. The point's own side is tested first, so a text with both
    // words gains 12 instead of losing 30.
    const std::size_t side = 2 * i + (p.sides[i] - 1U);
    const std::size_t other = 2 * i + (2U - p.sides[i]);
    if (has_bit(c.direction_words, side)) {
      score += 12;
    } else if (has_bit(c.direction_words, other)) {
      score -= 30;
    }
  }

  // Stands in for the category bonus and never adds to it. Both texts are lowered, so the case of
  // the code does not matter.
  if (!category && p.code && contains(c.lower_text, p.lower_code)) {
    score += 20;
    add_reason(reasons, "命中设备代号 {}", *p.code);
  }
  return score;
}

std::optional<int> status_running_score(const PreparedUnit& u, const PreparedCandidate& c,
                                        std::vector<std::string>* reasons) {
  if (!c.status_signal) return std::nullopt;
  // This reason stays in the caller's vector even when the pair is ruled out below, so the reasons
  // mean something only together with a score.
  add_reason(reasons, "命中运行状态信号语义");
  // With a drop limit of 64 the signal alone is never enough. A non-integral tag passes with the
  // device number (72) or the association (65), but not with the category alone (60); an integral
  // one passes with the category too (70).
  int score = c.integral_type ? 50 : 40;
  if (u.device_number) {
    if (has_owner_number(c, *u.device_number)) {
      score += 32;
      add_reason(reasons, "设备编号 {}# 一致", u.device_number->value);
    } else if (c.has_numbers) {
      // Stricter than for points, where another number costs 40: here it rules the candidate out
      // altogether.
      return std::nullopt;
    }
  }
  const bool associated = (!u.trimmed_name.empty() && contains(c.source->desc, u.trimmed_name)) ||
                          (!u.ident.empty() && contains(c.lower_name, u.ident));
  if (associated) {
    score += 25;
    add_reason(reasons, "关联设备「{}」", u.unit->name);
  } else if ((u.categories & c.desc_categories) != 0) {
    score += 20;
    add_reason(reasons, "设备类型匹配");
  }
  return score;
}

std::optional<CandidateScore> score_point_candidate(const model::ScreenPoint& entry,
                                                    const std::optional<std::string>& owner_code,
                                                    const BindCandidate& candidate) {
  const PreparedPoint p = prepare_point(entry, owner_code);
  const PreparedCandidate c = prepare_candidate(candidate);
  std::vector<std::string> reasons;
  const int score = point_running_score(p, c, owner_match(p, c), &reasons);
  // Tested before the cast, so a negative score never reaches the unsigned conversion. An exact id
  // with another device number gives 75 - 40 = 35 and is just kept.
  if (score < kPointKeepScore) return std::nullopt;
  return CandidateScore{candidate.name, candidate.desc, candidate.unit,
                        static_cast<std::uint32_t>(std::min(score, 100)), std::move(reasons)};
}

std::optional<StatusCandidate> score_status_candidate(const model::Unit& unit, const BindCandidate& candidate) {
  const PreparedUnit u = prepare_unit(unit);
  const PreparedCandidate c = prepare_candidate(candidate);
  std::vector<std::string> reasons;
  const std::optional<int> score = status_running_score(u, c, &reasons);
  // The limit itself is dropped: 64 is out, 65 is in.
  if (!score || *score <= kStatusDropScore) return std::nullopt;
  return StatusCandidate{candidate.name, static_cast<std::uint32_t>(std::min(*score, 100)), std::move(reasons)};
}

}  // namespace vexa::design::autobind
