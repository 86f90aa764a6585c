#pragma once

// The command-line client run in the test's process against a scripted
// loopback stub of /mcp and /api/health, with a recording page opener.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-server/src/cli/run.hpp"
#include "vexa-server/tests/fake_folder_launcher.hpp"

namespace vexa::server::testing {

struct CliOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

class CliStubTest : public vexa::testing::TempDirTest {
 protected:
  using Json = core::json::Value;

  void SetUp() override {
    TempDirTest::SetUp();
    stub_.on("/mcp", [this](const vexa::testing::FakeRequest& req) { return answer_mcp(req); });
  }

  // One client run with `--server` aimed at the stub (unless `server_` is
  // cleared), no environment, the fake opener.
  CliOutcome vexa(std::vector<std::string> args) {
    if (!server_.empty()) args.insert(args.begin(), {"--server", server_});
    std::ostringstream out, err;
    vexa::server::cli::RunContext context{[this](std::string_view name) -> std::optional<std::string> {
                                            return name == "VEXA_SERVER" ? env_server_ : std::nullopt;
                                          },
                                          launcher_};
    const int code = vexa::server::cli::run(args, out, err, context);
    return {code, out.str(), err.str()};
  }

  // The bodies of the tools/call requests so far.
  std::vector<std::string> calls() const {
    std::vector<std::string> bodies;
    for (const auto& r : stub_.requests()) {
      if (r.path == "/mcp" && r.body.find("\"tools/call\"") != std::string::npos) bodies.push_back(r.body);
    }
    return bodies;
  }

  static vexa::testing::FakeAnswer json_answer(std::string body, int status = 200) {
    return {status, {{"Content-Type", "application/json"}}, std::move(body)};
  }
  // A tools/call result with `content` (a JSON array text).
  static vexa::testing::FakeAnswer result(const std::string& content, bool is_error = false) {
    return json_answer(R"({"jsonrpc":"2.0","id":1,"result":{"content":)" + content + R"(,"isError":)" +
                       (is_error ? "true" : "false") + "}}");
  }

  vexa::testing::FakeAnswer answer_mcp(const vexa::testing::FakeRequest& req) {
    auto body = core::json::parse_value(req.body);
    const Json* method = body ? body->find("method") : nullptr;
    if (method != nullptr && method->as_string() == "tools/list") {
      std::lock_guard lock(mutex_);
      return list_answer_ ? *list_answer_
                          : json_answer(R"({"jsonrpc":"2.0","id":1,"result":{"tools":)" + tools_ + "}}");
    }
    std::lock_guard lock(mutex_);
    return on_call_ ? on_call_(*body->find("params")) : result("[]");
  }

  void on_call(std::function<vexa::testing::FakeAnswer(const Json& params)> f) {
    std::lock_guard lock(mutex_);
    on_call_ = std::move(f);
  }
  void list_answer(vexa::testing::FakeAnswer a) {
    std::lock_guard lock(mutex_);
    list_answer_ = std::move(a);
  }

  vexa::testing::FakeHttpServer stub_;
  std::string server_ = stub_.url();
  std::optional<std::string> env_server_;
  std::shared_ptr<FakeFolderLauncher> launcher_ = std::make_shared<FakeFolderLauncher>();
  std::mutex mutex_;
  // The catalogue that tools/list answers, a JSON array text; set before a run.
  std::string tools_ = R"([
    {"name":"vexa_tags_list","description":"列出点表。可按前缀过滤。","inputSchema":{"type":"object",
      "properties":{"limit":{"type":"integer","description":"最多几条"},"prefix":{"type":"string"}}}},
    {"name":"vexa_get_screen","description":"读一张画面\n第二行","inputSchema":{"required":["id"],
      "properties":{"id":{"type":"string","description":"画面 ID"},
                    "view":{"type":"string","enum":["3d","visual","2d"],"description":"视图"},
                    "width":{"type":"integer"},"flag":{"type":"boolean","enum":[1,2]}}}},
    {"name":"plugin__x__a/../b","description":"A plug-in tool that answers with a picture and goes on for well over sixty characters of text"},
    {"name":"vexa_exactly_twenty_two_cha","description":"二十二"}
  ])";
  std::function<vexa::testing::FakeAnswer(const Json& params)> on_call_;  // guarded by mutex_
  std::optional<vexa::testing::FakeAnswer> list_answer_;                  // guarded by mutex_
};

}  // namespace vexa::server::testing
