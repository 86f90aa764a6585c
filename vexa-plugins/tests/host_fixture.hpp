#pragma once

// A plug-in host over the fixture's data folder, on a clock that moves only
// when the test moves it, and the reading of the plug-ins' logs.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vexa-core/tests/process_state.hpp"
#include "vexa-plugins/src/host.hpp"
#include "vexa-plugins/tests/plugin_fixture.hpp"

namespace vexa::plugins::testing {

class HostFixture : public PluginFixture {
 protected:
  void TearDown() override {
    if (host_) runtime_.block_on(host_->shut_down());
    host_.reset();
    PluginFixture::TearDown();
  }

  fs::path data_dir() const { return dir_ / "data"; }

  // The host over the data folder as it is now.
  std::shared_ptr<host::PluginHost>& open_host(std::chrono::milliseconds handshake_limit = host::kHandshakeLimit) {
    host::HostContext context;
    context.blocking = runtime_.blocking();
    context.io = runtime_.executor();
    context.clock = [this] { return now(); };
    context.handshake_limit = handshake_limit;
    host_ = host::new_host(data_dir(), "0.2.0", std::move(context));
    return host_;
  }

  // With `clock_runs_` set before open_host() the clock also moves in real time.
  host::SteadyTime now() const {
    const host::SteadyTime moved = kEpoch + std::chrono::nanoseconds(offset_.load());
    return clock_runs_ ? moved + (std::chrono::steady_clock::now() - clock_start_) : moved;
  }
  void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }

  std::shared_ptr<host::PluginEntry> entry(const std::string& id) const {
    auto e = host_->find_plugin(id);
    EXPECT_TRUE(e) << id;
    return e;
  }
  host::ProcessStatus status(const std::string& id) const {
    return entry(id)->status().read([](const host::ProcessStatus& s) { return s; });
  }
  host::ServiceStatus service_status(const std::string& id) const {
    return entry(id)->service_status().read([](const host::ServiceStatus& s) { return s; });
  }

  // The messages of `<logs>/<id>.log`, without their time stamps.
  std::vector<std::string> log_of(const std::string& id) const {
    std::vector<std::string> out;
    std::ifstream in(store::log_path(paths_, id));
    for (std::string line; std::getline(in, line);) {
      out.push_back(line.size() > kStampBytes ? line.substr(kStampBytes) : line);
    }
    return out;
  }
  // Waits up to `limit` for `message` in the log of `id`.
  bool logged(const std::string& id, const std::string& message,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return eventually(
        [&] {
          for (const std::string& m : log_of(id)) {
            if (m == message) return true;
          }
          return false;
        },
        limit);
  }

  // Polls `done` every 10 ms for up to `limit`.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Whether the process `pid` is gone (or a zombie nobody reaps).
  static bool process_gone(int pid) { return vexa::testing::process_ended(pid); }

  // The pids of the starts the test program recorded in `<plugins>/<id>/state`.
  std::vector<int> started_pids(const std::string& id) const {
    std::vector<int> out;
    for (const json::Value& r : trace(store::plugin_dir(paths_, id) / store::kStateDir)) {
      if (r.find("event")->as_string() == "start") out.push_back(static_cast<int>(r.find("pid")->as_unsigned()));
    }
    return out;
  }

  static constexpr std::size_t kStampBytes = 20;  // "%Y-%m-%d %H:%M:%S "
  static inline const host::SteadyTime kEpoch = host::SteadyTime(std::chrono::hours(1000));
  std::atomic<std::int64_t> offset_{0};
  bool clock_runs_ = false;
  const std::chrono::steady_clock::time_point clock_start_ = std::chrono::steady_clock::now();
  std::shared_ptr<host::PluginHost> host_;
};

}  // namespace vexa::plugins::testing
