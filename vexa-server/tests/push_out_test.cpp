#include "vexa-server/src/push/outgoing.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-http/tests/fake_http_server.hpp"
#include "vexa-model/src/collect_file.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/package_read.hpp"
#include "vexa-server/src/push/machine_name.hpp"
#include "vexa-server/src/push/target_store.hpp"
#include "vexa-server/src/push/targets.hpp"

namespace vexa::server::push {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using vexa::testing::FakeAnswer;
using vexa::testing::FakeHttpServer;
using vexa::testing::FakeRequest;

constexpr std::string_view kKey = "B5LC6YNE4GSA8ZUF";

std::string text(const json::Value& v) {
  std::string out;
  json::TextWriter(out).value(v);
  return out;
}

FakeAnswer json_answer(int status, std::string body) {
  return FakeAnswer{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

TEST(PushPathTest, TheSenderNameIsPercentEncodedByteByByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Line-2 PC", "Line-2%20PC"},
      {"一号机", "%E4%B8%80%E5%8F%B7%E6%9C%BA"},
      {"a_b.c~Z9", "a_b.c~Z9"},
      {"a/b&c=d+e%", "a%2Fb%26c%3Dd%2Be%25"},
      {"", ""},
  };
  for (const auto& [name, encoded] : cases) EXPECT_EQ(percent_encode(name), encoded) << name;
  EXPECT_EQ(precheck_path(true, "Line-2 PC"), "/api/push/in/precheck?keep_comm=1&from=Line-2%20PC");
  EXPECT_EQ(precheck_path(false, "一号机"), "/api/push/in/precheck?keep_comm=0&from=%E4%B8%80%E5%8F%B7%E6%9C%BA");
}

TEST(PushNameTest, TheGivenNameThenThePeersThenTheAddress) {
  const std::string forty(40, 'x');
  struct Case {
    std::string given, hello, name;
  };
  const std::vector<Case> cases = {
      {"  Line B  ", R"({"name":"peer"})", "Line B"},
      {"\u3000\t", R"({"name":"peer"})", "peer"},
      {"", R"({"name":""})", "http://b:8620"},
      {"", R"({"name":5})", "http://b:8620"},
      {"", R"(["name"])", "http://b:8620"},
      {forty + "yz", "{}", forty},
      {"", fmt::format(R"({{"name":"{} tail"}})", std::string(39, 'p')), std::string(39, 'p')},
      {"一二三", "{}", "一二三"},
  };
  for (const Case& c : cases) {
    const json::Value hello = json::parse_value(c.hello).value();
    EXPECT_EQ(chosen_target_name(c.given, hello, "http://b:8620"), c.name) << c.given << " / " << c.hello;
  }
}

class TargetStoreTest : public vexa::testing::TempDirTest {
 protected:
  fs::path file() const { return dir_ / kTargetsFile; }
  Target add(const std::string& url, const std::string& name = "n") {
    auto stored = store_target(dir_, url, std::string(kKey), name);
    EXPECT_TRUE(stored.has_value()) << stored.error().message();
    return stored ? *stored : Target{};
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const Target& t : load_targets(dir_)) out.push_back(t.url);
    return out;
  }
  // A targets file in compact form: any save writes it pretty, so an
  // unchanged text shows that nothing saved it.
  void write_compact(const std::vector<Target>& targets) {
    project::testing::write_file(file(), json::to_compact(TargetsFile{targets}));
  }
};

TEST_F(TargetStoreTest, ReAddingAnAddressKeepsItsIdAndMovesItToTheEnd) {
  const Target first = add("http://a:8620");
  EXPECT_EQ(first.id.size(), 8u);
  EXPECT_EQ(first.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  const Target second = add("http://b:8620");
  EXPECT_NE(first.id, second.id);
  record_target_result(dir_, first.id, "预检", true, "");
  ASSERT_TRUE(load_targets(dir_)[0].last.has_value());

  const Target again = add("http://a:8620", "renamed");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(urls(), (std::vector<std::string>{"http://b:8620", "http://a:8620"}));
  const Target stored = load_targets(dir_)[1];
  EXPECT_EQ(stored.name, "renamed");
  EXPECT_FALSE(stored.last.has_value()) << "a re-added target starts without a last outcome";
  EXPECT_EQ(stored.added_at.size(), 19u);
}

TEST_F(TargetStoreTest, TheFiftyFirstAddressIsRefusedAndAStoredOneStillUpdates) {
  std::vector<Target> fifty;
  for (int i = 0; i < 50; ++i) {
    fifty.push_back(
        Target{fmt::format("{:08x}", i), "n", fmt::format("http://h{}:8620", i), std::string(kKey), "", {}});
  }
  write_compact(fifty);
  const std::string before = read(file());
  const auto refused = store_target(dir_, "http://h50:8620", std::string(kKey), "n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "最多存 50 台机器");
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::kInvalid);
  EXPECT_EQ(read(file()), before);

  const Target again = add("http://h7:8620");
  EXPECT_EQ(again.id, "00000007");
  EXPECT_EQ(urls().size(), 50u);
  EXPECT_EQ(urls().back(), "http://h7:8620");
}

TEST_F(TargetStoreTest, RemovingMatchesTheIdExactly) {
  write_compact({Target{"00ab00cd", "n", "http://a:8620", std::string(kKey), "", {}},
                 Target{"00ef0011", "m", "http://b:8620", std::string(kKey), "", {}}});
  const std::string before = read(file());
  for (const std::string_view id : {"00AB00CD", " 00ab00cd", "", "00ab00c"}) {
    const auto missing = remove_target(dir_, id);
    ASSERT_FALSE(missing.has_value()) << id;
    EXPECT_EQ(missing.error().message(), "没有这台机器");
    EXPECT_EQ(missing.error().kind(), core::ErrorKind::kNotFound);
  }
  EXPECT_EQ(read(file()), before) << "a miss does not rewrite the file";
  ASSERT_TRUE(remove_target(dir_, "00ab00cd").has_value());
  EXPECT_EQ(urls(), std::vector<std::string>{"http://b:8620"});
}

TEST_F(TargetStoreTest, TheLastOutcomeIsRecordedOnlyForAStoredId) {
  write_compact({Target{"00ab00cd", "n", "http://a:8620", std::string(kKey), "2026-01-01 00:00:00", {}}});
  const std::string before = read(file());
  record_target_result(dir_, "00AB00CD", "预检", false, "x");
  EXPECT_EQ(read(file()), before);

  record_target_result(dir_, "00ab00cd", "撤销", false, "连不上");
  const Target t = load_targets(dir_).at(0);
  ASSERT_TRUE(t.last.has_value());
  const std::string at = t.last->find("at")->as_string();
  EXPECT_EQ(text(*t.last), fmt::format(R"({{"action":"撤销","at":"{}","detail":"连不上","ok":false}})", at));
  EXPECT_EQ(at.size(), 19u);
  EXPECT_EQ(t.added_at, "2026-01-01 00:00:00") << "nothing else of the target changes";
}

// The sends of this server to a fake peer.
class PushOutTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    state_.data_dir = dir_;
    state_.blocking = runtime_.blocking();
    state_.outward = runtime_.outward();
    project::testing::write_file(dir_ / "project" / "tags.json", "[]");
    project::testing::write_file(dir_ / "project" / "screens" / "main" / "screen.json",
                                 model::screen_file_text(project::testing::screen("main")));
  }

