#include "vexa-server/src/api/backup_import_api.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/import_apply.hpp"
#include "vexa-server/src/backup/snapshots.hpp"
#include "vexa-server/src/follow_up/write_follow_up.hpp"
#include "vexa-server/tests/backup_fixture.hpp"
#include "vexa-server/tests/backup_test_support.hpp"
#include "vexa-server/tests/resident_memory.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-server/tests/tags_fixture.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using backup::ProjectFileSet;
using project::testing::tree_of;
using project::testing::write_file;

constexpr const char* kExpired = R"({"error":"预检已过期或不存在，请重新选择工程包"})";

std::string tags_text(const std::vector<std::string>& names) {
  std::vector<model::TagDef> table;
  for (const std::string& n : names) table.push_back(server::testing::tag(n));
  return model::TagDef::write_pretty_list(table);
}

std::string screen_text(const std::string& id) { return model::screen_file_text(project::testing::screen(id)); }

std::string package(const ProjectFileSet& files, std::vector<server::testing::ZipItem> extra = {}) {
  std::vector<server::testing::ZipItem> items;
  for (const auto& [name, bytes] : files) items.push_back(server::testing::item("project/" + name, bytes));
  items.insert(items.end(), extra.begin(), extra.end());
  return server::testing::package_of(items);
}

class ImportApiTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    ServedAppTest::SetUp();
    run_collect_loop_ = true;
  }

  void start_with(const ProjectFileSet& files) {
    for (const auto& [name, bytes] : files) write_file(project() / name, bytes);
    start_app();
  }

  server::testing::ClientResponse precheck(const std::string& bytes, const std::string& query = "?filename=p.vexa.zip",
                                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    server::testing::HttpTestClient client(server_->port(), request_timeout_);
    headers.emplace_back("content-type", "application/zip");
    auto res = client.request("POST", "/api/project/import/precheck" + query, headers, bytes);
    EXPECT_TRUE(res);
    return res ? std::move(*res) : server::testing::ClientResponse{};
  }

  std::string token_of(const server::testing::ClientResponse& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    const core::json::Value v = parsed(res);
    const core::json::Value* token = v.find("token");
    return token ? token->as_string() : std::string();
  }

  server::testing::ClientResponse apply(const std::string& token,
                                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    server::testing::HttpTestClient client(server_->port(), request_timeout_);
    headers.emplace_back("content-type", "application/json");
    auto res = client.request("POST", "/api/project/import/apply", headers, fmt::format(R"({{"token":"{}"}})", token));
    EXPECT_TRUE(res);
    return res ? std::move(*res) : server::testing::ClientResponse{};
  }

  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    for (const backup::SnapshotInfo& s : backup::list_snapshots(dir_ / "backups")) out.push_back(s.name);
    return out;
  }

  core::Result<backup::ImportApplied> apply_direct(const std::string& token, backup::ImportSeams seams) {
    return runtime_.block_on(backup::apply_import(app_.state, token, seams));
  }

  server::testing::BackupTestEnv env_;
};

TEST_F(ImportApiTest, AnUploadedPackageBecomesTheProjectOnce) {
  start_with({{"tags.json", tags_text({"OLD1"})}, {"screens/main/screen.json", screen_text("main")}});
  const std::string bytes =
      package({{"tags.json", tags_text({"NEW1", "NEW2"})}, {"screens/main/screen.json", screen_text("main")}});
  const auto checked = precheck(bytes);
  EXPECT_TRUE(checked.body.starts_with(R"({"token":")")) << checked.body;
  const std::string token = token_of(checked);
  ASSERT_EQ(token.size(), 24u);

  const auto applied = apply(token);
  ASSERT_EQ(applied.status, 200) << applied.body;
  const std::vector<std::string> made = backups();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].ends_with("-preimport.vexa.zip"));
  EXPECT_EQ(applied.body, fmt::format(R"({{"collect_error":null,"ok":true,"result":{{"preimport_snapshot":"{}",)"
                                      R"("source":"上传的 p.vexa.zip","summary":{{"alarm_rules":0,"equipments":0,)"
                                      R"("history_groups":0,"screens":1,"shifts":0,"tags":2}}}}}})",
                                      made[0]));
  const auto tags = call("GET", "/api/tags");
  EXPECT_NE(tags.body.find(R"("name":"NEW2")"), std::string::npos) << tags.body.substr(0, 300);
  EXPECT_EQ(tags.body.find(R"("name":"OLD1")"), std::string::npos);

  const auto again = apply(token);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, kExpired);
  EXPECT_EQ(backups().size(), 1u) << "a spent token takes no snapshot";
}

