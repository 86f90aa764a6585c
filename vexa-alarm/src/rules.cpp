/*
 * Brings alarm rules into a consistent form for storage: text is normalized, values are checked,
 * devices are tied to screens, ids are built and default rules are derived from tag limits. The
 * anonymous helpers hold the shared work of trimming, stepping through UTF-8 and finding units and
 * the tags they bind. resolve_rule_device() passes its one rule through fill_device_screen_ids(),
 * while seed_rules_from_tags() joins make_rule_id(), the binding index and seeded_rule().
 * validate_rule() trims only for its own tests and leaves the rule as it is, so trimmed text is
 * stored only if normalize_rule() has run too.
 */
#include "vexa-alarm/src/rules.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::alarm {

namespace {

std::string_view condition_suffix(model::AlarmCondition c) {
  switch (c) {
    case model::AlarmCondition::kHigh: return "hi";
    case model::AlarmCondition::kLow: return "lo";
    case model::AlarmCondition::kEqual: return "eq";
    case model::AlarmCondition::kNotEqual: return "ne";
  }
  // Reached only when `c` holds a value outside the four enumerators.
  return "hi";
}

// Works by code point, so a multi-byte character gives one underscore rather than one per byte:
// "P-1温" becomes "p_1_". Different tags can fold to the same text ("A-1" and "A_1" both give
// "a_1"), which is why make_rule_id() must still look for taken ids.
std::string fold_tag(std::string_view tag) {
  std::string out;
  for (std::size_t i = 0; i < tag.size();) {
    char32_t c = 0;
    std::size_t len = core::decode_utf8(tag, i, c);
    if (len == 0) len = 1;  // an ill-formed byte still counts as one character
    const char b = tag[i];
    // Ill-formed bytes also arrive with length 1, but they lie outside the ASCII ranges tested
    // here and end up as an underscore.
    if (len == 1 && b >= 'A' && b <= 'Z') {
      out += static_cast<char>(b - 'A' + 'a');
    } else if (len == 1 && ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))) {
      out += b;
    } else {
      out += '_';
    }
    i += len;
  }
  return out;
}

// Only the point's side is trimmed here; `tag` must come in trimmed.
bool unit_binds(const model::Unit& unit, std::string_view tag) {
  for (const model::PointDef& p : unit.points) {
    if (p.tag && core::trim_unicode(*p.tag) == tag) return true;
  }
  return false;
}

const model::Unit* find_unit(const model::Screen& screen, std::string_view unit_id) {
  for (const model::Unit& u : screen.units) {
    if (u.id == unit_id) return &u;
  }
  return nullptr;
}

// Needs device_unit_id to be set, as it is dereferenced unchecked. A sole screen with the unit
// wins without a look at its points. If "u1" is on screens A and B and only B's u1 binds the
// rule's tag, the answer is B; if both bind it, the result is empty rather than a guess.
std::optional<std::string> screen_of_unit(const model::AlarmRule& rule, model::ScreenSet screens) {
  std::vector<const model::Screen*> candidates;
  for (const model::Screen& s : screens) {
    if (find_unit(s, *rule.device_unit_id)) candidates.push_back(&s);
  }
  if (candidates.size() == 1) return candidates.front()->id;
  const std::string_view tag = core::trim_unicode(rule.tag);
  const model::Screen* chosen = nullptr;
  for (const model::Screen* s : candidates) {
    bool binds = false;
    // Walks all units instead of taking find_unit()'s first hit, so a screen that repeats the unit
    // id counts as binding when any of those units does.
    for (const model::Unit& u : s->units) {
      if (u.id == *rule.device_unit_id && unit_binds(u, tag)) binds = true;
    }
    if (!binds) continue;
    if (chosen) return std::nullopt;
    chosen = s;
  }
  if (chosen) return chosen->id;
  return std::nullopt;
}

struct Binding {
  std::string screen_id;
  std::string unit_id;
  std::string unit_name;
  std::vector<std::string> tags;
};

