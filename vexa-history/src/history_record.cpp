// The recording pass of the history store.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "vexa-core/src/saturating.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-history/src/day_store.hpp"
#include "vexa-history/src/history_time.hpp"

namespace vexa::history {

namespace {

using model::Quality;

constexpr std::int64_t kPurgeEveryMs = 3'600'000;
constexpr std::uint32_t kDefaultRetentionDays = 90;
constexpr std::uint32_t kMaxRetentionDays = 3650;

struct Sample {
  Quality quality = Quality::kNotInited;
  bool has_value = false;
  double value = 0.0;
};

// The power of ten of the first significant digit of a number in the
// decimal form without sign (saturating); only its sign matters here.
long long decimal_magnitude(std::string_view s) {
  long long position = 0;  // of the first significant digit, 0 = units
  long long integer_digits = 0;
  std::size_t i = 0;
  bool found = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (found || s[i] != '0') found = true;
    if (found) ++integer_digits;
  }
  if (found) {
    position = integer_digits - 1;
  } else if (i < s.size() && s[i] == '.') {
    long long zeros = 0;
    for (++i; i < s.size() && s[i] == '0'; ++i) ++zeros;
    position = -zeros - 1;
  }
  const std::size_t e = s.find_first_of("eE");
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t j = e + 1;
    const bool negative = j < s.size() && s[j] == '-';
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    for (; j < s.size(); ++j) exponent = std::min(exponent * 10 + (s[j] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  return position + exponent;
}

// The decimal form: a sign, digits with an optional point (at least one
// digit), an optional exponent; nothing else. inf and nan are not in it.
std::optional<double> parse_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no leading plus, so the sign is skipped here and applied to the result. It
  // would also accept inf and nan, which the scan above has already refused.
  const char* first = s.data() + mantissa;
  const bool negative = mantissa > 0 && s[0] == '-';
  double v = 0.0;
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  // from_chars reports both ends of the range with the same code, so the magnitude decides: 1e-400
  // gives -400 and reads as 0, 1e400 gives 400 and is refused.
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double reads as zero; too large is no finite value.
    if (decimal_magnitude(s.substr(mantissa)) < 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

// Reduces an entry to a finite number or to a quality that explains why there is none. A good
// entry without a value, or with inf, becomes bad; true becomes 1; text that is no decimal, such
// as 12abc, becomes not_format. An entry that is not good keeps its quality and loses its value.
Sample sample_of(const model::TagValueEntry& entry) {
  if (entry.quality != Quality::kGood) return Sample{entry.quality, false, 0.0};
  if (!entry.value) return Sample{Quality::kBad, false, 0.0};
  const auto& v = entry.value->v;
  if (const bool* b = std::get_if<bool>(&v)) return Sample{Quality::kGood, true, *b ? 1.0 : 0.0};
  if (const double* d = std::get_if<double>(&v)) {
    if (!std::isfinite(*d)) return Sample{Quality::kBad, false, 0.0};
    return Sample{Quality::kGood, true, *d};
  }
  if (const std::string* text = std::get_if<std::string>(&v)) {
    const auto parsed = parse_decimal(core::trim_unicode(*text));
    if (!parsed || !std::isfinite(*parsed)) return Sample{Quality::kNotFormat, false, 0.0};
    return Sample{Quality::kGood, true, *parsed};
  }
  return Sample{Quality::kBad, false, 0.0};
}

// Whether the group's rule makes `s` due, given what was last written.
bool due(const model::HistoryGroup& group, const LastSample* last, const Sample& s, std::int64_t now_ms) {
  if (!last) return true;
  // After the clock is set back, the tag is not due in this group until the last written time is
  // reached again.
  if (now_ms < last->ts_ms) return false;
  if (s.quality != last->quality) return true;
  const std::int64_t dt = core::saturating_sub(now_ms, last->ts_ms);
  if (group.mode == model::HistoryMode::kPeriodic) {
    return dt >= static_cast<std::int64_t>(std::max<std::uint32_t>(group.interval_sec, 1)) * 1000;
  }
  if (dt >= static_cast<std::int64_t>(std::max<std::uint32_t>(group.heartbeat_sec, 5)) * 1000) return true;
  if (dt < static_cast<std::int64_t>(group.min_interval_sec) * 1000) return false;
  if (!s.has_value) return last->has_value;
  if (!last->has_value) return true;
  // A deadband that is NaN or negative counts as 0. With 0.5 and a last value of 10, 10.5 is due
  // and 10.4 is not; with 0 even an unchanged value is due.
  const double deadband = std::isnan(group.deadband) ? 0.0 : std::max(group.deadband, 0.0);
  return std::abs(s.value - last->value) >= deadband;
}

// One sample of the pass to remember once its row is committed.
struct Remember {
  const std::string* group_id;
  std::string_view tag;
  Sample sample;
};

struct Row {
  std::string_view tag;
  Sample sample;
};

std::optional<double> stored_value(const Sample& s) {
  if (s.quality == Quality::kGood && s.has_value && std::isfinite(s.value)) return s.value;
  return std::nullopt;
}

// Rows carry no group and the groups share the day files, so the longest retention among the
// enabled ones decides: 30 and 400 days give 400. With no group enabled the default holds, and a
// retention of 0 is raised to 1.
std::uint32_t purge_retention(std::span<const model::HistoryGroup> groups) {
  std::optional<std::uint32_t> longest;
  for (const model::HistoryGroup& g : groups) {
    if (g.enabled) longest = std::max(longest.value_or(0), g.retention_days);
  }
  return std::clamp<std::uint32_t>(longest.value_or(kDefaultRetentionDays), 1, kMaxRetentionDays);
}

// Runs the rows of one day in one transaction; on any failure the
// transaction is rolled back.
core::Result<void> write_day(DayDb& db, const std::vector<Row>& rows, std::int64_t now_ms) {
  auto tx = core::Transaction::begin(db.db());
  if (!tx) return core::fail(core::Error("开启历史库写入事务失败", core::ErrorKind::kInternal).caused_by(tx.error()));
  if (auto prepared = db.prepare_insert(); !prepared) {
    return core::fail(core::Error("准备历史库插入语句失败", core::ErrorKind::kInternal).caused_by(prepared.error()));
  }
  for (const Row& row : rows) {
    // The enum's number is the index of its word; parse_quality() goes back through the same
    // table.
    const std::string_view word = model::kQualityWords[static_cast<std::size_t>(row.sample.quality)];
    if (auto inserted = db.insert(row.tag, now_ms, stored_value(row.sample), word); !inserted) return inserted;
  }
  if (auto commit = tx->commit(); !commit) {
    return core::fail(core::Error("提交历史库写入事务失败", core::ErrorKind::kInternal).caused_by(commit.error()));
  }
  return {};
}

}  // namespace

// Collects what is due without changing last_, writes the rows, and updates last_ once they are
// committed. A failed write returns before that, so last_ still describes what is really stored
// and the next pass judges against it. The result counts rows, not group entries.
core::Result<std::uint64_t> DayStore::record(std::span<const model::HistoryGroup> groups,
                                             const model::TagValueMap& values, std::int64_t now_ms) {
  std::vector<Row> rows;
  std::vector<Remember> remember;
  boost::unordered_flat_set<std::string_view> queued;
  for (const model::HistoryGroup& group : groups) {
    if (!group.enabled) continue;
    const auto known = last_.find(group.id);
    for (const std::string& listed : group.tags) {
      const std::string_view tag = core::trim_unicode(listed);
      if (tag.empty()) continue;
      const auto entry = values.find(tag);
      if (entry == values.end()) continue;
      const LastSample* last = nullptr;
      if (known != last_.end()) {
        const auto found = known->second.find(tag);
        if (found != known->second.end()) last = &found->second;
      }
      // A tag with no reading yet leaves no row, but one already recorded that falls back to this
      // quality is written as a change.
      if (entry->second.quality == Quality::kNotInited && !last) continue;
      const Sample sample = sample_of(entry->second);
      if (!due(group, last, sample, now_ms)) continue;
      // Two groups listing one tag share a single row, yet both must remember it, or the second
      // would still judge the tag by its older sample in the next pass.
      remember.push_back(Remember{&group.id, tag, sample});
      if (queued.insert(tag).second) rows.push_back(Row{tag, sample});
    }
  }
  // With nothing due, no day file is opened or created.
  if (!rows.empty()) {
    auto db = write_connection(local_day(now_ms).to_string());
    if (!db) return core::fail(std::move(db.error()));
    if (auto written = write_day(**db, rows, now_ms); !written) return core::fail(std::move(written.error()));
  }
  for (const Remember& r : remember) {
    auto group = last_.find(*r.group_id);
    if (group == last_.end()) group = last_.emplace(*r.group_id, TagMap{}).first;
    group->second.insert_or_assign(std::string(r.tag),
                                   LastSample{now_ms, r.sample.has_value, r.sample.value, r.sample.quality});
  }
  purge_if_due(groups, now_ms);
  return rows.size();
}

// The result of the purge is dropped, so a failure to delete does not fail the recording. The time
// is noted either way, so the next attempt comes an hour later at the earliest.
void DayStore::purge_if_due(std::span<const model::HistoryGroup> groups, std::int64_t now_ms) {
  if (core::saturating_sub(now_ms, last_purge_ms_) < kPurgeEveryMs) return;
  (void)purge(purge_retention(groups), now_ms);
  last_purge_ms_ = now_ms;
}

}  // namespace vexa::history
