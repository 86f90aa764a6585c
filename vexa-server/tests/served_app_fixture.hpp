#pragma once

// The whole application built over the test's data directory and served on a
// free loopback port, with one helper that sends a request on a new
// connection and one that parses a JSON answer. Fixtures derive from it, seed
// their project, then call start_app().

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexa-collect/src/collect_loop.hpp"
#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::server::testing {

class ServedAppTest : public project::testing::StoreTest {
 protected:
  explicit ServedAppTest(unsigned blocking_threads = 2) : runtime_{2, blocking_threads} {}

  // Builds the app over the data directory as it is now and starts serving
  // it; `folders` replaces the desktop's folder opener. With
  // `run_collect_loop_` the collection loop runs as in the server, its first
  // pass finished before this returns.
  void start_app(std::shared_ptr<launch::FolderLauncher> folders = nullptr) {
    app_ = process::build_app(
               dir_, net::SocketAddr::v4("127.0.0.1", 8620), "console",
               process::AppContext{
                   runtime_.executor(), runtime_.blocking(), plugin_tools_, {}, runtime_.outward(), runtime_.chat()},
               std::move(folders))
               .value();
    if (run_collect_loop_) {
      loop_ = collect::runtime::spawn_collect_loop(app_.state.runtime, runtime_.executor());
      runtime_.block_on(collect::runtime::await_generation(app_.state.runtime, 1, std::chrono::seconds(30)));
    }
    server_ = std::make_unique<TestServer>(net::Router(*app_.router), net::HttpServerOptions{});
  }

  void TearDown() override {
    // A stopped loop answers every wait for a pass, so that no handler of
    // the server still waits on the runtime when the server goes.
    loop_.abort();
    server_.reset();
    StoreTest::TearDown();
  }

  // One request on a new connection; a body goes with `content_type` (none
  // when it is empty).
  ClientResponse call(const std::string& method, const std::string& target, std::optional<std::string> body = {},
                      const std::string& content_type = "application/json") {
    HttpTestClient client(server_->port(), request_timeout_);
    std::vector<std::pair<std::string, std::string>> headers;
    if (body && !content_type.empty()) headers.emplace_back("content-type", content_type);
    auto res = client.request(method, target, headers, body.value_or(""));
    EXPECT_TRUE(res.has_value()) << method << " " << target;
    return res ? std::move(*res) : ClientResponse{};
  }

  static core::json::Value parsed(const ClientResponse& res) {
    auto v = core::json::parse_value(res.body);
    EXPECT_TRUE(v.has_value()) << res.body;
    return v ? std::move(*v) : core::json::Value();
  }

  std::chrono::milliseconds request_timeout_ = std::chrono::seconds(10);
  // The endpoints that change the project wait for the runtime's pass over
  // their write, which the collection loop runs.
  bool run_collect_loop_ = false;
  // The plug-in side of the MCP tools that start_app() builds with; none:
  // the server's own stand-in.
  std::shared_ptr<const vexa::server::mcp::PluginTools> plugin_tools_;
  core::AsyncRuntime runtime_;
  process::App app_;
  collect::runtime::CollectLoopHandle loop_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace vexa::server::testing
