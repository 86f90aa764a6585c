// Read throughput of the JSON reader on a 5 MB screen-like document: typed
// records from text and from bytes, a parsed value tree, and the same bytes
// through RapidJSON's DOM parser (the anchor) and nlohmann::json::parse.
// Prints the ratios to both at the end.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "vexa-core/src/json_document.hpp"

namespace bench {

using namespace vexa::core::json;

enum class Access { kReadOnly, kReadWrite };
// The words stand in the order of the enumerators, kReadOnly first; a new enumerator needs its
// word at the same position.
constexpr std::string_view kAccessWords[] = {"read_only", "read_write"};
std::span<const std::string_view> json_words(std::type_identity<Access>) { return kAccessWords; }

// Holds a point value of whichever scalar type the document gives; its own Codec, defined below,
// picks the alternative from the JSON kind.
struct Reading {
  std::variant<bool, double, std::string> v;
};

// The optional members tell an absent reading or limit from a zero one. Some points carry a "note"
// key with no field in the record, which is what extra is for.
struct Point {
  std::string id;
  std::string label;
  std::optional<Reading> value;
  std::string unit;
  std::optional<double> sp, lo, hi;
  std::string kind = "analog";
  std::optional<std::string> tag;
  Access access = Access::kReadOnly;
  Object extra;
};

// voltage_kv appears in one unit of four, and the "style" object has no field here, so reading the
// units covers both an empty optional and a key kept in extra.
struct Unit {
  std::string id, name, kind, zone;
  std::int32_t order = 0;
  std::map<std::string, std::string> status_map;
  std::optional<std::array<double, 2>> anchor;
  std::optional<double> voltage_kv;
  std::vector<Point> points;
  Object extra;
};

struct Canvas {
  std::uint32_t width = 1920, height = 1080;
  std::string theme = "dark";
};

struct Screen {
  std::string schema, id, title;
  Canvas canvas;
  std::vector<std::string> assumptions;
  std::vector<Unit> units;
  Object extra;
};

// The record table is built once, on the first call, and later calls return the same object. The
// names must match the keys of make_document letter for letter.
const RecordOf<Point>& json_record(std::type_identity<Point>) {
  static const auto r = Record::of<Point>("PointDef",
                                          {
                                              required<&Point::id>("id"),
                                              required<&Point::label>("label"),
                                              field<&Point::value>("value"),
                                              field<&Point::unit>("unit"),
                                              field<&Point::sp>("sp"),
                                              field<&Point::lo>("lo"),
                                              field<&Point::hi>("hi"),
                                              field<&Point::kind>("kind"),
                                              field<&Point::tag>("tag"),
                                              field<&Point::access>("access"),
                                          })
                            .keep_extra<&Point::extra>();
  return r;
}

const RecordOf<Unit>& json_record(std::type_identity<Unit>) {
  static const auto r = Record::of<Unit>("Unit",
                                         {
                                             required<&Unit::id>("id"),
                                             required<&Unit::name>("name"),
                                             field<&Unit::kind>("kind"),
                                             field<&Unit::zone>("zone"),
                                             field<&Unit::order>("order"),
                                             field<&Unit::status_map>("status_map"),
                                             field<&Unit::anchor>("anchor"),
                                             field<&Unit::voltage_kv>("voltage_kv"),
                                             field<&Unit::points>("points"),
                                         })
                            .keep_extra<&Unit::extra>();
  return r;
}

// positional() ties the fields to places in an array, so their order here is part of the format:
// [1920, 1080, "dark"] gives width, height, theme. Swapping two lines would swap the values.
const RecordOf<Canvas>& json_record(std::type_identity<Canvas>) {
  static const auto r = Record::of<Canvas>("Canvas",
                                           {
                                               field<&Canvas::width>("width"),
                                               field<&Canvas::height>("height"),
                                               field<&Canvas::theme>("theme"),
                                           })
                            .positional();
  return r;
}

const RecordOf<Screen>& json_record(std::type_identity<Screen>) {
  static const auto r = Record::of<Screen>("Screen",
                                           {
                                               field<&Screen::schema>("schema"),
                                               required<&Screen::id>("id"),
                                               field<&Screen::title>("title"),
                                               field<&Screen::canvas>("canvas"),
                                               field<&Screen::assumptions>("assumptions"),
                                               field<&Screen::units>("units"),
                                           })
                            .keep_extra<&Screen::extra>();
  return r;
}

}  // namespace bench

