/*
 * Tests how the server opens its OEE database at the start and what it writes there at the stop.
 * One test builds the app over a database path that cannot be opened and asks for a report; the
 * other runs the whole server in a second thread, stops it through a trigger and reads the rows
 * from the file. Both use a temporary folder and captured log lines.
 */
#include <sqlite3.h>

#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-collect/src/oee_step.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/process/app.hpp"
#include "vexa-server/src/process/server_run.hpp"

namespace vexa::server::process {
namespace {

using namespace std::chrono_literals;

class OeeStartup : public vexa::testing::TempDirTest {
 protected:
  // The equipment has no run tag. The temporary stream closes at the end of the statement, so the
  // file is complete before the server reads it.
  void write_oee_json() {
    std::filesystem::create_directories(dir_ / "project");
    std::ofstream(dir_ / "project" / "oee.json")
        << R"({"equipments":[{"id":"s/u","screen_id":"s","unit_id":"u","device_name":"泵"}]})";
  }

  // A member, so the capture is in place before the test body starts anything that logs.
  core::log::ScopedCapture logs_;
};

TEST_F(OeeStartup, AnUnusableDatabaseFileFallsBackToMemory) {
  std::filesystem::create_directories(dir_ / "data" / "oee.sqlite");  // a folder where the file belongs
  // Declared before the app, which uses its executors, so that it is destroyed after it.
  core::AsyncRuntime async(1, 1);
  App app = build_app(dir_, std::nullopt, "console", AppContext{async.executor(), async.blocking()}).value();
  // The warning is checked in two pieces because SQLite's own reason stands between them.
  const std::string warning =
      fmt::format("打开设备统计 SQLite 库 {} 失败（", core::display_path(dir_ / "data" / "oee.sqlite"));
  EXPECT_TRUE(logs_.contains(core::log::Level::kWarn, "orvanta::runtime", warning));
  EXPECT_TRUE(logs_.contains(core::log::Level::kWarn, "orvanta::runtime", "），回退到内存模式"));
  // A report that succeeds shows that the app works without the file, on the default shifts and
  // with no equipment.
  const auto report =
      async.block_on(collect::runtime::oee_report(app.state.runtime, std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(report) << report.error().full();
  EXPECT_EQ(report->shifts, model::default_shifts());
  EXPECT_TRUE(report->equipments.empty());
}

// The segments as the file holds them: status and end_ms - start_ms.
std::vector<std::pair<std::string, std::int64_t>> stored_segments(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  sqlite3* db = nullptr;
  // Read-only mode never creates the file. Before the server has made the file or the table, the
  // prepare fails, `st` stays null and the result is empty, so callers can poll.
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT status, end_ms - start_ms FROM equipment_state_segments ORDER BY id", -1, &st,
                     nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    // The text is copied at once, as SQLite's pointer holds only until the next step.
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_int64(st, 1));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST_F(OeeStartup, StoppingTheServerWritesTheOpenSegmentBack) {
  write_oee_json();
  net::ShutdownTrigger trigger;
  std::promise<net::SocketAddr> started;
  // Port 0 lets the system pick a free port; the callback tells when the server is bound.
  ServerStart start{dir_, net::SocketAddr::v4("127.0.0.1", 0), "console",
                    [&](const net::SocketAddr& bound) { started.set_value(bound); }};
  auto run = std::async(std::launch::async, [&] { return run_server_blocking(start, trigger.signal()); });
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  const std::filesystem::path file = dir_ / "data" / "oee.sqlite";
  // Wait for the first tick's row, then for a few more cycles (all within
  // the ten seconds in which the row itself is not extended).
  for (int i = 0; i < 100 && stored_segments(file).empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(stored_segments(file).size(), 1u);
  // The first row starts with length 0, so any length found later was written afterwards.
  EXPECT_EQ(stored_segments(file)[0].second, 0);
  std::this_thread::sleep_for(3000ms);
  trigger.fire();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(run.get());
  // Still one row, now at least a second long: the stop extended the open segment and did not add
  // another.
  const auto rows = stored_segments(file);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "stop");
  EXPECT_GE(rows[0].second, 1000);
  EXPECT_FALSE(logs_.contains(core::log::Level::kWarn, "orvanta::runtime", "退出前刷盘设备状态段失败"));
}

}  // namespace
}  // namespace vexa::server::process
