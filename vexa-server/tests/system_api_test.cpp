/*
 * Checks the health reply at three depths and the symbol list at one. health_report is called with
 * fixed facts and a fixed clock to pin the exact JSON and the uptime rounding, and then the
 * asynchronous health handler runs against a real project folder to show how those facts are
 * gathered. The symbol test reads the reply of list_symbols, which needs no state.
 */
#include "vexa-project/src/project_source.hpp"
#include "vexa-server/src/api/system_api.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vexa-collect/src/runtime.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-project/src/project_store.hpp"
#include "vexa-server/src/api/api_error.hpp"

namespace vexa::server::api {
namespace {

using namespace std::chrono_literals;

// The body is compared as one string, so a moved, renamed or added key fails the test. The elapsed
// 61999 ms must print as 61, cut and not rounded. The platform is a literal, which ties the
// expectation to a Linux x86_64 build.
TEST(HealthTest, ReportsItsKeysInOrder) {
  net::AppState state;
  state.mode = "windows_service";
  state.data_dir = "/var/lib/orvanta/data";
  state.started = std::chrono::steady_clock::time_point(100s);
  const HealthFacts facts{3, model::SourceMode::kZentra, 2};
  const net::Response res = json_reply(200, health_report(state, facts, state.started + 61999ms));
  EXPECT_EQ(res.body, fmt::format(R"({{"name":"Orvanta","version":"0.2.0","read_only":true,"screen_count":3,)"
                                  R"("datasource_mode":"zentra","active_alarm_count":2,"uptime_sec":61,)"
                                  R"("service_mode":"windows_service","pid":{},"platform":"linux-x86_64",)"
                                  R"("data_dir":"/var/lib/orvanta/data"}})",
                                  ::getpid()));
}

// The current time is a parameter, so no waiting is needed: 3599999 ms gives 3599. A start that
// lies 5 seconds ahead must give 0, as a negative count has no place in an unsigned number.
TEST(HealthTest, UptimeCountsWholeSecondsAndNeverGoesBelowZero) {
  net::AppState state;
  state.started = std::chrono::steady_clock::time_point(100s);
  const std::pair<std::chrono::nanoseconds, std::uint64_t> cases[] = {
      {-5s, 0}, {0s, 0}, {999ms, 0}, {1s, 1}, {3599999ms, 3599},
  };
  for (const auto& [elapsed, uptime] : cases) {
    EXPECT_EQ(health_report(state, {}, state.started + elapsed).uptime_sec, uptime) << elapsed.count();
  }
}

TEST(HealthTest, CountsTheScreensAndReadsTheSourceMode) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart, and remove_all clears what an earlier process with
  // the same id may have left.
  const fs::path data = fs::path(::testing::TempDir()) / ("health-test-" + std::to_string(::getpid()));
  fs::remove_all(data);
  // Declared before state, so it is destroyed after it; state holds the executor taken from this
  // runtime.
  core::AsyncRuntime runtime{1, 1};
  net::AppState state;
  state.data_dir = data;
  state.mode = "console";
  state.blocking = runtime.blocking();
  state.project = std::make_shared<const net::ProjectStore>(net::ProjectStore{data});
  state.runtime = std::make_shared<collect::Runtime>(data, project::store_source(*state.project));
  // Blocks until the asynchronous handler has finished. Each call asks the same state again, so
  // the second one shows that new folders are noticed without rebuilding it.
  auto health_body = [&] { return runtime.block_on(health(state)).body; };
  // No project at all.
  EXPECT_NE(health_body().find(R"("screen_count":0,"datasource_mode":"sim")"), std::string::npos);

  fs::create_directories(data / "project" / "screens" / "line-1");
  fs::create_directories(data / "project" / "screens" / "line-2");
  // Of the four entries under screens, the folder without a screen.json and the plain file must
  // not count, which leaves 2.
  fs::create_directories(data / "project" / "screens" / "empty");
  std::FILE* marker = std::fopen((data / "project" / "screens" / "marker.txt").c_str(), "w");
  std::fclose(marker);
  for (const char* id : {"line-1", "line-2"}) {
    model::Screen screen;
    screen.id = id;
    screen.title = id;
    screen.archetype = "process";
    std::FILE* f = std::fopen((data / "project" / "screens" / id / "screen.json").c_str(), "w");
    std::fputs(model::screen_file_text(screen).c_str(), f);
    std::fclose(f);
  }
  const std::string body = health_body();
  EXPECT_NE(body.find(R"("screen_count":2,)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("service_mode":"console")"), std::string::npos) << body;
}

TEST(SymbolsTest, ListsTheBuiltInCatalogue) {
  const net::Response res = list_symbols();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("content-type"), "application/json");
  const auto first = res.body.find(R"({"count":75,"items":[{"id":"光伏阵列.svg","name":"光伏阵列","kind":null,)"
                                   R"("match":["光伏","组件","方阵","PV"]},)");
  // Position 0 means the body begins with this text. An entry without a kind carries null instead
  // of leaving the key out, and Chinese text is sent unescaped.
  EXPECT_EQ(first, 0u) << res.body.substr(0, 200);
  EXPECT_NE(res.body.find(R"({"id":"离心泵.svg","name":"离心泵","kind":"pump",)"), std::string::npos);
  EXPECT_TRUE(res.body.ends_with("]}"));
}

}  // namespace
}  // namespace vexa::server::api
