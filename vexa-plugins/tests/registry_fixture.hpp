#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/src/registry_sync.hpp"
#include "vexa-plugins/tests/registry_server.hpp"

namespace vexa::plugins::testing {

// A plug-ins folder in a temporary directory, the loopback index server as
// the official source, and the registry's pools from a small runtime.
class RegistryTest : public vexa::testing::TempDirTest {
 protected:
  RegistryTest() : runtime_(1, 2), official_env_("VEXA_OFFICIAL_PLUGINS_URL", server_.official_url().c_str()) {
    io_.blocking = runtime_.blocking();
    io_.outward = runtime_.outward();
    // A proxy in the process's environment must not reach the tests.
    io_.environment = [](std::string_view) { return std::optional<std::string>(); };
  }
  void SetUp() override {
    TempDirTest::SetUp();
    plugins_ = dir_ / "plugins";
  }

  core::AsyncRuntime runtime_;
  vexa::testing::RegistryServer server_;
  vexa::testing::ScopedEnv official_env_;
  registry::RegistryIo io_;
  std::filesystem::path plugins_;
};

}  // namespace vexa::plugins::testing
