// The model client's reading of a streamed answer of 20,000 chunks from the
// loopback fake model endpoint, in each wire style (chat-completions: text
// pieces, then tool-call argument pieces; Anthropic: text deltas, then tool
// input pieces; Responses: text deltas and the final response): the time
// from sending to the first live text, the whole exchange with its fold, and
// the peak of heap bytes in use during it. The anchor, measured in the same
// run: the same request through the same HTTP client with a sink that only
// counts the bytes (the time to the first byte, the whole read, its peak).
// Printed as ratios of the two.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_report.hpp"
#include "bench/heap_count.hpp"
#include "vexa-agent/src/model_exchange.hpp"
#include "vexa-agent/tests/fake_model_endpoint.hpp"
#include "vexa-core/src/json_document.hpp"

namespace {

using namespace vexa::agent;
using Clock = std::chrono::steady_clock;
using testing::sse;

// Chunks per streamed answer. The halves make the two mixed styles switch from text to tool input
// midway, 10,000 pieces each, so both kinds of folding are exercised. The envelope events around
// them are not counted the same way in each style.
constexpr int kChunks = 20000;
constexpr int kTextChunks = kChunks / 2;

// Builds 20,001 events: 10,000 text pieces, one that opens the tool call, 9,999 argument pieces,
// and the closing marker.
std::vector<std::string> chat_chunks() {
  std::vector<std::string> out;
  for (int i = 0; i < kTextChunks; ++i) {
    out.push_back(
        sse(fmt::format(R"({{"id":"c1","choices":[{{"index":0,"delta":{{"content":"第{}段文字，"}}}}]}})", i)));
  }
  // This event takes the place of index 10,000, which is why the next loop starts at kTextChunks +
  // 1. It alone carries the call's id and name; the later pieces are tied to it only by "index":0.
  out.push_back(sse(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function",)"
                    R"("function":{"name":"vexa_tags_list","arguments":""}}]}}]})"));
  for (int i = kTextChunks + 1; i < kChunks; ++i) {
    // Braces meant for the JSON are doubled because fmt reads single ones as fields. The
    // backslashes stay in the raw string, so the quotes are escaped inside the JSON string: for i
    // = 10001 the decoded piece is "k10001":10001, with its comma.
    out.push_back(sse(fmt::format(R"({{"choices":[{{"index":0,"delta":{{"tool_calls":[{{"index":0,)"
                                  R"("function":{{"arguments":"\"k{}\":{},"}}}}]}}}}]}})",
                                  i, i)));
  }
  out.push_back(sse("[DONE]"));
  return out;
}

// Builds 20,004 events, of which exactly 20,000 are deltas: 10,000 of text in block 0 and 10,000
// of tool input in block 1. The other four open the message and its two blocks and give the stop
// reason.
std::vector<std::string> anthropic_chunks() {
  std::vector<std::string> out = {
      sse(R"({"type":"message_start","message":{"role":"assistant","content":[],"usage":{"input_tokens":10}}})"),
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")};
  for (int i = 0; i < kTextChunks; ++i) {
    out.push_back(sse(fmt::format(
        R"({{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":"第{}段文字，"}}}})", i)));
  }
  out.push_back(sse(
      R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":"n","input":{}}})"));
  // The input pieces form one JSON object only when joined in order: the first is {"a":[0, the
  // next 9,998 are ,1 and the event after the loop adds ]}. The loop therefore stops one short of
  // kChunks, and the array ends with 9,999 elements.
  for (int i = kTextChunks; i < kChunks - 1; ++i) {
    out.push_back(sse(fmt::format(
        R"({{"type":"content_block_delta","index":1,"delta":{{"type":"input_json_delta","partial_json":"{}"}}}})",
        i == kTextChunks ? "{\\\"a\\\":[0" : ",1")));
  }
  out.push_back(
      sse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"]}"}})"));
  out.push_back(sse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":7}})"));
  return out;
}

