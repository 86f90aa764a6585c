// The query of the history store: the boundary sample, the window's
// samples, their statistics and, past the point budget, the buckets.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "vexa-core/src/text.hpp"
#include "vexa-history/src/day_aside.hpp"
#include "vexa-history/src/day_store.hpp"
#include "vexa-history/src/history_time.hpp"

namespace vexa::history {

namespace {

using model::Quality;

// The budget of a query is clamped to these two: a request for 0 points gets 30, one for 5000 gets
// 2000. The boundary point comes on top, so a series can hold one point more than its budget.
constexpr std::uint32_t kMinPoints = 30;
constexpr std::uint32_t kMaxPoints = 2000;
constexpr int kBoundaryFiles = 2;

// The boundary lies strictly below the start and the window begins at it, so a sample stored
// exactly at the start is a window sample and not the boundary.
constexpr const char* kBoundarySql =
    "SELECT ts_ms, value, quality FROM samples WHERE tag = ?1 AND ts_ms < ?2 ORDER BY ts_ms DESC LIMIT 1";
constexpr const char* kWindowSql =
    "SELECT ts_ms, value, quality FROM samples WHERE tag = ?1 AND ts_ms >= ?2 AND ts_ms <= ?3 ORDER BY ts_ms ASC";

struct StoredSample {
  std::int64_t ts_ms = 0;
  std::optional<double> value;
  Quality quality = Quality::kNotInited;
};

bool is_good(const StoredSample& s) { return s.quality == Quality::kGood && s.value && std::isfinite(*s.value); }

// SQLite columns can hold another type than expected, so the types are checked before reading. A
// wrong type gives nullopt and the callers pass over the row; NULL in the value column is allowed
// and leaves value empty.
std::optional<StoredSample> read_row(const core::Statement& st) {
  if (!st.is_integer(0) || !st.is_text(2)) return std::nullopt;
  StoredSample s;
  s.ts_ms = st.int64_at(0);
  if (!st.is_null(1)) {
    if (!st.is_number(1)) return std::nullopt;
    s.value = st.double_at(1);
  }
  s.quality = parse_quality(st.view_at(2));
  return s;
}

HistoryPoint raw_point(const StoredSample& s, bool boundary) {
  HistoryPoint p;
  p.ts_ms = s.ts_ms;
  p.time = format_local_time(s.ts_ms);
  if (s.quality == Quality::kGood) p.value = s.value;
  p.quality = s.quality;
  p.samples = 1;
  p.is_boundary = boundary;
  return p;
}

// The last readable sample before `start` in the newest two files dated at
// or before the start day.
core::Result<std::optional<StoredSample>> boundary_sample(const std::vector<DayFile>& files, std::string_view tag,
                                                          std::int64_t start, const core::CivilDate& start_day) {
  int tried = 0;
  for (auto it = files.rbegin(); it != files.rend() && tried < kBoundaryFiles; ++it) {
    if (start_day < it->date) continue;
    // Counted before opening, so a file that fails to open or has no earlier sample uses up one of
    // the two tries. With files of days 1, 2, 3 and 5 and a start on day 4, day 5 is passed over,
    // 3 and 2 may be tried and day 1 is not opened.
    ++tried;
    auto db = open_day_db(it->path, true);
    if (!db) continue;
    core::Statement st(db->db(), kBoundarySql);
    if (st.error()) {
      if (core::is_unusable_database(it->path)) continue;
      return core::fail(*st.error());
    }
    st.bind(1, tag).bind(2, start);
    const auto row = st.step();
    if (!row || !*row) continue;
    if (auto sample = read_row(st)) return sample;
  }
  return std::optional<StoredSample>{};
}

// Calls on_sample for every readable window sample of the files from the
// start day to the end day, in date and then time order. A file that is no
// usable database is skipped and its day added to `lost` (when given).
template <typename F>
core::Result<void> read_window(const std::vector<DayFile>& files, std::string_view tag, std::int64_t start,
                               std::int64_t end, std::vector<std::string>* lost, F&& on_sample) {
  const core::CivilDate first_day = local_day(start), last_day = local_day(end);
  // Tells a damaged file from other errors and records its day as a side effect. Both callers
  // leave the file right after, so its day is added at most once per read.
  const auto unusable = [&](const DayFile& file) {
    if (!core::is_unusable_database(file.path)) return false;
    if (lost) lost->push_back(file.day);
    return true;
  };
  for (const DayFile& file : files) {
    if (file.date < first_day || last_day < file.date) continue;
    auto db = open_day_db(file.path, true);
    if (!db) continue;
    core::Statement st(db->db(), kWindowSql);
    if (st.error()) {
      if (unusable(file)) continue;
      return core::fail(*st.error());
    }
    st.bind(1, tag).bind(2, start).bind(3, end);
    // A failure of the first step, before a row has been handed over, fails the whole read unless
    // the file is unusable, so an intact file that cannot be read is not mistaken for an empty
    // one.
    for (bool first = true;; first = false) {
      const auto row = st.step();
      if (!row) {
        if (first && !unusable(file)) return core::fail(row.error());
        break;  // a failure while stepping ends this file's rows
      }
      if (!*row) break;
      if (auto sample = read_row(st)) on_sample(*sample);
    }
  }
  return {};
}

// The days of [start, end] that lost samples: those whose file could not be
// read (`unreadable`) and those with a file set aside; absent when none.
std::optional<std::vector<std::string>> lost_days(const std::filesystem::path& dir, std::int64_t start,
                                                  std::int64_t end, std::vector<std::string> unreadable) {
  const std::string first_day = local_day(start).to_string(), last_day = local_day(end).to_string();
  for (std::string& day : days_set_aside(dir)) {
    if (first_day <= day && day <= last_day) unreadable.push_back(std::move(day));
  }
  if (unreadable.empty()) return std::nullopt;
  std::sort(unreadable.begin(), unreadable.end());
  // A day can come from both sources, for instance when its first file was set aside and the one
  // that followed is unreadable. Sorting brings equal days together, which unique needs.
  unreadable.erase(std::unique(unreadable.begin(), unreadable.end()), unreadable.end());
  return unreadable;
}

// Running statistics of a set of samples.
struct Running {
  std::uint64_t good = 0;
  std::uint64_t bad = 0;
  double sum = 0.0;
  // The infinities let the first good sample replace both limits. They mean nothing while good is
  // 0, so that count is checked before they are used.
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  double latest = 0.0;

