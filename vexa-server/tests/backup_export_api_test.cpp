/*
 * Exercises the project export over HTTP: the query switch for data, the response headers,
 * password masking, piecewise sending and the removal of the temporary package. The first fixture
 * writes a small project and starts the app on it; the second runs the whole server with a
 * collector writing to the databases during the export. The stream is also driven directly,
 * without a server, to check piece sizes and the clean-up step. Removal can come slightly after
 * the client has its last byte, so the HTTP tests poll the export folder instead of looking once.
 */
#include "vexa-server/src/api/backup_export_api.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/src/project_save.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/export.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/tests/live_server_fixture.hpp"
#include "vexa-server/tests/export_fixture.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-server/tests/tags_fixture.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using project::testing::write_file;
using server::testing::ClientResponse;
using server::testing::HttpTestClient;

using server::testing::kCollect;
using server::testing::make_database;

class ExportApiTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    ServedAppTest::SetUp();
    write_file(project() / "tags.json",
               model::TagDef::write_pretty_list(std::vector<model::TagDef>{server::testing::tag("T1")}));
    write_file(project() / "collect.json", kCollect);
    make_database(dir_ / "data" / "alarms.sqlite", 16 * 1024);
    start_app();
  }
  fs::path export_folder() const { return dir_ / backup::kExportFolder; }
  // True when the export folder becomes empty within a few seconds.
  bool export_folder_empties() const {
    // 300 tries of 10 ms give about 3 s. An error from is_empty, such as a folder that does not
    // exist, also counts as empty.
    for (int i = 0; i < 300; ++i) {
      std::error_code ec;
      if (fs::is_empty(export_folder(), ec) || ec) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ClientResponse get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpTestClient client(server_->port(), request_timeout_);
    auto res = client.request("GET", target, headers);
    // A function that returns a value cannot use ASSERT, so a failed request is recorded here and
    // a default response goes back; callers check the status themselves.
    EXPECT_TRUE(res.has_value()) << target;
    return res ? std::move(*res) : ClientResponse{};
  }
};

// The names of the download's own three headers, lower-cased, in the order
// they arrived (each once).
std::vector<std::string> download_header_order(const net::Headers& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char could hold.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "content-type" || lower == "content-length" || lower == "content-disposition") out.push_back(lower);
  }
  return out;
}

TEST_F(ExportApiTest, TheWithDataTable) {
  struct Case {
    std::string query;
    int status;
    bool data;
  };
  // Data is packed only when the value reads as the number 1, so 01 and +1 count while 0 and 2 are
  // accepted but leave the data out. Words, negative numbers, an empty value, 256 and a repeated
  // key are refused with 400 instead of being taken as "no data".
  const std::vector<Case> cases = {
      {"", 200, false},
      {"?with_data=1", 200, true},
      {"?with_data=01", 200, true},
      {"?with_data=%2B1", 200, true},
      {"?with_data=+1", 200, true},
      {"?with_data=2", 200, false},
      {"?with_data=0", 200, false},
      {"?with_data=true", 400, false},
      {"?with_data=-1", 400, false},
      {"?with_data=256", 400, false},
      {"?with_data=", 400, false},
      {"?with_data=1&with_data=1", 400, false},
  };
  // The digits are eight, a dash and four, as in vexa-project-20260101-0930.vexa.zip. regex_match
  // has to cover the whole header, so nothing may follow the closing quote.
  const std::regex disposition(R"(attachment; filename="vexa-project-\d{8}-\d{4}\.vexa\.zip")");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const ClientResponse res = get("/api/project/export" + c.query);
    ASSERT_EQ(res.status, c.status) << res.body;
    if (c.status != 200) {
      EXPECT_TRUE(res.body.starts_with("Failed to deserialize query string")) << res.body;
      continue;
    }
    EXPECT_EQ(res.headers.get("content-type").value_or(""), "application/zip");
    EXPECT_EQ(res.headers.get("content-length").value_or(""), std::to_string(res.body.size()));
    EXPECT_EQ(download_header_order(res.headers),
              (std::vector<std::string>{"content-type", "content-length", "content-disposition"}));
    EXPECT_TRUE(std::regex_match(std::string(res.headers.get("content-disposition").value_or("")), disposition));
    // A zip keeps its entry names uncompressed, so searching the raw body finds the database's
    // name even though the contents are deflated.
    EXPECT_EQ(res.body.find("data/alarms.sqlite") != std::string::npos, c.data);
    EXPECT_TRUE(export_folder_empties()) << "the package is deleted once sent";
  }
}

