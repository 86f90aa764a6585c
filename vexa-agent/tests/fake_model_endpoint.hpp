#pragma once

// A fake model endpoint for tests of the model client: a FakeHttpServer on
// 127.0.0.1 (free port) that serves POST <prefix>/chat/completions,
// <prefix>/messages and <prefix>/responses from scripts and records every
// request. Link `vexa_fake_model`.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-http/tests/fake_http_server.hpp"

namespace vexa::agent::testing {

using vexa::testing::FakeAnswer;
using vexa::testing::FakeRequest;

class FakeModelEndpoint {
 public:
  explicit FakeModelEndpoint(std::string prefix = "/v1");

  // "http://127.0.0.1:<port><prefix>", the base URL of a Model.
  std::string base_url() const;
  std::string url(std::string_view path) const { return server_.url(path); }

  // The answers of the endpoint `path` ("chat/completions", "messages",
  // "responses", or any other path below the prefix): the n-th request gets
  // answers[n], every later one the last answer. Replaces an earlier script.
  void script(std::string_view path, std::vector<FakeAnswer> answers);
  // Scripts a path outside the prefix ("/elsewhere"), for redirects.
  void script_absolute(std::string path, std::vector<FakeAnswer> answers);

  // The requests that came for `path` (below the prefix), in order.
  std::vector<FakeRequest> requests(std::string_view path) const;
  // Every request so far, in order.
  std::vector<FakeRequest> requests() const { return server_.requests(); }

  vexa::testing::FakeHttpServer& server() { return server_; }

 private:
  std::string prefix_;
  vexa::testing::FakeHttpServer server_;
};

// One event in the wire form: "event: <name>\n" when a name is given, then
// "data: <data>\n\n".
std::string sse(std::string_view data, std::string_view event = {});

// A 200 event stream ("text/event-stream; charset=utf-8") whose chunks are
// `pieces` as given, `delay` apart.
FakeAnswer event_stream(std::vector<std::string> pieces, std::chrono::milliseconds delay = {});

// A plain answer with `body` and the content type (JSON by default).
FakeAnswer plain(int status, std::string body, std::string content_type = "application/json");

// Streams of text pieces in the three vocabularies, with their end events.
std::vector<std::string> chat_completions_text(const std::vector<std::string>& pieces);
std::vector<std::string> anthropic_text(const std::vector<std::string>& pieces);
std::vector<std::string> responses_text(const std::vector<std::string>& pieces);

// A plain chat-completions answer whose one choice says `text`.
std::string chat_completion_json(std::string_view text);

}  // namespace vexa::agent::testing