  void add(const StoredSample& s) {
    if (!is_good(s)) {
      ++bad;
      return;
    }
    ++good;
    sum += *s.value;
    min = std::min(min, *s.value);
    max = std::max(max, *s.value);
    // This is the last good sample added, not the one with the highest time, so it depends on the
    // order of reading.
    latest = *s.value;
  }
};

struct Bucket {
  Running stats;
  Quality worst = Quality::kGood;
  std::int64_t middle_ts = 0;
  std::uint64_t seen = 0;  // second pass only

  std::uint64_t size() const { return stats.good + stats.bad; }
};

// Keeps the window's samples while they fit the point budget, then only
// per-bucket running figures. Samples normally arrive in time order, so the
// time of a bucket's middle sample is taken from the current bucket alone;
// should they not (a day file holding another day's rows), the middles are
// found by a second read.
class Reduction {
 public:
  // Expects start <= end. Unsigned subtraction gives the right distance even where the signed one
  // would overflow: from -5 to 5 it wraps round to 10.
  Reduction(std::int64_t start, std::int64_t end, std::uint32_t budget)
      : start_(start),
        end_(end),
        budget_(budget),
        span_(static_cast<double>(static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start))) {}

  void add(const StoredSample& s) {
    if (!bucketed_) {
      // With a budget of 30 the first 30 samples stay raw and the 31st switches to buckets. A
      // window of a single instant has a span of 0, which index() would divide by, so it stays raw
      // however many samples it holds.
      if (raw_.size() < budget_ || end_ <= start_) {
        raw_.push_back(s);
        return;
      }
      bucketed_ = true;
      buckets_.resize(budget_);
      for (const StoredSample& kept : raw_) put(kept);
      raw_ = {};
    }
    put(s);
  }

  // After the last add().
  void finish() {
    // put() closes a bucket when a later one begins, so the last one is still open here.
    if (bucketed_ && !out_of_order_ && current_ < buckets_.size()) close_current();
  }
  bool needs_second_pass() const { return bucketed_ && out_of_order_; }
  // The second read, sample by sample in the same order.
  void place_middle(const StoredSample& s) {
    // Sizes come from the first pass. Position size / 2 counted from 0 is the choice
    // close_current() makes too: of 5 samples the third, of 4 also the third.
    Bucket& b = buckets_[index(s.ts_ms)];
    if (b.seen == b.size() / 2) b.middle_ts = s.ts_ms;
    ++b.seen;
  }

  bool bucketed() const { return bucketed_; }
  const std::vector<StoredSample>& raw() const { return raw_; }

  void append_buckets(std::vector<HistoryPoint>& points) const {
    for (const Bucket& b : buckets_) {
      if (b.size() == 0) continue;
      HistoryPoint p;
      p.ts_ms = b.middle_ts;
      p.time = format_local_time(b.middle_ts);
      p.samples = b.size();
      // One good sample makes the bucket good: values 1 and 2 with one bad sample give value 1.5,
      // samples 3 and quality good.
      if (b.stats.good > 0) {
        p.value = round4(b.stats.sum / static_cast<double>(b.stats.good));
        p.min = round4(b.stats.min);
        p.max = round4(b.stats.max);
        p.quality = Quality::kGood;
      } else {
        p.quality = b.worst;
      }
      points.push_back(std::move(p));
    }
  }

 private:
  // Maps a time at or after start_ to a bucket. With a window of 60000 ms and 30 buckets, an
  // offset of 31000 gives about 0.5167 * 30 = 15.5, so bucket 15. The end itself would give 30,
  // one past the last; capping the fraction makes it 29.
  std::size_t index(std::int64_t ts) const {
    const double offset = static_cast<double>(static_cast<std::uint64_t>(ts) - static_cast<std::uint64_t>(start_));
    const double fraction = std::min(std::max(offset / span_, 0.0), 0.999999);
    const auto i = static_cast<std::size_t>(std::floor(fraction * budget_));
    return std::min<std::size_t>(budget_ - 1, i);
  }

