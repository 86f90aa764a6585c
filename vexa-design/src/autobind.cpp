#include "vexa-design/src/autobind.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vexa-model/src/screen_points.hpp"
#include "vexa-core/src/text.hpp"

namespace vexa::design::autobind {
namespace {

namespace j = core::json;

constexpr int kAmbiguousScore = 45;
constexpr int kMinMargin = 10;
constexpr std::uint32_t kLowestMinimum = 40;
constexpr std::uint32_t kHighestMinimum = 95;

// The trimmed tag when it is present and not blank.
std::optional<std::string> bound_tag(const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(*tag);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

struct Scored {
  int score;          // the final score, 0 to 100
  std::size_t index;  // into the candidate list
};

// Best first; equal scores by tag in byte order, then in candidate order.
struct BestFirst {
  const std::vector<BindCandidate>* candidates;
  bool operator()(const Scored& a, const Scored& b) const {
    if (a.score != b.score) return a.score > b.score;
    const int by_tag = (*candidates)[a.index].name.compare((*candidates)[b.index].name);
    if (by_tag != 0) return by_tag < 0;
    return a.index < b.index;
  }
};

std::uint32_t score_of(const Scored& s) { return static_cast<std::uint32_t>(s.score); }

std::string option_text(const CandidateScore& c) {
  return c.desc.empty() ? c.tag : fmt::format("{}（{}）", c.tag, c.desc);
}

// The run over one screen: the candidates prepared once, then every point
// and every unit scored against them.
class BindRun {
 public:
  BindRun(const model::Screen& screen, const std::vector<BindCandidate>& candidates, std::uint32_t min_score,
          bool overwrite)
      : screen_(screen),
        candidates_(candidates),
        minimum_(static_cast<int>(std::clamp(min_score, kLowestMinimum, kHighestMinimum))),
        overwrite_(overwrite) {
    prepared_.reserve(candidates.size());
    for (const BindCandidate& c : candidates) prepared_.push_back(prepare_candidate(c));
    for (const model::Unit& u : screen.units) codes_.insert_or_assign(u.id, u.code);
    scored_.reserve(candidates.size());
  }

  AutoBindReport run() {
    report_.screen_id = screen_.id;
    report_.candidate_count = candidates_.size();
    const std::vector<model::ScreenPoint> points = model::screen_points(screen_);
    report_.total_points = points.size();
    for (const model::ScreenPoint& entry : points) {
      if (bound_tag(entry.point.tag)) ++report_.already_bound;
    }
    for (const model::ScreenPoint& entry : points) bind_point(entry);
    for (const model::Unit& unit : screen_.units) bind_status(unit);
    return std::move(report_);
  }

 private:
  const std::optional<std::string>& code_of(const std::string& owner_id) const {
    static const std::optional<std::string> kNone;
    const auto it = codes_.find(owner_id);
    return it == codes_.end() ? kNone : it->second;
  }

  // The candidates (by index) that `score_of` keeps, with their final scores; the best
  // `keep` of them sorted best first in front of scored_.
  template <typename ScoreOf>
  std::size_t rank(ScoreOf score_of, std::size_t keep) {
    scored_.clear();
    for (std::size_t i = 0; i < prepared_.size(); ++i) {
      if (const std::optional<int> s = score_of(i)) scored_.push_back(Scored{*s, i});
    }
    const std::size_t top = std::min(keep, scored_.size());
    std::partial_sort(scored_.begin(), scored_.begin() + static_cast<std::ptrdiff_t>(top), scored_.end(),
                      BestFirst{&candidates_});
    return top;
  }

  void bind_point(const model::ScreenPoint& entry) {
    std::optional<std::string> existing = bound_tag(entry.point.tag);
    if (existing && !overwrite_) {
      reserved_.insert(std::move(*existing));
      return;
    }
    const PreparedPoint point = prepare_point(entry, code_of(entry.owner_id));
    judge_owner(point);
    const std::size_t top = rank(
        [&](std::size_t i) -> std::optional<int> {
          const int s = point_running_score(point, prepared_[i], owners_[i], nullptr);
          if (s < kPointKeepScore) return std::nullopt;
          return std::min(s, 100);
        },
        3);
    if (top == 0) {
      unmatched(entry, candidates_.empty() ? "当前工程点表和 ZENTRA 中尚无可绑定的候选变量"
                                           : "未找到与设备、物理量及单位相符的候选变量");
      return;
    }
    const int best = scored_[0].score;
    const int second = top > 1 ? scored_[1].score : 0;
    const std::string& best_tag = candidates_[scored_[0].index].name;
    if (best >= minimum_ && best - second >= kMinMargin && !reserved_.contains(best_tag)) {
      reserved_.insert(best_tag);
      CandidateScore winner = scored(point, scored_[0]);
      report_.matched.push_back(PointBindSuggestion{entry.point.id, entry.owner_id, entry.owner_name, entry.point.label,
                                                    entry.point.unit, std::move(existing), std::move(winner.tag),
                                                    winner.score, std::move(winner.reasons)});
    } else if (best >= kAmbiguousScore) {
      ambiguous(entry, point, top);
    } else {
      unmatched(entry, fmt::format("最高匹配得分仅 {} 分（低于阈值）", best));
    }
  }

  // The owner matches of the point's owner; the points of one owner come one
  // after another, so they are judged once per owner.
  void judge_owner(const PreparedPoint& point) {
    const model::ScreenPoint& entry = *point.entry;
    if (judged_ && entry.owner_id == judged_id_ && entry.owner_name == judged_name_) return;
    owners_.clear();
    for (const PreparedCandidate& c : prepared_) owners_.push_back(owner_match(point, c));
    judged_ = true;
    judged_id_ = entry.owner_id;
    judged_name_ = entry.owner_name;
  }

  CandidateScore scored(const PreparedPoint& point, const Scored& s) const {
    const BindCandidate& c = candidates_[s.index];
    std::vector<std::string> reasons;
    point_running_score(point, prepared_[s.index], owners_[s.index], &reasons);
    return CandidateScore{c.name, c.desc, c.unit, score_of(s), std::move(reasons)};
  }

  void ambiguous(const model::ScreenPoint& entry, const PreparedPoint& point, std::size_t top) {
    AmbiguousBindItem item{
        entry.point.id, entry.owner_id, entry.owner_name, entry.point.label, entry.point.unit, {}, {}};
    std::vector<std::string> options;
    for (std::size_t i = 0; i < top; ++i) {
      item.candidates.push_back(scored(point, scored_[i]));
      options.push_back(option_text(item.candidates.back()));
    }
    item.question = fmt::format("「{} - {}」存在多个相近候选，请确认应绑定哪个变量：{}", entry.owner_name,
                                entry.point.label, fmt::join(options, " / "));
    report_.ambiguous.push_back(std::move(item));
  }

  void unmatched(const model::ScreenPoint& entry, std::string reason) {
    report_.unmatched.push_back(UnmatchedBindItem{entry.point.id, entry.owner_id, entry.owner_name, entry.point.label,
                                                  entry.point.unit, std::move(reason)});
  }

  void bind_status(const model::Unit& unit) {
    std::optional<std::string> existing = bound_tag(unit.status_tag);
    if (existing && !overwrite_) return;
    const PreparedUnit prepared = prepare_unit(unit);
    const std::size_t top = rank(
        [&](std::size_t i) -> std::optional<int> {
          const std::optional<int> s = status_running_score(prepared, prepared_[i], nullptr);
          if (!s || *s <= kStatusDropScore) return std::nullopt;
          return std::min(*s, 100);
        },
        1);
    if (top == 0) return;
    const Scored& best = scored_[0];
    std::vector<std::string> reasons;
    status_running_score(prepared, prepared_[best.index], &reasons);
    report_.status_bindings.push_back(StatusBindSuggestion{
        unit.id, unit.name, std::move(existing), candidates_[best.index].name, score_of(best), std::move(reasons)});
  }

  // constant after construction
  const model::Screen& screen_;
  const std::vector<BindCandidate>& candidates_;
  const int minimum_;
  const bool overwrite_;
  std::vector<PreparedCandidate> prepared_;
  std::unordered_map<std::string, std::optional<std::string>> codes_;  // unit id -> code, the last unit winning

  std::set<std::string, std::less<>> reserved_;
  std::vector<OwnerMatch> owners_;  // per candidate, for the owner judged last
  bool judged_ = false;
  std::string judged_id_;
  std::string judged_name_;
  std::vector<Scored> scored_;
  AutoBindReport report_;
};

// Sets `slot` to `tag` unless it holds it already; true when it changed.
bool assign(std::optional<std::string>& slot, const std::string& tag) {
  if (slot == tag) return false;
  slot = tag;
  return true;
}

std::uint64_t apply_to_points(std::vector<model::PointDef>& points,
                              const std::unordered_map<std::string_view, std::string_view>& tags) {
  std::uint64_t changed = 0;
  for (model::PointDef& p : points) {
    const auto it = tags.find(p.id);
    if (it != tags.end() && assign(p.tag, std::string(it->second))) ++changed;
  }
  return changed;
}

}  // namespace

const j::RecordOf<PointBindSuggestion>& json_record(std::type_identity<PointBindSuggestion>) {
  static const auto r = j::Record::of<PointBindSuggestion>(
                            "PointBindSuggestion",
                            {
                                j::required<&PointBindSuggestion::point_id>("point_id"),
                                j::required<&PointBindSuggestion::owner_id>("owner_id"),
                                j::required<&PointBindSuggestion::owner_name>("owner_name"),
                                j::required<&PointBindSuggestion::label>("label"),
                                j::required<&PointBindSuggestion::unit>("unit"),
                                j::field<&PointBindSuggestion::existing_tag>("existing_tag").null_when_absent(),
                                j::required<&PointBindSuggestion::recommended_tag>("recommended_tag"),
                                j::required<&PointBindSuggestion::score>("score"),
                                j::required<&PointBindSuggestion::reasons>("reasons"),
                            })
                            .positional();
  return r;
}

const j::RecordOf<AmbiguousBindItem>& json_record(std::type_identity<AmbiguousBindItem>) {
  static const auto r = j::Record::of<AmbiguousBindItem>("AmbiguousBindItem",
                                                         {
                                                             j::required<&AmbiguousBindItem::point_id>("point_id"),
                                                             j::required<&AmbiguousBindItem::owner_id>("owner_id"),
                                                             j::required<&AmbiguousBindItem::owner_name>("owner_name"),
                                                             j::required<&AmbiguousBindItem::label>("label"),
                                                             j::required<&AmbiguousBindItem::unit>("unit"),
                                                             j::required<&AmbiguousBindItem::question>("question"),
                                                             j::required<&AmbiguousBindItem::candidates>("candidates"),
                                                         })
                            .positional();
  return r;
}

const j::RecordOf<UnmatchedBindItem>& json_record(std::type_identity<UnmatchedBindItem>) {
  static const auto r = j::Record::of<UnmatchedBindItem>("UnmatchedBindItem",
                                                         {
                                                             j::required<&UnmatchedBindItem::point_id>("point_id"),
                                                             j::required<&UnmatchedBindItem::owner_id>("owner_id"),
                                                             j::required<&UnmatchedBindItem::owner_name>("owner_name"),
                                                             j::required<&UnmatchedBindItem::label>("label"),
                                                             j::required<&UnmatchedBindItem::unit>("unit"),
                                                             j::required<&UnmatchedBindItem::reason>("reason"),
                                                         })
                            .positional();
  return r;
}

const j::RecordOf<StatusBindSuggestion>& json_record(std::type_identity<StatusBindSuggestion>) {
  static const auto r =
      j::Record::of<StatusBindSuggestion>(
          "StatusBindSuggestion",
          {
              j::required<&StatusBindSuggestion::unit_id>("unit_id"),
              j::required<&StatusBindSuggestion::unit_name>("unit_name"),
              j::field<&StatusBindSuggestion::existing_status_tag>("existing_status_tag").null_when_absent(),
              j::required<&StatusBindSuggestion::recommended_tag>("recommended_tag"),
              j::required<&StatusBindSuggestion::score>("score"),
              j::required<&StatusBindSuggestion::reasons>("reasons"),
          })
          .positional();
  return r;
}

const j::RecordOf<AutoBindReport>& json_record(std::type_identity<AutoBindReport>) {
  static const auto r =
      j::Record::of<AutoBindReport>("AutoBindReport",
                                    {
                                        j::required<&AutoBindReport::screen_id>("screen_id"),
                                        j::required<&AutoBindReport::total_points>("total_points"),
                                        j::required<&AutoBindReport::already_bound>("already_bound"),
                                        j::required<&AutoBindReport::candidate_count>("candidate_count"),
                                        j::required<&AutoBindReport::matched>("matched"),
                                        j::required<&AutoBindReport::ambiguous>("ambiguous"),
                                        j::required<&AutoBindReport::unmatched>("unmatched"),
                                        j::required<&AutoBindReport::status_bindings>("status_bindings"),
                                    })
          .positional();
  return r;
}

AutoBindReport auto_bind(const model::Screen& screen, const std::vector<BindCandidate>& candidates,
                         std::uint32_t min_score, bool overwrite) {
  return BindRun(screen, candidates, min_score, overwrite).run();
}

AppliedBindings apply_bindings(const model::Screen& screen, const AutoBindReport& report) {
  AppliedBindings out{screen, 0};
  std::unordered_map<std::string_view, std::string_view> point_tags;
  for (const PointBindSuggestion& m : report.matched) point_tags.insert_or_assign(m.point_id, m.recommended_tag);
  std::unordered_map<std::string_view, std::string_view> status_tags;
  for (const StatusBindSuggestion& s : report.status_bindings)
    status_tags.insert_or_assign(s.unit_id, s.recommended_tag);
  for (model::Unit& u : out.screen.units) {
    const auto it = status_tags.find(u.id);
    if (it != status_tags.end() && assign(u.status_tag, std::string(it->second))) ++out.changed;
    out.changed += apply_to_points(u.points, point_tags);
  }
  for (model::Link& l : out.screen.links) out.changed += apply_to_points(l.points, point_tags);
  return out;
}

}  // namespace vexa::design::autobind
