#pragma once

// The served application of the plug-in endpoints' tests: requests on new
// connections, the Host of a caller on another machine, the `error` of a
// REST error body, and the plug-in host shut down before the server goes.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa-plugins/src/host.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::testing {

// `bytes` as the file `file`, its folders made first.
inline void put(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class PluginsServedTest : public ServedAppTest {
 protected:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // A Host that names no address of this machine: the caller counts as remote.
  static constexpr std::string_view kRemoteHost = "192.0.2.10:8620";

  void SetUp() override {
    ServedAppTest::SetUp();
    std::signal(SIGPIPE, SIG_IGN);
    if (data_dir_not_utf8_) {
      // A data directory that some systems give: its name is no UTF-8.
      temp_root_ = dir_;
      dir_ /= "data-\xff\xfe";
      std::filesystem::create_directories(dir_);
    }
  }
  void TearDown() override {
    if (app_.state.plugins) runtime_.block_on(app_.state.plugins->shut_down());
    ServedAppTest::TearDown();
    if (!temp_root_.empty()) dir_ = temp_root_;  // removed whole by the fixture
  }

  // Set by a derived fixture's constructor: the data directory is a folder
  // of the test's folder whose name is not UTF-8.
  bool data_dir_not_utf8_ = false;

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

  static std::string error_of(const ClientResponse& res) {
    const core::json::Value v = parsed(res);
    const core::json::Value* e = v.find("error");
    return e ? e->as_string() : "(no error) " + res.body;
  }

 private:
  std::filesystem::path temp_root_;
};

}  // namespace vexa::server::testing