  Target stored(std::string url) {
    auto t = store_target(dir_, std::move(url), std::string(kKey), "B");
    EXPECT_TRUE(t.has_value());
    return t ? *t : Target{};
  }
  Target at_peer() { return stored(server_.url()); }
  std::optional<json::Value> last() const {
    const auto targets = load_targets(dir_);
    return targets.empty() ? std::nullopt : targets[0].last;
  }
  std::string last_text() const {
    const auto l = last();
    if (!l) return "(none)";
    json::Object o = l->as_object();
    o.insert_or_assign("at", "-");
    return text(json::Value(std::move(o)));
  }
  std::vector<fs::path> export_leftovers() const {
    std::vector<fs::path> out;
    std::error_code ec;
    if (fs::is_directory(dir_ / ".export-tmp")) {
      for (const auto& e : fs::directory_iterator(dir_ / ".export-tmp", ec)) out.push_back(e.path());
    }
    return out;
  }

  core::AsyncRuntime runtime_{1, 2};
  FakeHttpServer server_;
  net::AppState state_;
};

TEST_F(PushOutTest, APrecheckSendsThePackageAndRecordsASuccessEvenWithProblems) {
  server_.on("/api/push/in/precheck", json_answer(200, R"({"problems":["缺通道"],"token":"t1"})"));
  const Target target = at_peer();
  for (const bool keep : {true, false}) {
    const auto got = runtime_.block_on(send_precheck(state_, target, keep));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(text(*got), R"({"problems":["缺通道"],"token":"t1"})");
  }
  const std::vector<FakeRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, precheck_path(true, push::machine_name()));
  EXPECT_EQ(seen[1].target, precheck_path(false, push::machine_name()));
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/zip");
  EXPECT_TRUE(seen[0].body.starts_with("PK")) << "a zip package";
  EXPECT_TRUE(export_leftovers().empty()) << "the package file is removed";
  EXPECT_EQ(last_text(), R"({"action":"预检","at":"-","detail":"","ok":true})");
}