// Keeps the order of the points, and repeats as well.
std::vector<std::string> bound_tags(const model::Unit& unit) {
  std::vector<std::string> out;
  for (const model::PointDef& p : unit.points) {
    if (!p.tag) continue;
    const std::string_view t = core::trim_unicode(*p.tag);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::unordered_map<std::string, Binding> binding_index(model::ScreenSet screens) {
  std::unordered_map<std::string, Binding> index;
  for (const model::Screen& s : screens) {
    for (const model::Unit& u : s.units) {
      const std::vector<std::string> tags = bound_tags(u);
      for (const std::string& t : tags) {
        // The first unit to claim a tag keeps it. Each entry carries the unit's whole tag list,
        // not just the key, because a seeded rule takes its snapshot tags from there.
        if (!index.contains(t)) index.emplace(t, Binding{s.id, u.id, u.name, tags});
      }
    }
  }
  return index;
}

// Two percent of the span, rounded half away from zero to three decimals.
double seeded_deadband(const model::TagDef& tag) {
  // The negated comparison also turns away NaN limits, which a test for `hi <= lo` would let
  // through. Limits 0 and 80 give 1.6; limits 0 and 0.02 give 0.0004, which rounds to 0.
  if (!tag.lo || !tag.hi || !(*tag.hi > *tag.lo)) return 0.0;
  return std::round((*tag.hi - *tag.lo) * 0.02 * 1000.0) / 1000.0;
}

bool is_blank(std::string_view s) { return core::trim_unicode(s).empty(); }

// Dereferences the limit that belongs to `condition`, so the caller must have checked that it is
// present. Any condition other than kHigh is built as a low rule. Without a binding, the tag's
// group stands in for the device name and the snapshot holds the tag alone.
model::AlarmRule seeded_rule(const model::TagDef& tag, const Binding* binding, model::AlarmCondition condition,
                             std::string id) {
  const std::string& label = is_blank(tag.desc) ? tag.name : tag.desc;
  const bool high = condition == model::AlarmCondition::kHigh;
  model::AlarmRule r;
  r.id = std::move(id);
  r.name = fmt::format("{} {}", label, high ? "偏高" : "偏低");
  r.tag = tag.name;
  r.condition = condition;
  r.threshold = high ? *tag.hi : *tag.lo;
  r.deadband = seeded_deadband(tag);
  r.delay_sec = 3;
  r.severity = high ? model::AlarmSeverity::kHigh : model::AlarmSeverity::kMedium;
  r.group = tag.group;
  if (binding) {
    r.device_screen_id = binding->screen_id;
    r.device_unit_id = binding->unit_id;
    r.device_name = binding->unit_name;
    r.snapshot_tags = binding->tags;
  } else {
    r.device_name = tag.group;
    r.snapshot_tags = {tag.name};
  }
  return r;
}

constexpr std::size_t kMaxTextChars = 200;

// The first `n` code points of `s`; an ill-formed byte counts as one.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  // Moves by whole code points, so the cut cannot split a character: with `n` = 2, "1#泵" gives
  // "1#"; with 3 it gives all five bytes.
  for (std::size_t count = 0; count < n && pos < s.size(); ++count) {
    char32_t c = 0;
    const std::size_t len = core::decode_utf8(s, pos, c);
    pos += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, pos));
}

std::string trimmed_cut(std::string_view s) { return first_chars(core::trim_unicode(s), kMaxTextChars); }

void normalize_device_id(std::optional<std::string>& id) {
  if (!id) return;
  // `t` is a view into `*id`, so a new string is built from it before the assignment replaces the
  // old text.
  const std::string_view t = core::trim_unicode(*id);
  if (t.empty()) {
    id.reset();
  } else {
    *id = std::string(t);
  }
}

// Trimmed, blank entries dropped, `lower` ones ASCII lower-cased, sorted by
// bytes without repeats.
void normalize_list(std::vector<std::string>& list, bool lower) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& entry : list) {
    const std::string_view t = core::trim_unicode(entry);
    if (t.empty()) continue;
    out.push_back(lower ? core::ascii_lower(t) : std::string(t));
  }
  // std::unique drops only equal neighbours, hence the sort before it. Lower-casing is already
  // done, so with `lower` set "Bad" and "bad" become one entry.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  list = std::move(out);
}

}  // namespace

void normalize_rule(model::AlarmRule& rule) {
  rule.id = std::string(core::trim_unicode(rule.id));
  rule.name = trimmed_cut(rule.name);
  rule.tag = std::string(core::trim_unicode(rule.tag));
  rule.group = is_blank(rule.group) ? model::default_alarm_group() : trimmed_cut(rule.group);
  rule.message = trimmed_cut(rule.message);
  rule.device_name = trimmed_cut(rule.device_name);
  normalize_device_id(rule.device_unit_id);
  normalize_device_id(rule.device_screen_id);
  normalize_list(rule.suppress_statuses, true);
  // Tags keep their case, since unit_binds() and validate_rule() compare them byte for byte.
  normalize_list(rule.snapshot_tags, false);
}

