#pragma once

// A fake ZENTRA gateway on a loopback port: the six read paths with scripted
// answers, request counts per path, and the check that nothing else is asked.

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vexa-collect/src/zentra_ops.hpp"
#include "vexa-http/tests/fake_http_server.hpp"

namespace vexa::testing {

class FakeGateway {
 public:
  FakeGateway() {
    answer(collect::zentra_paths::kHeartbeat, R"({"code":0,"time":"2026-12-21 08:00:00"})");
    answer(collect::zentra_paths::kInfo, R"({"software-ver":"3.2.1"})");
    answer(collect::zentra_paths::kDeviceConfig, R"({"device_params":[]})");
    answer(collect::zentra_paths::kInnerConfig, R"({"innerVariables":[]})");
    answer(collect::zentra_paths::kRead, R"({"tagDatas":{}})");
    answer(collect::zentra_paths::kReadExt, R"({"tagDatas":{}})");
  }

  void answer(std::string_view path, std::string body, int status = 200) {
    server_.on(
        std::string(path),
        FakeAnswer{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)});
  }
  void answer(std::string_view path, FakeAnswer a) { server_.on(std::string(path), std::move(a)); }
  void answer(std::string_view path, FakeHandler h) { server_.on(std::string(path), std::move(h)); }

  std::string url() const { return server_.url(); }
  std::uint16_t port() const { return server_.port(); }
  std::size_t count(std::string_view path) const { return server_.count(path); }
  std::vector<FakeRequest> requests() const { return server_.requests(); }
  std::size_t total() const { return server_.requests().size(); }

  // Every request so far was a POST to one of the six read paths.
  void expect_only_read_paths() const {
    const std::set<std::string_view> allowed = {
        collect::zentra_paths::kHeartbeat,   collect::zentra_paths::kInfo, collect::zentra_paths::kDeviceConfig,
        collect::zentra_paths::kInnerConfig, collect::zentra_paths::kRead, collect::zentra_paths::kReadExt,
    };
    for (const FakeRequest& r : server_.requests()) {
      EXPECT_TRUE(allowed.contains(r.target)) << r.target;
      EXPECT_EQ(r.method, "POST") << r.target;
    }
  }

 private:
  FakeHttpServer server_;
};

}  // namespace vexa::testing