// The collect.json of the package a precheck sent.
std::string pushed_collect(const FakeRequest& request) {
  auto package = backup::open_package(request.body);
  if (!package) return "(no package: " + package.error().full() + ")";
  const auto it = package->files.find("collect.json");
  return it == package->files.end() ? "(none)" : it->second;
}

TEST_F(PushOutTest, GatewayPasswordsLeaveOnlyForAReceiverThatTakesThem) {
  model::CollectConfig collect;
  collect.mode = model::SourceMode::kZentra;
  collect.zentra_url = "http://opr:s3cret@192.0.2.9:8080";
  project::testing::write_file(dir_ / "project" / "collect.json", model::write_collect_json(collect));
  server_.on("/api/push/in/precheck", json_answer(200, R"({"token":"t1"})"));
  const Target target = at_peer();
  for (const bool keep : {true, false}) {
    ASSERT_TRUE(runtime_.block_on(send_precheck(state_, target, keep)).has_value());
  }
  const std::vector<FakeRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(model::read_collect_config(pushed_collect(seen[0]))->zentra_url, "http://opr:***@192.0.2.9:8080")
      << "the receiver keeps its own settings: the password stays here";
  EXPECT_EQ(model::read_collect_config(pushed_collect(seen[1]))->zentra_url, collect.zentra_url);
  EXPECT_EQ(read(dir_ / "project" / "collect.json"), model::write_collect_json(collect)) << "the project is untouched";
}

TEST_F(PushOutTest, APushOfPasswordsInClearIsWarnedOf) {
  model::CollectConfig with_password;
  with_password.zentra_url = "http://opr:s3cret@192.0.2.9:8080";
  model::CollectConfig without = with_password;
  without.zentra_url = "http://192.0.2.9:8080";
  struct Case {
    const char* name;
    std::optional<model::CollectConfig> collect;
    std::string url;
    bool keep_comm;
    bool warned;
  } cases[] = {
      {"taken over http", with_password, "http://192.0.2.20:8620", false, true},
      {"kept by the receiver", with_password, "http://192.0.2.20:8620", true, false},
      {"over https", with_password, "https://192.0.2.20:8620", false, false},
      {"no password", without, "http://192.0.2.20:8620", false, false},
      {"no collect.json", std::nullopt, "http://192.0.2.20:8620", false, false},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / "project" / "collect.json";
    fs::remove(file);
    if (c.collect) project::testing::write_file(file, model::write_collect_json(*c.collect));
    Target target;
    target.url = c.url;
    const auto warning = clear_password_warning(dir_, target, c.keep_comm);
    EXPECT_EQ(warning.has_value(), c.warned) << c.name;
    if (warning) {
      EXPECT_NE(warning->find("https"), std::string::npos) << *warning;
    }
  }
}

TEST_F(PushOutTest, AFailedOrCrashedPackSendsNothingAndLeavesLastAlone) {
  const Target target = at_peer();
  record_target_result(dir_, target.id, "下发", true, "");
  const std::string before = read(dir_ / kTargetsFile);

  // The export folder cannot be made: a plain file stands in its place.
  project::testing::write_file(dir_ / ".export-tmp", "x");
  const auto failed = runtime_.block_on(send_precheck(state_, target, true));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("打包本机工程失败：")) << failed.error().message();
  EXPECT_GT(failed.error().message().size(), std::string_view("打包本机工程失败：").size());
  EXPECT_EQ(failed.error().kind(), core::ErrorKind::kPeer);

  auto crash = [](const fs::path&, bool) -> core::Result<std::string> { throw std::runtime_error("磁盘炸了"); };
  const auto crashed = runtime_.block_on(send_precheck(state_, target, true, crash));
  ASSERT_FALSE(crashed.has_value());
  EXPECT_EQ(crashed.error().message(), "打包异常：磁盘炸了");
  EXPECT_EQ(crashed.error().kind(), core::ErrorKind::kPeer);

  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(read(dir_ / kTargetsFile), before);
}