// Written outside namespace bench because a specialization has to be declared in a namespace that
// encloses the one of its primary template.
template <>
struct vexa::core::json::Codec<bench::Reading> {
  // Takes the next value whole from the source and then looks at its kind. A read error is passed
  // on as it came; a kind that is neither bool, string nor number, such as an array, is a mismatch
  // reported under the name PointValue.
  static Status read(Source& s, bench::Reading& out) {
    auto v = s.value();
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->kind() == Kind::kBool) {
      out.v = v->as_bool();
    } else if (v->kind() == Kind::kString) {
      out.v = v->as_string();
    } else if (v->is_number()) {
      out.v = v->as_double();
    } else {
      return std::unexpected(detached(untagged_mismatch("PointValue")));
    }
    return {};
  }
  static void write(Sink& k, const bench::Reading&) { k.null(); }
};

namespace bench {

// g++ 12 at -O3 reports a false -Wrestrict inside std::string for the short
// strings assigned and joined below (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// A screen document of about `bytes`, written in the indented file form:
// units with points, Chinese labels, numbers of every class, extra keys.
std::string make_document(std::size_t bytes) {
  // A fixed seed and a linear congruential step, wrapping modulo 2^64, give the same document in
  // each run, so figures from different runs compare.
  std::uint64_t seed = 42;
  const auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Keeps the upper 31 bits; the low bits of a generator modulo a power of two repeat after
    // short periods.
    return seed >> 33;
  };
  const char* labels[] = {"出口温度", "入口压力", "流量", "液位", "电流", "运行状态", "阀门开度", "转速"};
  Object screen;
  screen.insert_or_assign("schema", Value("orvanta/screen-v1"));
  screen.insert_or_assign("id", Value("plant-overview"));
  // The quotes inside the title are written as escapes, so the readers also meet a string they
  // cannot copy byte for byte.
  screen.insert_or_assign("title", Value("全厂总貌 \"主画面\""));
  screen.insert_or_assign("canvas", Value(Array{Value(1920), Value(1080), Value("dark")}));
  screen.insert_or_assign("assumptions", Value(Array{Value("泵组两用一备"), Value("数据来自网关")}));
  Array units;
  std::size_t estimate = 0;
  // Counts estimated rather than written bytes: for 5 << 20 = 5,242,880 the loop stops after 1589
  // units, at 5,243,700, which makes 15,890 points.
  for (int u = 0; estimate < bytes; ++u) {
    Object unit;
    unit.insert_or_assign("id", Value("unit-" + std::to_string(u)));
    unit.insert_or_assign("name", Value(std::string(labels[u % 8]) + "单元 " + std::to_string(u)));
    unit.insert_or_assign("kind", Value(u % 3 ? "pump" : "tank"));
    unit.insert_or_assign("zone", Value("zone-" + std::to_string(u % 7)));
    unit.insert_or_assign("order", Value(u));
    unit.insert_or_assign("status_map", Value(Object()));
    unit.find("status_map")->as_object().insert_or_assign("0", Value("stop"));
    unit.find("status_map")->as_object().insert_or_assign("1", Value("run"));
    unit.insert_or_assign("anchor", Value(Array{Value(static_cast<double>(next() % 1900) + 0.5), Value(-12.25)}));
    if (u % 4 == 0) unit.insert_or_assign("voltage_kv", Value(10.5));
    Object style;
    style.insert_or_assign("color", Value("#2f8fff"));
    style.insert_or_assign("scale", Value(1.25));
    unit.insert_or_assign("style", Value(std::move(style)));
    Array points;
    for (int p = 0; p < 10; ++p) {
      Object point;
      point.insert_or_assign("id", Value("p" + std::to_string(p)));
      point.insert_or_assign("label", Value(labels[(u + p) % 8]));
      // The ten points cover the alternatives of Reading: p 0, 4 and 8 are doubles from 0 to
      // 999.99, p 1, 5 and 9 integers below 5000, p 2 is true and 6 false, p 3 and 7 are text.
      switch (p % 4) {
        case 0: point.insert_or_assign("value", Value(static_cast<double>(next() % 100000) / 100)); break;
        case 1: point.insert_or_assign("value", Value(static_cast<std::int64_t>(next() % 5000))); break;
        case 2: point.insert_or_assign("value", Value(p % 8 == 2)); break;
        default: point.insert_or_assign("value", Value("正常")); break;
      }
      point.insert_or_assign("unit", Value(p % 2 ? "MPa" : "℃"));
      point.insert_or_assign("sp", Value(80.0));
      point.insert_or_assign("lo", Value(0));
      point.insert_or_assign("hi", Value(1.5e3));
      point.insert_or_assign("kind", Value("analog"));
      point.insert_or_assign("tag", Value("TAG_" + std::to_string(u) + "_" + std::to_string(p)));
      // Points 0 and 5 are writable, the other eight are not; both words have to be in
      // kAccessWords for the records to read.
      point.insert_or_assign("access", Value(p % 5 ? "read_only" : "read_write"));
      if (p % 3 == 0) point.insert_or_assign("note", Value("巡检点"));
      points.push_back(Value(std::move(point)));
    }
    unit.insert_or_assign("points", Value(std::move(points)));
    units.push_back(Value(std::move(unit)));
    estimate += 3300;  // about the written size of one unit
  }
  screen.insert_or_assign("units", Value(std::move(units)));
  return to_pretty(Value(std::move(screen)));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Built on the first call, which main makes when it prints the size, so the building falls outside
// the measured loops. The benchmarks share this one string.
const std::string& document() {
  static const std::string doc = make_document(5 << 20);
  return doc;
}

// screen lives inside the loop body, so freeing the records counts in the time, as the freeing of
// the trees does in the other benchmarks.
void BM_ReadRecordsText(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto screen = read_text<Screen>(doc);
    if (!screen) state.SkipWithError(screen.error().text().c_str());
    benchmark::DoNotOptimize(screen);
  }
  // Set after the loop, when the iteration count is final. This produces the bytes_per_second
  // counter that RatioReporter collects; a benchmark without it would be missing from the ratios.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_ReadRecordsBytes(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto screen = read_bytes<Screen>(doc);
    if (!screen) state.SkipWithError(screen.error().text().c_str());
    benchmark::DoNotOptimize(screen);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// Stops at the generic tree, with no records filled, which makes it the closest match to the two
// DOM parsers.
void BM_ParseValue(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = parse_value(doc, Form::kBytes);
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_RapidJsonDom(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // A new Document for each pass, so no pass gains from memory kept by the one before. Parse,
    // unlike ParseInsitu, leaves the text it reads unchanged, so the shared document can be parsed
    // again.
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    if (d.HasParseError()) state.SkipWithError("RapidJSON refused the document");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_ReadRecordsText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecordsBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond);

// The console report, keeping the throughput of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Repetitions also produce aggregate runs (mean, median, standard deviation); counted as
      // samples they would distort the median, and a failed run has no rate worth keeping.
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) rates_[r.run_name.function_name].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median throughput of each benchmark's repetitions.
  std::map<std::string, double> medians() const {
    std::map<std::string, double> out;
    // The structured binding copies the entry, and the copy is what gets sorted; rates_ is const
    // here and keeps the order of the runs.
    for (auto [name, rates] : rates_) {
      std::sort(rates.begin(), rates.end());
      // For five rates this is the third smallest; for an even count, the upper of the middle two.
      // A name enters rates_ along with its first rate, so the list is not empty.
      out[name] = rates[rates.size() / 2];
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace bench

int main(int argc, char** argv) {
  // Other builds share the machine: by default each benchmark runs five
  // times, interleaved with the others, and the ratios use the medians.
  // Flags given on the command line come later and win.
  std::vector<char*> args{argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"};
  // By reference, since args keeps pointers into these strings: a copy would be gone after each
  // step of the loop.
  for (std::string& d : defaults) args.push_back(d.data());
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  std::printf("document: %.2f MiB\n", static_cast<double>(bench::document().size()) / (1 << 20));
  bench::RatioReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                       : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto r = reporter.medians();
  // Gives 0 for a benchmark that has no rate, for instance because --benchmark_filter left it out.
  const auto rate_of = [&](const char* name) {
    const auto it = r.find(name);
    return it == r.end() ? 0.0 : it->second;
  };
  const double rapid = rate_of("BM_RapidJsonDom");
  const double nlohmann = rate_of("BM_NlohmannParse");
  // Without both anchors there is nothing to divide by, so the table is dropped and the run still
  // counts as a success.
  if (rapid <= 0 || nlohmann <= 0) return 0;
  std::printf("\nmedian throughput in MiB/s, ratio to RapidJSON's DOM parse and to nlohmann::json::parse:\n");
  for (const auto& [name, rate] : r) {
    // 400 MiB/s against a RapidJSON rate of 200 prints 2.00x; the two anchors are in the list too,
    // each at 1.00x to itself.
    std::printf("  %-22s %8.1f MiB/s  %5.2fx RapidJSON  %5.2fx nlohmann\n", name.c_str(), rate / (1 << 20),
                rate / rapid, rate / nlohmann);
  }
  benchmark::Shutdown();
  return 0;
}
