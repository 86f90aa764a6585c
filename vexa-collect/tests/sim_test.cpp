/*
 * Checks the simulation that moves the point values of a screen. trend_backfill builds a SimState
 * with last values, trend rings and a random state, step advances it by one tick, and
 * seed_new_points adds points that appear later. The tests step small screens and check bounds,
 * rounding, counters and ring length. The golden test compares the full state of a fixture plant
 * with a stored text, so a change in the order of random draws shows there.
 */
#include "vexa-collect/src/sim.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/tests/screen_fixture.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/number_format.hpp"

namespace vexa::collect::sim {
namespace {

using model::PointValue;
using testing::one_point;
using testing::PointSetup;

// Works for numeric points: at() throws for an unknown id, and std::get throws when the value
// holds another type.
double number(const SimState& s, const std::string& id) {
  const auto& v = s.last.at(id);
  EXPECT_TRUE(v.has_value()) << id;
  return std::get<double>(v->v);
}

// The values of `id` over `steps` steps.
std::vector<double> walk(const model::Screen& screen, const std::string& id, int steps) {
  // Starts from a new backfill on each call, so two calls with the same screen begin in the same
  // state and can be compared value by value.
  SimState s = trend_backfill(screen);
  std::vector<double> out;
  for (int i = 0; i < steps; ++i) {
    step(s, screen);
    out.push_back(number(s, id));
  }
  return out;
}

// Scales the value and measures how far it is from a whole number. With two decimals 12.34 becomes
// 1234 and passes, while 12.345 becomes 1234.5 and is off by 0.5. The small tolerance absorbs
// binary floating-point error.
bool has_decimals_at_most(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::abs(x * scale - std::round(x * scale)) < 1e-6;
}

TEST(SimTest, HaltedStatusWords) {
  // The last two words show that case and surrounding blanks do not count. In the list below,
  // "stopped" shows that a word merely starting with "stop" is not enough.
  for (const char* w : {"stop", "fault", "maint", "standby", "offline", "changeover", "Stop", " STOP"}) {
    EXPECT_TRUE(is_halted_status(w)) << w;
  }
  for (const char* w : {"run", "RUN", "closed", "open", "racked_out", "stopped", ""})
    EXPECT_FALSE(is_halted_status(w)) << w;
}

TEST(SimTest, EmptyScreenOnlyCounts) {
  const model::Screen screen = testing::make_screen("empty", {});
  SimState s = trend_backfill(screen);
  step(s, screen);
  step(s, screen);
  EXPECT_EQ(s.tick, 2u);
  EXPECT_TRUE(s.last.empty());
  EXPECT_TRUE(s.trend.empty());
}

TEST(SimTest, BackfillLabelsAndLength) {
  const model::Screen screen = one_point({"p", 12.5});
  // Passed in rather than read by the backfill, so the expected labels below come from the same
  // instant.
  const auto now = std::chrono::system_clock::now();
  const SimState s = trend_backfill(screen, now);
  // Sixteen samples five seconds apart: the oldest lies 80 s back and the newest 5 s back, which
  // is 15 gaps of 5 s, or 75 s.
  ASSERT_EQ(s.trend.at("p").size(), 16u);
  EXPECT_EQ(s.trend.at("p").front().t, core::format_local(now - std::chrono::seconds(80), "%H:%M:%S"));
  EXPECT_EQ(s.trend.at("p").back().t, core::format_local(now - std::chrono::seconds(5), "%H:%M:%S"));
  EXPECT_EQ(s.tick, 0u);
  EXPECT_EQ(s.last.at("p"), PointValue(12.5));
  // The random state must be odd after the backfill.
  EXPECT_EQ(s.rng & 1, 1u);
}

TEST(SimTest, ZeroValueRestsWhileHalted) {
  const model::Screen stopped = one_point({"p", 0.0}, "stop");
  SimState s = trend_backfill(stopped);
  for (const TrendSample& t : s.trend.at("p")) EXPECT_EQ(t.v, 0);
  // Taken after the backfill, so the comparison after the loop covers the draws of the five steps
  // alone.
  const std::uint64_t rng = s.rng;
  for (int i = 0; i < 5; ++i) {
    step(s, stopped);
    EXPECT_EQ(number(s, "p"), 0);
  }
  EXPECT_EQ(s.rng, rng);  // resting points draw nothing

  // The limit of 0.2 is where pull and movement balance: 0.75 × 0.2 + 0.05 = 0.2, so a walk that
  // starts at 0 cannot pass it.
  for (const double v : walk(one_point({"p", 0.0}, "run"), "p", 50)) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 0.2);  // the walk pulls back by a quarter and moves at most m = 0.05
    EXPECT_TRUE(has_decimals_at_most(v, 2)) << v;
  }
}

