/*
 * Stands in for a model service over HTTP and builds the answer bodies tests feed through it. A
 * script ties a path under the prefix to a list of answers, and a counter per script picks the
 * next one for a request. The text builders produce event strings in three wire styles, which
 * event_stream() packs into one chunked answer. Afterwards requests() gives back what the server
 * received, filtered by path.
 */
#include "vexa-agent/tests/fake_model_endpoint.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "vexa-core/src/json_document.hpp"

namespace vexa::agent::testing {

namespace {

// The result carries its own quotes and escapes, so the templates below put a bare {} where a JSON
// string belongs.
std::string quoted(std::string_view text) { return core::json::to_compact(core::json::Value(text)); }

}  // namespace

FakeModelEndpoint::FakeModelEndpoint(std::string prefix) : prefix_(std::move(prefix)) {}

std::string FakeModelEndpoint::base_url() const { return server_.url(prefix_); }

void FakeModelEndpoint::script(std::string_view path, std::vector<FakeAnswer> answers) {
  script_absolute(fmt::format("{}/{}", prefix_, path), std::move(answers));
}

void FakeModelEndpoint::script_absolute(std::string path, std::vector<FakeAnswer> answers) {
  // Held by pointer so that copies of the handler advance one count; atomic so that overlapping
  // requests take different indexes.
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  server_.on(std::move(path), [answers = std::move(answers), served](const FakeRequest&) {
    // This also protects the size() - 1 below, which would wrap around for an empty list.
    if (answers.empty()) return FakeAnswer{.status = 500, .body = "no answer scripted"};
    const std::size_t n = served->fetch_add(1);
    // The last answer repeats: with two scripted, requests 0, 1 and 2 get answers 0, 1 and 1.
    return answers[std::min(n, answers.size() - 1)];
  });
}

std::vector<FakeRequest> FakeModelEndpoint::requests(std::string_view path) const {
  const std::string full = fmt::format("{}/{}", prefix_, path);
  std::vector<FakeRequest> out;
  for (FakeRequest& r : server_.requests()) {
    // The comparison is exact and includes the prefix, so a path given to script_absolute() is
    // found here only if it starts with that prefix.
    if (r.path == full) out.push_back(std::move(r));
  }
  return out;
}

std::string sse(std::string_view data, std::string_view event) {
  std::string out;
  if (!event.empty()) out = fmt::format("event: {}\n", event);
  // The blank line ends the event. The data has to be a single line, which compact JSON is because
  // it escapes newlines.
  return out + fmt::format("data: {}\n\n", data);
}

FakeAnswer event_stream(std::vector<std::string> pieces, std::chrono::milliseconds delay) {
  return FakeAnswer{.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}},
                    .chunks = std::move(pieces),
                    .chunk_delay = delay};
}

FakeAnswer plain(int status, std::string body, std::string content_type) {
  return FakeAnswer{.status = status, .headers = {{"Content-Type", std::move(content_type)}}, .body = std::move(body)};
}

std::vector<std::string> chat_completions_text(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  for (const std::string& p : pieces) {
    out.push_back(sse(fmt::format(R"({{"choices":[{{"index":0,"delta":{{"content":{}}}}}]}})", quoted(p))));
  }
  // Not a format string, so its braces are single, unlike the doubled ones in the loop.
  out.push_back(sse(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"));
  out.push_back(sse(R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12}})"));
  out.push_back(sse("[DONE]"));
  return out;
}

std::vector<std::string> anthropic_text(const std::vector<std::string>& pieces) {
  std::vector<std::string> out = {
      sse(R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],)"
          R"("usage":{"input_tokens":10,"output_tokens":1}}})",
          "message_start"),
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
          "content_block_start"),
  };
  for (const std::string& p : pieces) {
    out.push_back(
        sse(fmt::format(R"({{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":{}}}}})",
                        quoted(p)),
            "content_block_delta"));
  }
  out.push_back(sse(R"({"type":"content_block_stop","index":0})", "content_block_stop"));
  // Usage comes in two parts in this style: input tokens in message_start, the final output count
  // here.
  out.push_back(sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})",
                    "message_delta"));
  out.push_back(sse(R"({"type":"message_stop"})", "message_stop"));
  return out;
}

std::vector<std::string> responses_text(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  std::string whole;
  for (const std::string& p : pieces) {
    // The closing event repeats the complete text, so the deltas are joined along the way.
    whole += p;
    out.push_back(sse(fmt::format(R"({{"type":"response.output_text.delta","delta":{}}})", quoted(p)),
                      "response.output_text.delta"));
  }
  out.push_back(
      sse(fmt::format(R"({{"type":"response.completed","response":{{"status":"completed","output":[)"
                      R"({{"type":"message","role":"assistant","content":[{{"type":"output_text","text":{}}}]}}],)"
                      R"("usage":{{"input_tokens":5,"output_tokens":7,"total_tokens":12}}}}}})",
                      quoted(whole)),
          "response.completed"));
  return out;
}

std::string chat_completion_json(std::string_view text) {
  return fmt::format(
      R"({{"choices":[{{"index":0,"message":{{"role":"assistant","content":{}}},"finish_reason":"stop"}}],)"
      R"("usage":{{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12}}}})",
      quoted(text));
}

}  // namespace vexa::agent::testing
