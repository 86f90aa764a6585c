#pragma once

// The whole application behind a real listener on a free loopback port, over
// a fresh data directory, with a fake gateway beside it that checks at the
// end that only its read paths were asked.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/app.hpp"
#include "vexa-server/tests/http_test_client.hpp"

namespace vexa::server::testing {

class LiveServerTest : public vexa::testing::TempDirTest {
 protected:
  ~LiveServerTest() override { gateway_.expect_only_read_paths(); }

  // Writes `files` (relative to the data directory), then starts the server.
  void start(const std::vector<std::pair<std::string, std::string>>& files = {}) {
    for (const auto& [name, text] : files) {
      const std::filesystem::path p = dir_ / name;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text;
    }
    app_ = build_app(dir_, SocketAddr::v4("127.0.0.1", 8620), "console",
                     AppContext{runtime_.executor(), runtime_.blocking()});
    server_ = std::make_unique<TestServer>(Router(*app_.router), HttpServerOptions{});
  }

  void TearDown() override {
    server_.reset();
    TempDirTest::TearDown();
  }

  // One request on a new connection; a body goes with `content_type`.
  ClientResponse call(const std::string& method, const std::string& target, std::optional<std::string> body = {},
                      const std::string& content_type = "application/json") {
    HttpTestClient client(server_->port());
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

  collect::Runtime& runtime() { return *app_.state.runtime; }
  std::filesystem::path collect_file() const { return dir_ / "project" / "collect.json"; }

  vexa::testing::FakeGateway gateway_;
  core::AsyncRuntime runtime_{2, 2};
  App app_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace vexa::server::testing