// Builds exactly 20,000 events: 19,999 text deltas and the completed response. The text in that
// last event is a single short piece, not the deltas joined, so the final object stays small.
std::vector<std::string> responses_chunks() {
  std::vector<std::string> out;
  for (int i = 0; i < kChunks - 1; ++i) {
    out.push_back(sse(fmt::format(R"({{"type":"response.output_text.delta","delta":"第{}段文字，"}})", i)));
  }
  out.push_back(sse(R"({"type":"response.completed","response":{"output":[{"type":"message","role":"assistant",)"
                    R"("content":[{"type":"output_text","text":"…"}]}],"usage":{"total_tokens":1}}})"));
  return out;
}

struct Style {
  std::string api;
  std::string path;
  std::vector<std::string> chunks;
};

// One endpoint serving all three styles for the whole run.
struct Endpoint {
  // Held by the process-wide instance, so the scripted answers stay allocated between benchmarks
  // and belong to the live heap that each iteration subtracts.
  testing::FakeModelEndpoint fake;
  // Length of each whole scripted stream, keyed by api name. The counting read compares against it
  // to prove that it received everything.
  std::map<std::string, std::size_t> body_bytes;
  Endpoint() {
    for (const Style& s :
         {Style{"chat-completions", "chat/completions", chat_chunks()},
          Style{"anthropic", "messages", anthropic_chunks()}, Style{"responses", "responses", responses_chunks()}}) {
      std::size_t bytes = 0;
      for (const auto& c : s.chunks) bytes += c.size();
      body_bytes[s.api] = bytes;
      fake.script(s.path, {testing::event_stream(s.chunks)});
    }
  }
};

// Built on the first call, which model_of makes before any timed loop, so generating the chunks
// enters neither the times nor the peaks.
Endpoint& endpoint() {
  static Endpoint e;
  return e;
}

model::Model model_of(const std::string& api) {
  model::Model m;
  m.api = api;
  m.base_url = endpoint().fake.base_url();
  m.key = "sk-bench";
  m.model_id = "bench";
  return m;
}

// Must give the same paths that Endpoint scripts; any api name other than the two tested falls
// through to the chat path.
std::string path_of(const std::string& api) {
  return api == "anthropic" ? "messages" : api == "responses" ? "responses" : "chat/completions";
}

// Per benchmark name: the mean time to the first text (or byte) in µs and
// the peak heap in MiB.
struct Figures {
  double first_us = 0;
  double peak_mib = 0;
};
std::map<std::string, Figures> g_figures;

// Takes the sum of the first-arrival times over all iterations but the largest peak of any one: a
// sum of 2,000 us over 4 iterations is stored as 500 us, while a peak of 3,145,728 bytes is stored
// as 3 MiB. A later run under the same name overwrites the earlier figures, so the last one is
// printed.
void report(benchmark::State& state, const std::string& name, double first_us, std::int64_t peak,
            const std::string& api) {
  const Figures f{first_us / static_cast<double>(state.iterations()), static_cast<double>(peak) / (1 << 20)};
  g_figures[name] = f;
  state.counters["first_us"] = f.first_us;
  state.counters["peak_MiB"] = f.peak_mib;
  state.counters["body_MiB"] = static_cast<double>(endpoint().body_bytes[api]) / (1 << 20);
}

// Times the real client. The clock for the first text starts just before the request and stops in
// the text hook; the iteration time covers the entire exchange.
void BM_Fold(benchmark::State& state, const std::string& api, const std::string& name) {
  const model::Model m = model_of(api);
  double first_us = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    // Lowers the high-water mark to what is live now; otherwise a higher peak from an earlier
    // iteration or benchmark would be reported again.
    vexa::bench::heap_peak.store(vexa::bench::heap_live.load());
    const std::int64_t base = vexa::bench::heap_live.load();
    const auto start = Clock::now();
    std::optional<Clock::time_point> first;
    std::size_t pieces = 0;
    model::StreamHooks hooks;
    hooks.on_text = [&](std::string_view) {
      if (!first) first = Clock::now();
      ++pieces;
    };
    auto answer =
        model::send_request(m, path_of(api), vexa::core::json::Value(vexa::core::json::Object()), nullptr, &hooks);
    // The first-text check also guards the dereference below. Leaving here skips report, so a
    // failed case keeps no new figures.
    if (!answer || !first) {
      state.SkipWithError(answer ? "no live text" : answer.error().error.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer);
    first_us += std::chrono::duration<double, std::micro>(*first - start).count();
    peak = std::max(peak, vexa::bench::heap_peak.load() - base);
  }
  report(state, name, first_us, peak, api);
}