  void put(const StoredSample& s) {
    const std::size_t i = index(s.ts_ms);
    Bucket& b = buckets_[i];
    b.stats.add(s);
    if (quality_rank(s.quality) > quality_rank(b.worst)) b.worst = s.quality;
    if (out_of_order_) return;
    if (i != current_) {
      // The times of an earlier bucket have been dropped, so its middle can no longer be found in
      // this pass. The size test keeps the starting value of current_, larger than a real index,
      // from looking like a step back.
      if (current_ < buckets_.size() && i < current_) {
        out_of_order_ = true;
        current_ts_ = {};
        return;
      }
      if (current_ < buckets_.size()) close_current();
      current_ = i;
    }
    current_ts_.push_back(s.ts_ms);
  }

  void close_current() {
    buckets_[current_].middle_ts = current_ts_[current_ts_.size() / 2];
    current_ts_.clear();
  }

  const std::int64_t start_, end_;
  const std::uint32_t budget_;
  const double span_;
  bool bucketed_ = false;
  bool out_of_order_ = false;
  std::vector<StoredSample> raw_;
  std::vector<Bucket> buckets_;
  std::size_t current_ = std::numeric_limits<std::size_t>::max();
  std::vector<std::int64_t> current_ts_;
};

SeriesStats window_stats(const Running& all, const std::optional<StoredSample>& boundary) {
  SeriesStats out;
  const std::uint64_t total = all.good + all.bad;
  // An empty window takes its figures from a good boundary sample: good_count becomes 1 although
  // raw_count stays 0. Without one the figures stay absent and the counts 0.
  if (total == 0) {
    if (boundary && is_good(*boundary)) {
      const double v = round4(*boundary->value);
      out.min = out.max = out.avg = out.latest = v;
      out.good_count = 1;
      out.good_ratio = 1.0;
    }
    return out;
  }
  out.good_count = all.good;
  out.bad_count = all.bad;
  if (all.good > 0) {
    out.min = round4(all.min);
    out.max = round4(all.max);
    out.avg = round4(all.sum / static_cast<double>(all.good));
    out.latest = round4(all.latest);
  }
  out.good_ratio = round4(static_cast<double>(all.good) / static_cast<double>(total));
  return out;
}

}  // namespace

core::Result<HistorySeries> DayStore::query(std::string_view tag, std::string_view label, std::string_view unit,
                                            std::int64_t start_ms, std::int64_t end_ms, std::uint32_t max_points) {
  const std::int64_t start = std::min(start_ms, end_ms), end = std::max(start_ms, end_ms);
  const std::uint32_t budget = std::clamp(max_points, kMinPoints, kMaxPoints);
  auto files = list_day_files(dir_);
  if (!files) return core::fail(std::move(files.error()));
  auto boundary = boundary_sample(*files, tag, start, local_day(start));
  if (!boundary) return core::fail(std::move(boundary.error()));

  Running all;
  std::optional<std::int64_t> first_ts;
  Reduction reduction(start, end, budget);
  std::vector<std::string> unreadable;
  auto read = read_window(*files, tag, start, end, &unreadable, [&](const StoredSample& s) {
    if (!first_ts) first_ts = s.ts_ms;
    all.add(s);
    reduction.add(s);
  });
  if (!read) return core::fail(std::move(read.error()));
  reduction.finish();
  if (reduction.needs_second_pass()) {
    // The first read has gathered the lost days, so this one passes no list.
    auto again =
        read_window(*files, tag, start, end, nullptr, [&](const StoredSample& s) { reduction.place_middle(s); });
    if (!again) return core::fail(std::move(again.error()));
  }

  HistorySeries series;
  series.tag = std::string(tag);
  series.label = core::trim_unicode(label).empty() ? std::string(tag) : std::string(label);
  series.unit = std::string(unit);
  series.raw_count = all.good + all.bad;
  series.downsampled = reduction.bucketed();
  // The Result holds an optional, hence the two levels. A window sample exactly at the start
  // leaves no room for a boundary point. Otherwise a copy is moved to the start, so its time text
  // shows the start too, while the statistics below get the unmoved sample.
  if (*boundary && (!first_ts || *first_ts > start)) {
    StoredSample at_start = **boundary;
    at_start.ts_ms = start;
    series.points.push_back(raw_point(at_start, true));
  }
  if (reduction.bucketed()) {
    reduction.append_buckets(series.points);
  } else {
    series.points.reserve(series.points.size() + reduction.raw().size());
    for (const StoredSample& s : reduction.raw()) series.points.push_back(raw_point(s, false));
  }
  series.stats = window_stats(all, *boundary);
  series.lost_days = lost_days(dir_, start, end, std::move(unreadable));
  return series;
}

}  // namespace vexa::history