TEST(SimTest, Counters) {
  const model::Screen running = one_point({"c", 7.0, "count"}, "run");
  SimState s = trend_backfill(running);
  ASSERT_EQ(s.trend.at("c").size(), 16u);
  for (const TrendSample& t : s.trend.at("c")) EXPECT_EQ(t.v, 7);
  std::vector<double> got;
  for (int i = 0; i < 8; ++i) {
    step(s, running);
    got.push_back(number(s, "c"));
  }
  // The counter rises on every fourth step: 7 becomes 8 at step 4 and 9 at step 8.
  EXPECT_EQ(got, (std::vector<double>{7, 7, 7, 8, 8, 8, 8, 9}));
  // Still the 16 samples of the backfill: the eight steps of a counter add none to its ring.
  EXPECT_EQ(s.trend.at("c").size(), 16u);

  // A counter needs more than a status that is not halted: "closed" is not a halted word, yet the
  // count stands still there as it does under "fault".
  EXPECT_EQ(walk(one_point({"c", 7.0, "count"}, "fault"), "c", 8), std::vector<double>(8, 7));
  EXPECT_EQ(walk(one_point({"c", 7.0, "count"}, "closed"), "c", 8), std::vector<double>(8, 7));
}

TEST(SimTest, WalkBoundsAndRounding) {
  // The range holds for the walk before rounding, and decimals is the most that a value may show
  // after it. The starting value influences the precision: 1.5 allows two decimals, 12.5 one and
  // 40 none.
  struct Case {
    const char* name;
    PointSetup point;
    double min, max;
    int decimals;
  };
  const std::vector<Case> cases = {
      {"band, whole", {"p", 15.0, "analog", std::nullopt, 10.0, 20.0}, 10.05, 19.95, 0},
      {"two decimals", {"p", 1.5}, 0, 3, 2},
      {"one decimal", {"p", 12.5}, 0, 25, 1},
      {"below low limit, floored", {"p", 5.0, "analog", std::nullopt, 10.0}, 0, 9.99, 1},
      {"negative low limit, no floor", {"p", 3.0, "analog", std::nullopt, -5.0}, -5 + 0.2 * 0.15, 10, 1},
      {"set point target", {"p", 40.0, "analog", 60.0}, 40, 62, 0},
  };
  for (const Case& c : cases) {
    const std::vector<double> values = walk(one_point(c.point), "p", 200);
    for (const double v : values) {
      // The lower bound is rounded to one decimal and loosened by half such a step, because the
      // values are rounded too. For the negative low limit, -5 + 0.2 × 0.15 = -4.97 rounds to
      // -5.0, and the check then accepts down to -5.05.
      EXPECT_GE(v, std::round(c.min * 10) / 10 - 0.05) << c.name;
      EXPECT_LE(v, c.max) << c.name;
      EXPECT_TRUE(has_decimals_at_most(v, c.decimals)) << c.name << " " << v;
    }
  }
  // The band holds strictly inside the limits before rounding.
  for (const double v : walk(one_point({"p", 15.0, "analog", std::nullopt, 10.0, 20.0}), "p", 200)) {
    EXPECT_GE(v, 10);
    EXPECT_LE(v, 20);
  }
  // A set point pulls the walk towards it.
  EXPECT_GT(walk(one_point({"p", 40.0, "analog", 60.0}), "p", 40).back(), 55);
  // Below its low limit the walk is not pulled into the band.
  const std::vector<double> outside = walk(one_point({"p", 5.0, "analog", std::nullopt, 10.0}), "p", 50);
  // Ten is the low limit and the walk starts at 5, so the largest of the 50 values must stay below
  // the limit.
  EXPECT_LT(*std::max_element(outside.begin(), outside.end()), 10);
}

TEST(SimTest, NegativeLowLimitLetsTheWalkGoBelowZero) {
  // lo -5, value 0.1, sp -4: the walk heads for -4, below zero, bounded by
  // lo + 0.2 m (m = 0.015 × 4 = 0.06).
  const std::vector<double> v = walk(one_point({"p", 0.1, "analog", -4.0, -5.0}), "p", 60);
  EXPECT_LT(v.back(), -3.5);
  // Works out to -5 + 0.012 - 0.005 = -4.993, where 0.005 is half a step of two decimals and
  // leaves room for rounding.
  for (const double x : v) EXPECT_GE(x, -5 + 0.2 * 0.06 - 0.005);
}