// Does the same bookkeeping as BM_Fold, so that the two sets of figures can be divided by each
// other.
void BM_CountOnly(benchmark::State& state, const std::string& api, const std::string& name) {
  const model::Model m = model_of(api);
  double first_us = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    vexa::bench::heap_peak.store(vexa::bench::heap_live.load());
    const std::int64_t base = vexa::bench::heap_live.load();
    // Created after the heap base is read and before the clock starts: its allocations count
    // towards the peak, but its construction is not part of the first-byte time.
    auto client = vexa::http::make_http_client(vexa::core::BlockingPool{});
    vexa::http::HttpRequest r;
    r.method = "POST";
    r.url = m.base_url + "/" + path_of(api);
    r.body = "{}";
    r.headers.add("content-type", "application/json");
    r.timeout = std::chrono::milliseconds(0);
    const auto start = Clock::now();
    std::optional<Clock::time_point> first;
    std::size_t bytes = 0;
    r.on_body = [&](const vexa::http::HttpResponse&, std::string_view chunk) {
      if (!first) first = Clock::now();
      bytes += chunk.size();
      return true;
    };
    const auto result = (*client)->send_blocking(r);
    // A short read would look like a fast one, so the byte count must match exactly. As the
    // scripted streams are not empty, a match also means that first is set.
    if (!result || bytes != endpoint().body_bytes[api]) {
      state.SkipWithError("the anchor read failed");
      return;
    }
    first_us += std::chrono::duration<double, std::micro>(*first - start).count();
    peak = std::max(peak, vexa::bench::heap_peak.load() - base);
  }
  report(state, name, first_us, peak, api);
}

// The last string must equal the registered name, function/capture, because main uses one string
// to look up both the reporter's times and g_figures.
BENCHMARK_CAPTURE(BM_Fold, chat_completions, std::string("chat-completions"), std::string("BM_Fold/chat_completions"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountOnly, chat_completions, std::string("chat-completions"),
                  std::string("BM_CountOnly/chat_completions"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fold, anthropic, std::string("anthropic"), std::string("BM_Fold/anthropic"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountOnly, anthropic, std::string("anthropic"), std::string("BM_CountOnly/anthropic"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fold, responses, std::string("responses"), std::string("BM_Fold/responses"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountOnly, responses, std::string("responses"), std::string("BM_CountOnly/responses"))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vexa::bench::run_benchmarks(argc, argv, [](const vexa::bench::FigureReporter& r) {
    for (const char* style : {"chat_completions", "anthropic", "responses"}) {
      const std::string fold = fmt::format("BM_Fold/{}", style);
      const std::string anchor = fmt::format("BM_CountOnly/{}", style);
      // Both references stay valid although the second lookup may insert, since std::map does not
      // move its elements. A case that stored nothing reads as zeros, which the guarded divisions
      // below print as ratio 0.
      const Figures& f = g_figures[fold];
      const Figures& a = g_figures[anchor];
      std::printf(
          "%s, %d chunks: exchange with fold %.1f ms, counting read %.1f ms (ratio %.2f); first live text "
          "after %.0f us, first byte after %.0f us (ratio %.2f); peak heap %.1f MiB, %.1f MiB (ratio %.1f)\n",
          style, kChunks, r.time(fold), r.time(anchor), r.ratio(fold, anchor), f.first_us, a.first_us,
          a.first_us > 0 ? f.first_us / a.first_us : 0.0, f.peak_mib, a.peak_mib,
          a.peak_mib > 0 ? f.peak_mib / a.peak_mib : 0.0);
    }
  });
}