TEST_F(ImportApiTest, OnlyTheServersOwnMachineImportsAndARemoteRefusalSpendsNothing) {
  start_with({{"tags.json", tags_text({"T1"})}});
  const std::vector<std::pair<std::string, std::string>> remote{{"host", "192.0.2.1:8620"}};
  const auto empty_local = precheck("");
  EXPECT_EQ(empty_local.status, 400);
  EXPECT_EQ(empty_local.body, R"({"error":"没有收到工程包文件"})");
  const std::string refused =
      R"({"error":"导入和还原只能在服务所在电脑上操作；要从别的机器改这台的工程，请在那台 VEXA 上用「下发到其他机器」（需要这台的接收口令）。"})";
  EXPECT_EQ(precheck("", "", remote).status, 403);
  EXPECT_EQ(precheck("", "", remote).body, refused);

  const std::string token = token_of(precheck(package({{"tags.json", tags_text({"T2"})}})));
  const auto far = apply(token, remote);
  EXPECT_EQ(far.status, 403);
  EXPECT_EQ(far.body, refused);
  const auto snapshot_far = call("POST", "/api/backup/snapshots/x/precheck");
  EXPECT_EQ(snapshot_far.status, 400) << "a local caller gets the name check: " << snapshot_far.body;
  EXPECT_EQ(apply(token).status, 200) << "the remote refusal left the token";
}

// Pseudo-random bytes, which deflate cannot shrink.
std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(state >> 56);
  }
  return out;
}