TEST(SimTest, NonNumericValuesPassThrough) {
  const model::Screen screen = testing::make_screen("s1", {testing::make_unit("u1", "run",
                                                                              {{"b", PointValue(true), "state"},
                                                                               {"s", PointValue("自动")},
                                                                               {"n", PointValue(PointValue::Null{})},
                                                                               {"a", std::nullopt},
                                                                               {"nan", PointValue(std::nan(""))}})});
  SimState s = trend_backfill(screen);
  // Several steps, so that a value changed only by a later step would be noticed too.
  for (int i = 0; i < 3; ++i) step(s, screen);
  EXPECT_EQ(s.last.at("b"), PointValue(true));
  EXPECT_EQ(s.last.at("s"), PointValue("自动"));
  EXPECT_EQ(s.last.at("n"), PointValue(PointValue::Null{}));
  EXPECT_EQ(s.last.at("a"), std::nullopt);
  // at() also requires that each id has a ring, though an empty one. NaN counts here as a value
  // without a trend, although it is stored as a number.
  for (const char* id : {"b", "s", "n", "a", "nan"}) EXPECT_TRUE(s.trend.at(id).empty()) << id;
}

TEST(SimTest, RingKeepsTheNewest32) {
  const model::Screen screen = one_point({"p", 12.5});
  SimState s = trend_backfill(screen);
  std::vector<double> stepped;
  for (int i = 0; i < 40; ++i) {
    step(s, screen);
    stepped.push_back(number(s, "p"));
  }
  const TrendRing& ring = s.trend.at("p");
  ASSERT_EQ(ring.size(), 32u);
  // The ring saw 16 backfill samples and 40 steps, 56 in all. Keeping the newest 32 drops the
  // whole backfill and the first 8 steps, so ring[0] is stepped[8] and ring[31] is stepped[39].
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(ring[i].v, stepped[8 + i]);
}

TEST(SimTest, NewPointSeededFromItsDocumentValue) {
  model::Screen screen = one_point({"p", 12.5});
  SimState s = trend_backfill(screen);
  step(s, screen);
  // The point joins after the state was built, so the state has no entry for it until
  // seed_new_points runs.
  screen.units[0].points.push_back(testing::make_point({"q", 30.0}));
  seed_new_points(s, screen);
  EXPECT_EQ(s.last.at("q"), PointValue(30.0));
  ASSERT_EQ(s.trend.at("q").size(), 1u);
  EXPECT_EQ(s.trend.at("q")[0].v, 30);
  step(s, screen);
  // One seeded sample and one from the step.
  EXPECT_EQ(s.trend.at("q").size(), 2u);
  // Sixteen backfill samples and two steps: seeding the new point added nothing to the ring of the
  // old one.
  EXPECT_EQ(s.trend.at("p").size(), 18u);
}

TEST(SimTest, SequenceDependsOnTheScreenIdOnly) {
  model::Screen a = one_point({"p", 12.5});
  // A full copy in which the id alone changes, so a different sequence can come from nothing but
  // the id.
  model::Screen b = a;
  b.id = "s2";
  EXPECT_EQ(walk(a, "p", 20), walk(a, "p", 20));
  EXPECT_NE(walk(a, "p", 20), walk(b, "p", 20));
}

// g++ 12 at -O3 reports a false -Wrestrict and -Wstringop-overflow inside
// std::string for the short strings joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
// Values and trend values (labels masked) of the fixture plant after the
// backfill and 12 steps.
std::string trace(const model::Screen& screen) {
  // Writes the tick, the random state and each point's value with its ring, but leaves the labels
  // out, since they hold wall-clock times and would differ from run to run.
  SimState s = trend_backfill(screen);
  std::string out;
  auto dump = [&] {
    out += fmt::format("tick {} rng {:016x}\n", s.tick, s.rng);
    for (const auto& [id, v] : s.last) {
      // An absent value gets its own word, so it cannot be confused with a null value, which is
      // written as JSON.
      out += fmt::format("  {} = {}", id, v ? core::json::to_compact(*v) : "absent");
      out += " |";
      for (const TrendSample& t : s.trend.at(id)) out += " " + core::format_number(t.v, core::NumberForm::kPlain);
      out += "\n";
    }
  };
  // Dumping before the first step pins the backfill itself, so the text has 13 blocks for 12
  // steps.
  dump();
  for (int i = 0; i < 12; ++i) {
    step(s, screen);
    dump();
  }
  return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Binary mode keeps line ends as they are on every platform. A file that cannot be opened yields
// an empty text instead of an error, and the tests notice it when they use the text.
std::string read_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SimTest, GoldenSequenceOfTheFixturePlant) {
  const std::string dir = std::string(VEXA_TEST_DATA_DIR) + "/sim/";
  const auto screen = core::json::read_text<model::Screen>(read_file_text(dir + "plant.json"));
  ASSERT_TRUE(screen.has_value()) << screen.error().text();
  const std::string got = trace(*screen);
  EXPECT_EQ(got, read_file_text(dir + "plant_golden.txt"));
  // The variable holds the path to write to. The writing comes after an EXPECT, which does not
  // stop the test, so a new golden text can be produced even while the comparison fails.
  if (const char* out = std::getenv("VEXA_WRITE_GOLDEN")) std::ofstream(out, std::ios::binary) << got;
}

}  // namespace
}  // namespace vexa::collect::sim
