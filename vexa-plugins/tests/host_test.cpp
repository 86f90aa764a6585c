// The plug-in table: loading a plug-ins folder, lookups, reloading one
// folder, switching plug-ins on and off, stopping their programs.
#include "vexa-plugins/src/host.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa-plugins/src/supervisor.hpp"
#include "vexa-plugins/tests/host_fixture.hpp"

namespace vexa::plugins::host {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::put;
using testing::write_plugin;

class HostTest : public testing::HostFixture {
 protected:
  Strings ids() const {
    Strings out;
    for (const auto& e : host_->entries()) out.push_back(e->id());
    return out;
  }

  // The host over one plug-in "demo" whose program has been started.
  std::shared_ptr<PluginEntry> running_demo() {
    make_plugin("demo", {"bin/test_plugin", {"mcp"}, {}});
    open_host();
    auto demo = entry("demo");
    runtime_.block_on(start_session(host_, demo));
    return demo;
  }
};

TEST_F(HostTest, LoadsEveryPluginFolderWithItsState) {
  make_plugin("good");
  write_plugin(store::plugin_dir(paths_, "wrong-id"), "other", "1.0.0");
  write_plugin(store::plugin_dir(paths_, "decl"), "decl", "1.0.0");
  fs::create_directories(store::plugin_dir(paths_, "empty"));
  write_plugin(paths_.plugins / ".staging" / "x", "x", "1.0.0");
  put(paths_.plugins / "notes.txt", "not a plug-in");
  open_host();

  EXPECT_EQ(ids(), (Strings{"decl", "empty", "good", "wrong-id"}));
  struct Expected {
    std::string id;
    PluginState state;
    std::string load_error_start;
  };
  const Expected expected[] = {
      {"decl", PluginState::kDeclarative, ""},
      {"empty", PluginState::kBroken, "读不到 plugin.json："},
      {"good", PluginState::kStopped, ""},
      {"wrong-id", PluginState::kBroken, "目录名 wrong-id 和说明书 id other 不一致"},
  };
  for (const Expected& e : expected) {
    const auto found = host_->find_plugin(e.id);
    ASSERT_TRUE(found) << e.id;
    EXPECT_EQ(state_word(found->status().read([](const ProcessStatus& s) { return s.state; })), state_word(e.state))
        << e.id;
    EXPECT_EQ(found->manifest().has_value(), e.load_error_start.empty()) << e.id;
    EXPECT_TRUE(found->load_error().value_or("").starts_with(e.load_error_start)) << e.id;
    EXPECT_EQ(found->dir(), store::plugin_dir(paths_, e.id));
  }
  EXPECT_GT(host_->find_plugin("empty")->load_error()->size(), std::string("读不到 plugin.json：").size());
  EXPECT_FALSE(host_->is_installed(".staging"));
  EXPECT_FALSE(host_->is_installed("goo"));
  EXPECT_FALSE(host_->is_installed("GOOD"));
  EXPECT_TRUE(host_->is_installed("good"));
}

TEST_F(HostTest, OrdersIdsByTheirBytesAndCopesWithoutAFolder) {
  open_host();
  EXPECT_TRUE(host_->entries().empty());
  for (const char* id : {"b", "ab", "a1", "a-1", "a"}) write_plugin(store::plugin_dir(paths_, id), id, "1.0.0");
  open_host();
  const auto snapshot = host_->entries();
  EXPECT_EQ(ids(), (Strings{"a", "a-1", "a1", "ab", "b"}));
  fs::remove_all(store::plugin_dir(paths_, "a"));
  host_->reload_installed("a");
  EXPECT_EQ(snapshot.size(), 5u) << "a snapshot keeps what it held";
}

TEST_F(HostTest, ReloadingOneFolderReplacesAddsOrRemovesItsEntry) {
  write_plugin(store::plugin_dir(paths_, "demo"), "other", "1.0.0");
  write_plugin(store::plugin_dir(paths_, "kept"), "kept", "1.0.0");
  open_host();
  const auto kept = host_->find_plugin("kept");
  const auto broken = host_->find_plugin("demo");
  broken->status().update([](ProcessStatus& s) { s.failures = 5; });

  write_plugin(store::plugin_dir(paths_, "demo"), "demo", "1.0.1");
  host_->reload_installed("demo");
  const auto fixed = host_->find_plugin("demo");
  ASSERT_TRUE(fixed);
  EXPECT_NE(fixed, broken);
  EXPECT_EQ(fixed->manifest()->version, "1.0.1");
  EXPECT_EQ(status("demo").state, PluginState::kDeclarative);
  EXPECT_EQ(status("demo").failures, 0u) << "a fresh entry carries nothing over";
  EXPECT_EQ(host_->find_plugin("kept"), kept) << "other entries stay as they are";

  write_plugin(store::plugin_dir(paths_, "new"), "new", "1.0.0");
  host_->reload_installed("new");
  EXPECT_EQ(ids(), (Strings{"demo", "kept", "new"}));

  fs::remove_all(store::plugin_dir(paths_, "demo"));
  host_->reload_installed("demo");
  EXPECT_FALSE(host_->find_plugin("demo"));
  host_->reload_installed("never-there");
  EXPECT_EQ(ids(), (Strings{"kept", "new"}));
}

TEST_F(HostTest, SwitchingWritesTheSettingsAndTheLog) {
  write_plugin(store::plugin_dir(paths_, "decl"), "decl", "1.0.0");
  open_host();
  const fs::path settings_file = paths_.plugins / store::kSettingsFile;

  auto unknown = runtime_.block_on(set_plugin_enabled(host_, "nope", false));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "没有装插件「nope」");
  EXPECT_EQ(unknown.error().kind(), core::ErrorKind::kNotFound);
  EXPECT_FALSE(fs::exists(settings_file));