TEST_F(ImportApiTest, APackageKeptOnDiskIsCheckedWhereItLiesNotReadWhole) {
  start_with({{"tags.json", tags_text({"T1"})}});
  // Database copies, which the precheck never inflates, make most of it.
  const std::string bytes = package({{"tags.json", tags_text({"T2"})}},
                                    {vexa::testing::stored_item("data/history/big.sqlite", noise(48u << 20))});
  const std::string head = fmt::format(
      "POST /api/project/import/precheck?filename=big.vexa.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Length: {}\r\n\r\n",
      bytes.size());
  server::testing::HttpTestClient client(server_->port(), 120s);
  const std::size_t before = server::testing::heap_held_bytes();
  std::atomic<int> busy{1};
  auto answer = std::async(std::launch::async, [&] {
    std::optional<server::testing::ClientResponse> res;
    if (client.send_raw(head) && client.send_raw(bytes)) res = client.raw("");
    --busy;
    return res;
  });
  const std::size_t peak =
      server::testing::peak_resident_while(busy, before, 1ms, server::testing::heap_held_bytes).peak;
  const auto res = answer.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_TRUE(res->body.starts_with(R"({"token":")")) << res->body;
  // A few MiB for the check itself; the package's 48 MiB and more when it
  // is read back into memory.
  EXPECT_LT(peak, before + (16u << 20)) << "a 48 MiB package was checked";
}

TEST_F(ImportApiTest, ARefusedPackageChangesNothing) {
  start_with({{"tags.json", tags_text({"T1"})}, {"oee.json", "{}"}});
  const auto before = tree_of(project());
  struct Case {
    std::string bytes;
    std::string body;
  };
  const Case cases[] = {
      {"not a zip", R"({"error":"不是有效的 zip 工程包: )"},
      {package({{"oee.json", "{}"}}), R"({"error":"工程包里没有画面也没有点表，看起来是空工程，拒绝导入"})"},
      {package({{"tags.json", "[{"}}), R"({"error":"点表 tags.json 解析失败：)"},
  };
  for (const Case& c : cases) {
    const auto res = precheck(c.bytes);
    EXPECT_EQ(res.status, 400);
    EXPECT_TRUE(res.body.starts_with(c.body)) << res.body;
  }
  for (const char* peer : {"127.0.0.1", "192.0.2.7"}) {
    net::Request over = net::Request::make("POST", "/api/project/import/precheck");
    over.body_status = net::BodyStatus::kTooLarge;
    over.peer_ip = peer;
    EXPECT_EQ(runtime_.block_on(app_.router->handle(std::move(over))).status, 413) << "the body reader comes first";
  }
  EXPECT_EQ(apply("").body, kExpired);
  EXPECT_EQ(apply("0123456789abcdef01234567").body, kExpired);
  EXPECT_EQ(tree_of(project()), before);
  EXPECT_TRUE(backups().empty());
}

TEST_F(ImportApiTest, TheSourceNamesTheUploadCutAtOneHundredTwentyCharacters) {
  start_with({{"tags.json", tags_text({"T1"})}});
  const std::string bytes = package({{"tags.json", tags_text({"T1"})}});
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "名";
  struct Case {
    std::string query;
    std::string source;
  };
  const Case cases[] = {
      {"", "上传的工程包"},
      {"?filename=", "上传的工程包"},
      {"?filename=line%202.vexa.zip", "上传的 line 2.vexa.zip"},
      {"?filename=" + long_name, "上传的 " + long_name.substr(0, 120 * 3)},
  };
  for (const Case& c : cases) {
    const auto res = precheck(bytes, c.query);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(parsed(res).find("source")->as_string(), c.source) << c.query;
  }
  EXPECT_EQ(precheck(bytes, "?filename=a&filename=b").status, 400);
}

TEST_F(ImportApiTest, TokensOfAnotherFolderOrTooOldAreRefused) {
  start_with({{"tags.json", tags_text({"T1"})}});
  auto now = std::chrono::steady_clock::time_point(1h);
  backup::PrecheckStore store([&now] { return now; });
  backup::ImportPrecheck record;
  record.files = {{"tags.json", tags_text({"T9"})}};
  record.data_dir = dir_ / "elsewhere";
  store.put("other", record);
  record.data_dir = dir_.string() + "/";
  store.put("old", record);
  now += 600s;
  store.put("fresh", record);
  const backup::ImportSeams seams{&store};

  auto other = apply_direct("other", seams);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "预检已过期或不存在，请重新选择工程包") << "other expired with old";

  store.put("other", [&] {
    backup::ImportPrecheck r = record;
    r.data_dir = dir_ / "elsewhere";
    return r;
  }());
  EXPECT_EQ(apply_direct("other", seams).error().message(), "预检编号不属于这个数据目录");
  EXPECT_EQ(apply_direct("other", seams).error().message(), "预检已过期或不存在，请重新选择工程包") << "spent";
  EXPECT_TRUE(backups().empty());
  auto fresh = apply_direct("fresh", seams);
  ASSERT_TRUE(fresh) << fresh.error().full() << " (a trailing separator names the same folder)";
  EXPECT_EQ(project_file("tags.json"), tags_text({"T9"}));
}

TEST_F(ImportApiTest, FilesThePackageLacksAreDeletedAndAnEqualSetIsStillSnapshotted) {
  const ProjectFileSet current{{"tags.json", tags_text({"T1"})},
                               {"oee.json", R"({"shifts":[["d","白班","08:00","20:00"]]})"},
                               {"screens/old/screen.json", screen_text("old")}};
  start_with(current);
  write_file(project() / "symbol-misses.json", "{}");
  const auto same = apply(token_of(precheck(package(current))));
  ASSERT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_NE(same.body.find(R"("shifts":1)"), std::string::npos) << same.body;

  const auto applied = apply(token_of(precheck(package({{"tags.json", tags_text({"T1"})}}))));
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_NE(applied.body.find(R"("screens":0,"shifts":0,"tags":1)"), std::string::npos) << applied.body;
  EXPECT_FALSE(exists(project() / "oee.json"));
  EXPECT_FALSE(exists(project() / "screens/old/screen.json"));
  EXPECT_TRUE(fs::is_directory(project() / "screens/old")) << "the folder stays";
  EXPECT_TRUE(exists(project() / "symbol-misses.json"));
  EXPECT_EQ(backups().size(), 2u);
}

