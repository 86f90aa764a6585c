#pragma once

// The whole application behind a real listener on a free loopback port, over
// a fresh data directory, with a fake gateway beside it that checks at the
// end that only its read paths were asked.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-collect/tests/fake_gateway.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"

namespace vexa::server::testing {

// The fake gateway sits in a base of its own, listed before the served app,
// so that it is made first and goes last: the application's collect loop may
// call it until the application itself is gone.
struct FakeGatewayBase {
  vexa::testing::FakeGateway gateway_;
};

class LiveServerTest : public FakeGatewayBase, public ServedAppTest {
 protected:
  LiveServerTest() { run_collect_loop_ = true; }
  ~LiveServerTest() override { gateway_.expect_only_read_paths(); }

  // Writes `files` (relative to the data directory), then starts the server.
  void start(const std::vector<std::pair<std::string, std::string>>& files = {}) {
    for (const auto& [name, text] : files) {
      const std::filesystem::path p = dir_ / name;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text;
    }
    start_app();
  }

  collect::Runtime& runtime() { return *app_.state.runtime; }
  std::filesystem::path collect_file() const { return dir_ / "project" / "collect.json"; }
};

}  // namespace vexa::server::testing
