#pragma once

// A project store with its write lock and blocking pool, for the tests of the
// operations that change the project, and a table of installed drivers.

#include <map>
#include <memory>
#include <string>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-project/src/driver_protocols.hpp"
#include "vexa-project/src/project_write.hpp"
#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::project::testing {

class FakeDrivers final : public DriverProtocols {
 public:
  std::optional<model::DriverSpec> driver_spec(std::string_view plugin_id) const override {
    const auto it = drivers.find(std::string(plugin_id));
    if (it == drivers.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, model::DriverSpec> drivers;
};

class OpsTest : public StoreTest {
 protected:
  OpsTest() : runtime_(1, 2) {}

  void SetUp() override {
    StoreTest::SetUp();
    writer_ = ProjectWriter{std::make_shared<const ProjectStore>(dir_),
                            std::make_shared<core::AsyncMutex>(runtime_.executor()), runtime_.blocking()};
  }

  template <typename T>
  T run(asio::awaitable<T> op) {
    return runtime_.block_on(std::move(op));
  }

  core::AsyncRuntime runtime_;
  ProjectWriter writer_;
  FakeDrivers drivers_;
};

}  // namespace vexa::project::testing
