/*
 * Holds the rules for archive groups: a default group for a tag table, the cleaning and checking
 * of a group, the choice of a free id and the retention that applies. The functions keep no state,
 * and new_group_id() reads a clock only after the numbered ids are used up. Cleaning and checking
 * share the name limit and the trimming, so they have to change together.
 */
#include "vexa-history/src/history_groups.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::history {

std::vector<model::HistoryGroup> default_group(std::span<const model::TagDef> tags) {
  std::vector<std::string> names;
  for (const model::TagDef& t : tags) {
    if (t.data_type != model::TagDataType::kString) names.push_back(t.name);
  }
  if (names.empty()) return {};
  model::HistoryGroup g;
  g.id = std::string(kDefaultGroupId);
  g.name = "核心工艺变量归档";
  g.enabled = true;
  g.mode = model::HistoryMode::kOnChange;
  // This and the following numbers lie inside the ranges validate_group() accepts; keep that true
  // when either side changes.
  g.interval_sec = 60;
  g.deadband = 0.05;
  g.min_interval_sec = 5;
  g.heartbeat_sec = 300;
  g.retention_days = 90;
  g.tags = std::move(names);
  return {std::move(g)};
}

namespace {

constexpr std::size_t kMaxNameChars = 80;
constexpr std::size_t kMaxIdWordChars = 24;
constexpr std::uint32_t kDefaultRetentionDays = 90;

std::int64_t system_epoch_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void normalize_group(model::HistoryGroup& group) {
  group.id = std::string(core::trim_unicode(group.id));
  // Trimming comes before the cut, so leading blanks do not use up any of the 80 characters.
  group.name = std::string(core::first_chars(core::trim_unicode(group.name), kMaxNameChars));
  std::vector<std::string> tags;
  for (const std::string& t : group.tags) {
    const std::string_view trimmed = core::trim_unicode(t);
    if (!trimmed.empty()) tags.emplace_back(trimmed);
  }
  // std::unique removes only neighbouring repeats, so the list is sorted first.
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  group.tags = std::move(tags);
}

std::vector<std::string> validate_group(const model::HistoryGroup& group,
                                        const std::set<std::string, std::less<>>& tag_names) {
  std::vector<std::string> problems;
  // Trims on its own, so the result does not depend on normalize_group() having run. After that
  // call the name is at most 80 characters and only the empty-name message can still occur.
  const std::string_view name = core::trim_unicode(group.name);
  if (name.empty()) {
    problems.emplace_back("归档组名称不能为空");
  } else if (core::char_count(name) > kMaxNameChars) {
    problems.emplace_back("归档组名称不能超过 80 个字符");
  }
  if (group.interval_sec < 1 || group.interval_sec > 86400)
    problems.emplace_back("定时记录间隔需在 1 秒至 86400 秒之间");
  // NaN is not less than 0, so the comparison alone would let it pass; isfinite() catches it and
  // infinity.
  if (!std::isfinite(group.deadband) || group.deadband < 0)
    problems.emplace_back("变化死区必须为大于等于 0 的有效数字");
  // Has an upper bound only: 0 is accepted.
  if (group.min_interval_sec > 3600) problems.emplace_back("最小记录间隔不能超过 3600 秒");
  if (group.heartbeat_sec < 5 || group.heartbeat_sec > 86400)
    problems.emplace_back("心跳最大间隔需在 5 秒至 86400 秒之间");
  if (group.retention_days < 1 || group.retention_days > 3650)
    problems.emplace_back("历史保留天数需在 1 天至 3650 天之间");
  if (tag_names.empty()) return problems;
  for (const std::string& t : group.tags) {
    const std::string_view trimmed = core::trim_unicode(t);
    // Blank tags are skipped without a message, in line with normalize_group(), which drops them.
    if (trimmed.empty() || tag_names.contains(trimmed)) continue;
    problems.push_back(fmt::format("归档变量「{}」不在点表中", trimmed));
  }
  return problems;
}

std::string new_group_id(std::string_view name, const std::set<std::string, std::less<>>& taken,
                         const std::function<std::int64_t()>& now_s) {
  std::string word;
  // Goes byte by byte: the bytes of Chinese characters, blanks and signs fall in none of the
  // ranges and are dropped. "Pump 1号" gives pump1 and so the id grp_pump1.
  for (const char c : name) {
    if (word.size() == kMaxIdWordChars) break;
    if (c >= 'A' && c <= 'Z') word += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
  }
  const std::string base = word.empty() ? std::string("grp_hist") : "grp_" + word;
  if (!taken.contains(base)) return base;
  // Counting starts at 2 because the plain id stands for the first: with grp_pump1 taken, the next
  // is grp_pump1_2.
  for (int n = 2; n <= 999; ++n) {
    std::string id = fmt::format("{}_{}", base, n);
    if (!taken.contains(id)) return id;
  }
  // The clock's id may be taken too (a group saved by hand, or two made in
  // one second): count up until one is free.
  for (std::int64_t s = now_s ? now_s() : system_epoch_seconds();; ++s) {
    std::string id = fmt::format("{}_{}", base, s);
    if (!taken.contains(id)) return id;
  }
}

std::uint32_t effective_retention(const std::optional<std::vector<model::HistoryGroup>>& groups) {
  // The optional keeps "no enabled group" apart from a retention of 0: the first gives 90, the
  // second stays 0.
  std::optional<std::uint32_t> longest;
  for (const model::HistoryGroup& g : groups.value_or(std::vector<model::HistoryGroup>{})) {
    // With enabled groups of 30 and 365 days and a disabled one of 1000, the result is 365.
    if (g.enabled) longest = std::max(longest.value_or(0), g.retention_days);
  }
  return longest.value_or(kDefaultRetentionDays);
}

}  // namespace vexa::history