std::vector<std::string> validate_rule(const model::AlarmRule& rule, const std::set<std::string>& tag_names) {
  std::vector<std::string> problems;
  if (is_blank(rule.name)) problems.emplace_back("规则名称不能为空");
  const std::string tag(core::trim_unicode(rule.tag));
  if (tag.empty()) {
    problems.emplace_back("监控变量不能为空");
  } else if (!tag_names.empty() && !tag_names.contains(tag)) {
    problems.push_back(fmt::format("监控变量「{}」不在点表中，请先在点表页创建", tag));
  }
  // Rejects NaN as well as both infinities.
  if (!std::isfinite(rule.threshold)) problems.emplace_back("报警阈值必须是有效数字");
  // -0.0 < 0 is false: a negative zero passes.
  if (!std::isfinite(rule.deadband) || rule.deadband < 0) problems.emplace_back("恢复回差必须为大于等于 0 的有效数字");
  // Both upper limits are inclusive: 3600 seconds and 10080 minutes pass.
  if (rule.delay_sec > 3600) problems.emplace_back("触发延时不能超过 3600 秒");
  if (rule.notify_after_min > 10080) problems.emplace_back("持续未恢复提醒时间不能超过 7 天（10080 分钟）");
  return problems;
}

// A screen id the rule already carries is taken at its word: if that screen lacks the unit, the
// call fails and searches no other screen.
std::optional<std::string> resolve_rule_device(model::AlarmRule& rule, model::ScreenSet screens) {
  if (!rule.device_unit_id) {
    rule.device_screen_id.reset();
    return std::nullopt;
  }
  if (!rule.device_screen_id) fill_device_screen_ids(std::span(&rule, 1), screens);
  const model::Unit* unit = nullptr;
  if (rule.device_screen_id) {
    const auto screen = std::find_if(screens.begin(), screens.end(),
                                     [&rule](const model::Screen& s) { return s.id == *rule.device_screen_id; });
    if (screen != screens.end()) unit = find_unit(*screen, *rule.device_unit_id);
  }
  // One message serves two cases, since an unknown unit and an ambiguous one both leave `unit`
  // null.
  if (!unit) return fmt::format("关联设备「{}」不存在，或在多张画面里重名认不准，请重新选择设备", *rule.device_unit_id);
  // Tests for an empty string, so it relies on normalize_rule() having reduced a blank name to
  // one.
  if (rule.device_name.empty()) rule.device_name = unit->name;
  return std::nullopt;
}

std::string make_rule_id(std::string_view tag, model::AlarmCondition condition, const std::set<std::string>& taken) {
  const std::string base = fmt::format("alm_{}_{}", fold_tag(tag), condition_suffix(condition));
  // The plain id counts as the first, so numbering starts at 2: if "alm_a_1_hi" is taken, the next
  // is "alm_a_1_hi_2". The loop ends because `taken` is finite.
  if (!taken.contains(base)) return base;
  // Numbers past 999 keep the promise of an id that no rule holds.
  for (unsigned n = 2;; ++n) {
    std::string id = fmt::format("{}_{}", base, n);
    if (!taken.contains(id)) return id;
  }
}

void fill_device_screen_ids(std::span<model::AlarmRule> rules, model::ScreenSet screens) {
  for (model::AlarmRule& r : rules) {
    if (!r.device_unit_id || r.device_screen_id) continue;
    // An ambiguous or unknown unit leaves the field absent, so a later call with other screens can
    // still fill it.
    r.device_screen_id = screen_of_unit(r, screens);
  }
}

std::vector<model::AlarmRule> seed_rules_from_tags(std::span<const model::TagDef> tags, model::ScreenSet screens,
                                                   std::span<const model::AlarmRule> existing) {
  std::set<std::pair<std::string, model::AlarmCondition>> keys;
  std::set<std::string> taken;
  for (const model::AlarmRule& r : existing) {
    // The condition is part of the key, so an existing high rule does not stop the low rule of the
    // same tag from being seeded.
    keys.emplace(r.tag, r.condition);
    taken.insert(r.id);
  }
  const auto index = binding_index(screens);
  std::vector<model::AlarmRule> out;
  for (const model::TagDef& t : tags) {
    const auto it = index.find(t.name);
    // Points into `index`, which no longer changes, so the pointer holds for the whole iteration.
    const Binding* binding = it == index.end() ? nullptr : &it->second;
    if (t.hi && !keys.contains({t.name, model::AlarmCondition::kHigh})) {
      std::string id = make_rule_id(t.name, model::AlarmCondition::kHigh, taken);
      // Recorded at once, before `id` is moved away, so that tags folding alike within one run get
      // different ids.
      taken.insert(id);
      out.push_back(seeded_rule(t, binding, model::AlarmCondition::kHigh, std::move(id)));
    }
    // A low limit of zero or less seeds nothing: limits 0 and 80 give just the high rule.
    if (t.lo && *t.lo > 0 && !keys.contains({t.name, model::AlarmCondition::kLow})) {
      std::string id = make_rule_id(t.name, model::AlarmCondition::kLow, taken);
      taken.insert(id);
      out.push_back(seeded_rule(t, binding, model::AlarmCondition::kLow, std::move(id)));
    }
  }
  return out;
}

}  // namespace vexa::alarm