TEST_F(ExportApiTest, ARemoteCallerGetsTheGatewayPasswordMasked) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool masked;
  };
  // The two requests differ only in the Host header: naming an address that is not this machine is
  // enough to be treated as remote.
  const std::vector<Case> cases = {
      {"remote", {{"host", "192.0.2.1:8620"}}, true},
      {"local", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClientResponse res = get("/api/project/export", c.headers);
    ASSERT_EQ(res.status, 200) << res.body;
    // Deflated entries: the secret shows in neither form, so the package is read back.
    auto opened = backup::open_package(res.body);
    ASSERT_TRUE(opened) << opened.error().full();
    // The opened package keys project files without their folder: the entry listed in the zip as
    // project/collect.json is found here as collect.json.
    const std::string packed = opened->files.at("collect.json");
    EXPECT_EQ(packed.find("http://user:***@gw:8080") != std::string::npos, c.masked) << packed;
    if (!c.masked) {
      EXPECT_EQ(packed, kCollect);
    }
  }
}

TEST_F(ExportApiTest, AClientThatLeavesAfterTheFirstPieceLeavesNoFile) {
  // A large day file keeps the transfer going after the headers have arrived; with a tiny package
  // everything could be sent, and the file deleted, before the check below.
  make_database(dir_ / "data" / "history" / "2026-01-01.sqlite", 8 * 1024 * 1024);
  // Held in an optional so that reset() can destroy the client, and with it the connection, in the
  // middle of the body.
  std::optional<HttpTestClient> client(std::in_place, server_->port(), 30s, 4096);
  ASSERT_TRUE(client->send_raw("GET /api/project/export?with_data=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // Reading stops at the blank line after the headers, so the rest of the body stays unread and
  // holds the sender back.
  ASSERT_TRUE(client->read_until("\r\n\r\n"));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::is_empty(export_folder())) << "the package is still being sent";
  client.reset();
  EXPECT_TRUE(export_folder_empties());
}

TEST(PackageStreamTest, APackageGoesOutInPiecesOf64KiB) {
  core::AsyncRuntime runtime{1, 1};
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vexa-package-stream-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The sizes sit around the piece limit: 65536 bytes go out as one full piece, 65537 as a full
  // piece and one of a single byte, and 1 byte as one short piece.
  for (const std::size_t size : {std::size_t{65'536}, std::size_t{65'537}, std::size_t{1}}) {
    SCOPED_TRACE(size);
    const fs::path path = dir / "export.vexa.zip";
    write_file(path, std::string(size, 'z'));
    auto stream = package_stream(runtime.blocking(), path, ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::size_t> pieces;
    // The loop ends on the bytes received, not on an end marker. The check for an empty piece also
    // keeps it from spinning forever when nothing more arrives.
    for (std::size_t sent = 0; sent < size;) {
      auto piece = runtime.block_on(stream->next());
      ASSERT_TRUE(piece) << piece.error().full();
      ASSERT_FALSE(piece->empty());
      pieces.push_back(piece->size());
      sent += piece->size();
    }
    // Division rounded up: for 65537 it is (65537 + 65535) / 65536 = 2.
    EXPECT_EQ(pieces.size(), (size + kExportPieceSize - 1) / kExportPieceSize);
    EXPECT_EQ(pieces.front(), std::min(size, kExportPieceSize));
    // Reading the last byte does not delete the file; that happens in finish.
    EXPECT_TRUE(fs::exists(path));
    runtime.block_on(stream->finish(true));
    EXPECT_FALSE(fs::exists(path)) << "finish deletes the package";
  }
  fs::remove_all(dir);
}

// The whole server with its collector reading a fake gateway whose values
// change on every read: each pass records history samples and raises or
// clears an alarm, in the server's own stores, while the export copies them.
class ExportWhileCollectingTest : public server::testing::LiveServerTest {
 protected:
  void SetUp() override {
    LiveServerTest::SetUp();
    std::vector<model::TagDef> tags;
    std::vector<std::string> names;
    for (int i = 1; i <= 8; ++i) {
      names.push_back(fmt::format("T{}", i));
      tags.push_back(server::testing::tag(names.back()));
    }
    ASSERT_TRUE(project::save_tags(store(), tags));
    model::HistoryGroup group = project::testing::history_group("g1", "Line", names);
    // Zero deadband and zero interval keep the group from thinning out samples, so the history
    // database is written to steadily during the export.
    group.deadband = 0;
    group.min_interval_sec = 0;
    ASSERT_TRUE(project::save_history_groups(store(), {group}));
    ASSERT_TRUE(project::save_alarm_rules(store(), {project::testing::alarm_rule("r1", "高", "T1")}));
    gateway_.answer(collect::zentra_paths::kRead, [this](const vexa::testing::FakeRequest&) {
      // Odd reads give T1 to T8 the values 101 to 108 and even reads 1 to 8. T1 thus swings
      // between 101 and 1, which is what moves the alarm rule r1 back and forth.
      const int n = ++reads_;
      std::string values;
      for (int i = 1; i <= 8; ++i) values += fmt::format("{}\"T{}\":{}", i == 1 ? "" : ",", i, (n % 2) * 100 + i);
      return vexa::testing::FakeAnswer{
          .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = "{\"tagDatas\":{" + values + "}}"};
    });
    // An older day large enough that the export spans many collection passes.
    make_database(dir_ / "data" / "history" / "2020-01-01.sqlite", 24 * 1024 * 1024);
    // Settings that must stay out of the package; the test looks for their name prefixes among all
    // entries.
    for (const char* name : {"agent-model.json", "push-receive.json", "push-targets.json"})
      write_file(dir_ / name, "{}");
    // The gateway's address is known only at run time, so the collector's settings are formatted
    // here. Polling every 100 ms fits several passes into one export.
    start({{"project/collect.json",
            fmt::format(R"({{"mode":"zentra","zentra_url":"{}","poll_interval_ms":100}})", gateway_.url())}});
    // The export waits for a locked database and copies a large one, so the request gets far
    // longer than usual.
    request_timeout_ = 120s;
  }

  // Gives -1 when the database cannot be opened or the query fails, so a check for more than 0
  // rejects an unreadable copy as well as an empty table.
  std::int64_t count_rows(const fs::path& db_path, const char* sql) {
    auto db = core::Db::open(db_path.string(), core::OpenMode::kReadOnly);
    if (!db) return -1;
    core::Statement count(*db, sql);
    auto row = count.step();
    // The first test is for an error in the step, the second for the end of the rows; both must
    // pass before the column is read.
    return row && *row ? count.int64_at(0) : -1;
  }

  // Atomic because the gateway's handler counts while the test and its unlocking thread read the
  // value.
  std::atomic<int> reads_{0};
};

TEST_F(ExportWhileCollectingTest, TheDatabasesArriveWholeWhileTheCollectorWrites) {
  const fs::path live_history = dir_ / "data" / "history";
  // Waits up to 5 s for the alarm database to appear, so that the export has one to copy.
  for (int i = 0; i < 500 && !fs::exists(dir_ / "data" / "alarms.sqlite"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(dir_ / "agent-sessions.sqlite")) << "the fixture has the agent's sessions";

  // The old day is locked while the export starts, so its copy waits for
  // the lock (within the export's busy time-out) however fast this machine
  // copies; the lock goes once the collector has read three more times, or
  // after 5 s when the export holds the collector up.
  auto old_day = core::Db::open((live_history / "2020-01-01.sqlite").string(), core::OpenMode::kReadWriteCreate);
  ASSERT_TRUE(old_day) << old_day.error().full();
  ASSERT_TRUE(old_day->exec("BEGIN EXCLUSIVE;"));
  // Taken once the lock is held, so the three reads that release it all happen while the old day
  // is locked.
  const int reads_before = reads_;
  std::thread unlock([&] {
    for (int i = 0; i < 500 && reads_ - reads_before < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(old_day->exec("COMMIT;"));
  });
  const ClientResponse res = call("GET", "/api/project/export?with_data=1");
  // Joined before any ASSERT can return: destroying a thread that is still joinable ends the
  // process.
  unlock.join();
  const int reads_during = reads_ - reads_before;
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_GE(reads_during, 3) << "the collector did not go on while the export ran";

  // Saved under the offered name, as a browser or curl -OJ does.
  static const std::regex offered(R"re(attachment; filename="(vexa-project-\d{8}-\d{4}\.vexa\.zip)")re");
  std::smatch name;
  const std::string disposition(res.headers.get("content-disposition").value_or(""));
  ASSERT_TRUE(std::regex_match(disposition, name, offered)) << disposition;
  const fs::path saved = dir_ / "downloads" / name[1].str();
  write_file(saved, res.body);

  std::vector<std::string> data_entries;
  for (const server::testing::PackageEntry& e : server::testing::package_entries(saved)) {
    EXPECT_FALSE(e.name.find("agent-") != std::string::npos || e.name.find("push-") != std::string::npos) << e.name;
    if (!e.name.starts_with("data/")) continue;
    data_entries.push_back(e.name);
    const fs::path copy = dir_ / "downloads" / "check.sqlite";
    // integrity_of puts the entry's bytes at the path in copy, and the row counts below open that
    // same file, so this call has to come first.
    EXPECT_EQ(server::testing::integrity_of(e.data, copy), "ok") << e.name;
    if (e.name == "data/alarms.sqlite") {
      // Adding both tables makes the check independent of whether the alarm was active or already
      // cleared at the moment of the copy.
      EXPECT_GT(count_rows(copy, "SELECT (SELECT count(*) FROM alarm_active) + (SELECT count(*) FROM alarm_history)"),
                0)
          << "no alarm was recorded before the copy";
    } else if (e.name.starts_with("data/history/") && e.name != "data/history/2020-01-01.sqlite") {
      // The 2020 day is left out of this check because make_database filled it, not the collector.
      EXPECT_GT(count_rows(copy, "SELECT count(*) FROM samples"), 0) << e.name;
    }
  }
  // At least alarms, oee, the 2020 day and one day written by the collector. It is an ASSERT
  // because the lines below index into the list.
  ASSERT_GE(data_entries.size(), 4u);
  EXPECT_EQ(data_entries[0], "data/alarms.sqlite");
  EXPECT_EQ(data_entries[1], "data/oee.sqlite");
  EXPECT_EQ(data_entries[2], "data/history/2020-01-01.sqlite");
  // Names with year, month and day in that order sort as text into date order.
  EXPECT_TRUE(std::is_sorted(data_entries.begin() + 2, data_entries.end()));
  std::vector<std::string> live_days;
  for (const auto& e : fs::directory_iterator(live_history)) {
    if (e.path().extension() == ".sqlite") live_days.push_back("data/history/" + e.path().filename().string());
  }
  // A directory iterator gives no particular order, so the list is sorted before it is compared
  // with the package's.
  std::ranges::sort(live_days);
  EXPECT_EQ(std::vector<std::string>(data_entries.begin() + 2, data_entries.end()), live_days);

  std::error_code ec;
  for (int i = 0; i < 300 && !fs::is_empty(dir_ / backup::kExportFolder, ec); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::is_empty(dir_ / backup::kExportFolder, ec)) << "the export folder keeps files";
}

}  // namespace
}  // namespace vexa::server::api