  ASSERT_TRUE(runtime_.block_on(set_plugin_enabled(host_, "decl", false)));
  EXPECT_FALSE(store::load_settings(paths_).plugins.at("decl").enabled);
  EXPECT_FALSE(host_->plugin_setting("decl").enabled);
  EXPECT_TRUE(logged("decl", "[本体] 已停用"));
  ASSERT_TRUE(runtime_.block_on(set_plugin_enabled(host_, "decl", true)));
  const store::PluginSetting on = store::load_settings(paths_).plugins.at("decl");
  EXPECT_EQ(on, store::PluginSetting{}) << "a new entry has the defaults";
  EXPECT_TRUE(logged("decl", "[本体] 已启用"));
  EXPECT_EQ(log_of("decl"), (Strings{"[本体] 已停用", "[本体] 已启用"})) << "no stop lines without processes";
  EXPECT_EQ(status("decl").state, PluginState::kDeclarative) << "a plug-in without run stays declarative";
}

TEST_F(HostTest, AnUnsavableSettingsFileChangesNothing) {
  write_plugin(store::plugin_dir(paths_, "decl"), "decl", "1.0.0");
  open_host();
  fs::create_directories(paths_.plugins / store::kSettingsTempFile);  // the save's temporary cannot be written
  auto saved = runtime_.block_on(set_plugin_enabled(host_, "decl", false));
  EXPECT_FALSE(saved);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(log_of("decl").empty());
}

TEST_F(HostTest, EnablingClearsTheFailuresAndShowsStoppedEvenWhileRunning) {
  const auto demo = running_demo();
  ASSERT_EQ(status("demo").state, PluginState::kRunning) << status("demo").last_error.value_or("");
  demo->status().update([this](ProcessStatus& s) {
    s.failures = 4;
    s.retry_at = now() + std::chrono::seconds(16);
  });
  ASSERT_TRUE(runtime_.block_on(set_plugin_enabled(host_, "demo", true)));
  const ProcessStatus after = status("demo");
  EXPECT_EQ(after.state, PluginState::kStopped);
  EXPECT_EQ(after.failures, 0u);
  EXPECT_FALSE(after.retry_at);
  EXPECT_TRUE(after.pid) << "the program runs on";
}

TEST_F(HostTest, DisablingWaitsForTheSessionAndEndsTheProgram) {
  const auto demo = running_demo();
  ASSERT_EQ(status("demo").state, PluginState::kRunning) << status("demo").last_error.value_or("");
  const auto pids = started_pids("demo");
  ASSERT_EQ(pids.size(), 1u);

  // A call in progress holds the session; the stop waits for it.
  auto held = runtime_.block_on(demo->session_lock().lock());
  std::thread release([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.release();
  });
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(runtime_.block_on(set_plugin_enabled(host_, "demo", false)));
  release.join();
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(250));

  EXPECT_TRUE(process_gone(pids[0]));
  const ProcessStatus after = status("demo");
  EXPECT_FALSE(after.pid);
  EXPECT_FALSE(after.started_at);
  EXPECT_EQ(after.state, PluginState::kRunning) << "the state word is left as it was";
  EXPECT_TRUE(logged("demo", "[本体] 已停用"));
  const Strings log = log_of("demo");
  const auto stopped = std::find(log.begin(), log.end(), "[本体] 已停止");
  ASSERT_NE(stopped, log.end());
  EXPECT_EQ(std::next(stopped), std::find(log.begin(), log.end(), "[本体] 已停用"));
}

// Release builds do not check the lock order.
#ifndef NDEBUG
TEST_F(HostTest, TheServiceLockIsNeverTakenInsideTheServiceStatusLock) {
  write_plugin(store::plugin_dir(paths_, "decl"), "decl", "1.0.0");
  open_host();
  const auto decl = entry("decl");
  decl->service().update([&](auto&) { decl->service_status().update([](ServiceStatus&) {}); });  // the allowed order
  EXPECT_DEATH(decl->service_status().update([&](ServiceStatus&) { decl->service().update([](auto&) {}); }),
               "lock order violated");
}
#endif

}  // namespace
}  // namespace vexa::plugins::host
