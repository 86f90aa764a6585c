#pragma once

// The served application for the plug-in endpoints' tests: requests with
// headers of their own, a caller on another machine, the text of a REST
// error, and the plug-in host shut down before the application goes.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-plugins/src/host.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::testing {

using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

class PluginServedTest : public ServedAppTest {
 protected:
  using Headers = RequestHeaders;
  // A Host header that names another machine.
  static constexpr std::string_view kRemoteHost = "192.0.2.10:8620";

  void TearDown() override {
    if (app_.state.plugins) runtime_.block_on(app_.state.plugins->shut_down());
    ServedAppTest::TearDown();
  }

  ClientResponse send(const std::string& method, const std::string& target, const std::string& body = "",
                      Headers headers = {}) {
    HttpTestClient client(server_->port(), std::chrono::seconds(60));
    auto res = client.request(method, target, headers, body);
    EXPECT_TRUE(res.has_value()) << method << " " << target;
    return res ? std::move(*res) : ClientResponse{};
  }
  ClientResponse post_json(const std::string& target, const std::string& body, Headers more = {}) {
    more.emplace_back("content-type", "application/json");
    return send("POST", target, body, std::move(more));
  }
  static Headers remote() { return {{"host", std::string(kRemoteHost)}}; }

  // The `error` of a REST error answer.
  static std::string error_of(const ClientResponse& res) {
    const core::json::Value v = parsed(res);
    const core::json::Value* e = v.find("error");
    return e ? e->as_string() : "(no error) " + res.body;
  }
};

}  // namespace vexa::server::testing