TEST_F(PushOutTest, FailedSendsAreRecordedWithTheirMessage) {
  server_.on("/api/push/in/apply", json_answer(400, R"({"error":"预检令牌无效或已过期"})"));
  server_.on("/api/push/in/undo", json_answer(200, R"({"ok":true})"));
  const Target target = at_peer();

  const auto applied = runtime_.block_on(send_apply(state_, target, "tok"));
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message(), "预检令牌无效或已过期");
  EXPECT_EQ(last_text(), R"({"action":"下发","at":"-","detail":"预检令牌无效或已过期","ok":false})");

  const auto undone = runtime_.block_on(send_undo(state_, target, "snap \"1\""));
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  EXPECT_EQ(last_text(), R"({"action":"撤销","at":"-","detail":"","ok":true})");
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"token":"tok"})");
  EXPECT_EQ(seen[1].body, R"({"snapshot":"snap \"1\""})");
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
}

TEST_F(PushOutTest, ARefusedConnectionIsRecordedAsFailed) {
  const Target target = stored("http://127.0.0.1:1");
  const auto got = runtime_.block_on(send_precheck(state_, target, true));
  ASSERT_FALSE(got.has_value());
  const std::string message = "连不上 http://127.0.0.1:1：对方没开机、服务没在跑，或地址 / 端口不对";
  EXPECT_EQ(got.error().message(), message);
  EXPECT_EQ(last_text(), fmt::format(R"({{"action":"预检","at":"-","detail":"{}","ok":false}})", message));
  EXPECT_TRUE(export_leftovers().empty());
}

TEST_F(PushOutTest, ATargetRemovedDuringTheRequestIsStillSentToAndNotWrittenBack) {
  const Target target = at_peer();
  const fs::path file = dir_ / kTargetsFile;
  server_.on("/api/push/in/apply", [&file](const FakeRequest&) {
    project::testing::write_file(file, R"({"targets":[]})");
    return json_answer(200, R"({"ok":true})");
  });
  const auto got = runtime_.block_on(send_apply(state_, target, "tok"));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(text(*got), R"({"ok":true})");
  EXPECT_EQ(read(file), R"({"targets":[]})");
}

TEST_F(PushOutTest, AddingSaysHelloFirstAndStoresNothingWhenItFails) {
  server_.on("/api/push/in/hello", json_answer(200, R"({"name":"B 机","ok":true})"));
  const auto bad_key = runtime_.block_on(add_target(state_, NewTarget{"", server_.url(), "b5lc-6yne-4gsa-8zu"}));
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error().message(),
            "接收口令是 16 位（形如 B5LC-6YNE-4GSA-8ZUF），在对方机器设置页「接收下发」里看");
  EXPECT_TRUE(server_.requests().empty()) << "a short key is refused before any request";

  const auto bad_url = runtime_.block_on(add_target(state_, NewTarget{"", "ftp://b", std::string(kKey)}));
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_EQ(bad_url.error().message(), "地址只能是 http 或 https");
  EXPECT_EQ(bad_url.error().kind(), core::ErrorKind::kInvalid);

  const auto unreachable = runtime_.block_on(add_target(state_, NewTarget{"", "127.0.0.1:1", std::string(kKey)}));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().message(),
            "试连失败：连不上 http://127.0.0.1:1：对方没开机、服务没在跑，或地址 / 端口不对");
  EXPECT_EQ(unreachable.error().kind(), core::ErrorKind::kInvalid);
  EXPECT_FALSE(fs::exists(dir_ / kTargetsFile));

  const auto added =
      runtime_.block_on(add_target(state_, NewTarget{" ", server_.url() + "/mcp", "b5lc-6yne 4gsa-8zuf"}));
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_EQ(added->target.name, "B 机");
  EXPECT_EQ(added->target.key, kKey);
  EXPECT_EQ(added->target.url, server_.url());
  EXPECT_EQ(text(added->hello), R"({"name":"B 机","ok":true})");
  EXPECT_EQ(load_targets(dir_), std::vector<Target>{added->target});
}

}  // namespace
}  // namespace vexa::server::push