// A package is the whole project: a tags.json, alarms.json, history.json or
// oee.json it lacks is deleted and stays so, not derived again from the
// package's screens and tags, and the project reads as the answer counted.
TEST_F(ImportApiTest, WhatThePackageLacksIsNotGeneratedAgain) {
  model::TagDef hot = server::testing::tag("T1");
  hot.hi = 90;
  const std::string tags = model::TagDef::write_pretty_list(std::vector<model::TagDef>{hot});
  const std::string main = model::screen_file_text(project::testing::screen(
      "main", {project::testing::unit("p1", "泵", {project::testing::point("pv", std::string("TP"))})}));
  start_with({{"tags.json", tags}, {"screens/main/screen.json", main}});
  const std::shared_ptr<const project::ProjectStore> store = app_.state.project;
  {
    // The store derives what the project lacks, as it always did.
    const auto snap = store->snapshot();
    ASSERT_TRUE(snap->alarm_rules() && !snap->alarm_rules()->empty());
    ASSERT_TRUE(snap->history_groups() && !snap->history_groups()->empty());
    ASSERT_TRUE(snap->oee() && !snap->oee()->equipments.empty());
  }
  for (const char* name : {"alarms.json", "history.json", "oee.json"}) ASSERT_TRUE(exists(project() / name)) << name;

  struct Case {
    std::string what;
    ProjectFileSet files;
    std::string summary;
    std::size_t tags;
  };
  const Case cases[] = {
      {"screens and tags",
       {{"tags.json", tags}, {"screens/main/screen.json", main}},
       R"("summary":{"alarm_rules":0,"equipments":0,"history_groups":0,"screens":1,"shifts":0,"tags":1})",
       1},
      {"screens only",
       {{"screens/main/screen.json", main}},
       R"("summary":{"alarm_rules":0,"equipments":0,"history_groups":0,"screens":1,"shifts":0,"tags":0})",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto applied = apply(token_of(precheck(package(c.files))));
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_NE(applied.body.find(c.summary), std::string::npos) << applied.body;
    const auto config = call("GET", "/api/oee/config");
    ASSERT_EQ(config.status, 200) << config.body;
    EXPECT_NE(config.body.find(R"("shifts":[],"equipments":[])"), std::string::npos) << config.body;
    const auto snap = store->snapshot();
    ASSERT_TRUE(snap->tags());
    EXPECT_EQ(snap->tags()->size(), c.tags);
    ASSERT_TRUE(snap->alarm_rules());
    EXPECT_TRUE(snap->alarm_rules()->empty());
    ASSERT_TRUE(snap->history_groups());
    EXPECT_TRUE(snap->history_groups()->empty());
    ASSERT_TRUE(snap->oee());
    EXPECT_TRUE(snap->oee()->equipments.empty());
    EXPECT_TRUE(snap->oee()->shifts.empty());
    EXPECT_EQ(tree_of(project()).count("tags.json"), c.files.count("tags.json"));
    for (const char* name : {"alarms.json", "history.json", "oee.json"}) EXPECT_FALSE(exists(project() / name)) << name;
  }

  // A later package that carries oee.json again has it read as written.
  const auto restored =
      apply(token_of(precheck(package({{"tags.json", tags},
                                       {"screens/main/screen.json", main},
                                       {"oee.json", R"({"shifts":[["d","白班","08:00","20:00"]]})"}}))));
  ASSERT_EQ(restored.status, 200) << restored.body;
  const auto snap = store->snapshot();
  ASSERT_TRUE(snap->oee());
  EXPECT_EQ(snap->oee()->shifts.size(), 1u);
  EXPECT_TRUE(snap->oee()->equipments.empty());
}

TEST_F(ImportApiTest, AFailedWriteIsWrittenBack) {
  const ProjectFileSet current{{"tags.json", tags_text({"T1"})}, {"alarms.json", "[]"}};
  start_with(current);
  const auto before = tree_of(project());
  backup::PrecheckStore store;
  backup::ImportPrecheck record;
  record.data_dir = dir_;
  record.files = {
      {"alarms.json", "[]\n"}, {"tags.json", tags_text({"T2"})}, {"screens/new/screen.json", screen_text("new")}};
  store.put("t", record);
  project::testing::RenameFails fails("screen.json");
  auto r = apply_direct("t", backup::ImportSeams{&store, &fails});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::ErrorKind::kInvalid);
  EXPECT_TRUE(r.error().message().starts_with("导入失败，已写回导入前的工程: 写入 ")) << r.error().message();
  EXPECT_EQ(tree_of(project()), before) << "alarms.json has its previous bytes, the new screen is gone";
  EXPECT_EQ(backups().size(), 1u);
  const std::vector<std::string> warnings = env_.log().warnings();
  EXPECT_NE(std::ranges::find_if(
                warnings, [](const std::string& w) { return w.starts_with("导入写入失败，正在写回导入前内容："); }),
            warnings.end());
}

TEST_F(ImportApiTest, ACollectConfigurationTheRuntimeCannotLoadLeavesItsOwn) {
  start_with({{"tags.json", tags_text({"T1"})},
              {"collect.json", R"({"mode":"zentra","zentra_url":"http://gw.example:8080","poll_interval_ms":1000})"}});
  backup::PrecheckStore store;
  backup::ImportPrecheck record;
  record.data_dir = dir_;
  record.files = {{"tags.json", tags_text({"T1"})}, {"collect.json", "{not json"}};
  store.put("t", record);
  auto r = apply_direct("t", backup::ImportSeams{&store});
  ASSERT_TRUE(r) << r.error().full();
  ASSERT_TRUE(r->collect_error);
  EXPECT_TRUE(r->collect_error->starts_with("数据源配置没能生效，已沿用默认仿真：采集配置文件 ")) << *r->collect_error;
  EXPECT_EQ(project_file("collect.json"), "{not json");
  EXPECT_NE(call("GET", "/api/datasource").body.find("gw.example"), std::string::npos) << "the runtime keeps its own";
  const std::vector<std::string> warnings = env_.log().warnings();
  EXPECT_NE(std::ranges::find_if(
                warnings,
                [](const std::string& w) { return w.find("采集仍按原配置运行：mode=zentra") != std::string::npos; }),
            warnings.end());
  EXPECT_NE(backup::import_answer_json(*r).find(R"({"collect_error":"数据源配置没能生效)"), std::string::npos);
}

TEST_F(ImportApiTest, AMaskedGatewayPasswordKeepsTheStoredOne) {
  start_with(
      {{"tags.json", tags_text({"T1"})},
       {"collect.json", R"({"mode":"zentra","zentra_url":"http://user:secret@gw:8080","poll_interval_ms":1000})"}});
  const std::string masked = R"({"mode":"zentra","zentra_url":"http://user:***@gw:8080","poll_interval_ms":1000})";
  const auto applied = apply(token_of(precheck(package({{"tags.json", tags_text({"T2"})}, {"collect.json", masked}}))));
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_NE(project_file("collect.json").find("user:secret@gw"), std::string::npos) << project_file("collect.json");
  const auto shown = call("GET", "/api/datasource").body;
  EXPECT_NE(shown.find("user:***@gw"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret"), std::string::npos);
}

TEST_F(ImportApiTest, AMaskedPasswordOfAnotherGatewayIsNeitherStoredNorPassedOverInSilence) {
  start_with(
      {{"tags.json", tags_text({"T1"})},
       {"collect.json", R"({"mode":"zentra","zentra_url":"http://opr:secret@gw:8080","poll_interval_ms":1000})"}});
  const std::string masked = R"({"mode":"zentra","zentra_url":"http://opr:***@gw2:8080","poll_interval_ms":1000})";
  const auto checked = precheck(package({{"tags.json", tags_text({"T2"})}, {"collect.json", masked}}));
  ASSERT_EQ(checked.status, 200) << checked.body;
  EXPECT_NE(checked.body.find("网关地址的口令是隐去的"), std::string::npos) << checked.body;
  EXPECT_NE(checked.body.find(R"("collect_after":{"mode":"zentra","zentra_url":"http://opr@gw2:8080")"),
            std::string::npos)
      << checked.body;
  const auto applied = apply(token_of(checked));
  ASSERT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(project_file("collect.json").find("***"), std::string::npos) << project_file("collect.json");
  EXPECT_NE(project_file("collect.json").find("http://opr@gw2:8080"), std::string::npos)
      << project_file("collect.json");
}

TEST_F(ImportApiTest, AnImportedCollectFileIsOwnerOnly) {
  start_with({{"tags.json", tags_text({"T1"})}});
  const ::mode_t mask = ::umask(022);
  const auto applied =
      apply(token_of(precheck(package({{"tags.json", tags_text({"T1"})}, {"collect.json", R"({"mode":"sim"})"}}))));
  ::umask(mask);
  ASSERT_EQ(applied.status, 200) << applied.body;
  struct stat st {};
  ASSERT_EQ(::stat((project() / "collect.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ImportApiTest, AnIgnoredEntryIsNeverWritten) {
  start_with({{"tags.json", tags_text({"T1"})}});
  write_file(dir_ / "agent-model.json", R"({"mine":true})");
  const auto checked = precheck(
      package({{"tags.json", tags_text({"T2"})}}, {server::testing::item("agent-model.json", R"({"theirs":true})")}));
  EXPECT_NE(checked.body.find("包里有 1 个文件不属于工程配置，已忽略（如 agent-model.json）"), std::string::npos)
      << checked.body;
  EXPECT_EQ(apply(token_of(checked)).status, 200);
  EXPECT_EQ(read(dir_ / "agent-model.json"), R"({"mine":true})");
  EXPECT_FALSE(exists(project() / "agent-model.json"));
}

TEST_F(ImportApiTest, AnApplyWaitsForTheRunningBackup) {
  start_with({{"tags.json", tags_text({"T1"})}});
  const std::string token = token_of(precheck(package({{"tags.json", tags_text({"T2"})}})));
  auto held = runtime_.block_on(app_.state.backup_lock->lock());
  std::future<server::testing::ClientResponse> applying = std::async(std::launch::async, [&] { return apply(token); });
  EXPECT_EQ(applying.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(backups().empty());
  held.release();
  ASSERT_EQ(applying.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(applying.get().status, 200);
}

TEST_F(ImportApiTest, TheWaitForTheRuntimeHoldsNoLock) {
  // Without a collection loop the apply, once written, waits for a pass.
  run_collect_loop_ = false;
  start_with({{"tags.json", tags_text({"T1"})}});
  const std::string token = token_of(precheck(package({{"tags.json", tags_text({"T2"})}})));
  std::future<core::Result<backup::ImportApplied>> applying =
      asio::co_spawn(runtime_.executor(), backup::apply_import(app_.state, token), asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (project_file("tags.json") != tags_text({"T2"}) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(project_file("tags.json"), tags_text({"T2"}));
  EXPECT_EQ(applying.wait_for(100ms), std::future_status::timeout) << "it waits for the runtime";

  std::future<project::OpResult<project::change::TagsMerged>> other = asio::co_spawn(
      runtime_.executor(), follow_up::apply(app_.state, project::change::UpsertTags{{server::testing::tag("T3")}}),
      asio::use_future);
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready) << "another write is not held up by the wait";
  EXPECT_TRUE(other.get().has_value());
  EXPECT_EQ(backups().size(), 1u);

  loop_ = collect::runtime::spawn_collect_loop(app_.state.runtime, runtime_.executor());
  ASSERT_EQ(applying.wait_for(30s), std::future_status::ready);
  auto applied = applying.get();
  ASSERT_TRUE(applied) << applied.error().full();
  EXPECT_FALSE(applied->collect_error);
}

}  // namespace
}  // namespace vexa::server::api
