/*
 * Runs the application against a local release server and checks the update state it reports, the
 * check for a new version and the refusal to install. The server's address reaches the application
 * through an environment variable, which the fixture sets before it starts the application. Tests
 * publish a manifest, call the check and read the state from its answer; the count of manifest
 * requests shows whether the release server was asked at all. One further test seeds a record on
 * disk and starts the application itself.
 */
#include "vexa-server/src/api/update_api.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/api/local_only.hpp"
#include "vexa-server/src/update/update_state.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-server/tests/update_release_server.hpp"

namespace vexa::server::api {
namespace {

using namespace std::chrono_literals;
using testing::ReleaseServer;
using vexa::testing::ScopedEnv;

// The member `key` of an answer; null when it lacks one.
const core::json::Value& at(const core::json::Value& state, std::string_view key) {
  // It is static because the function returns a reference, which has to outlive the call.
  static const core::json::Value null;
  const core::json::Value* v = state.find(key);
  return v ? *v : null;
}

// The same text appears as the blocker in the state and as the error when an install is refused.
constexpr std::string_view kConsoleBlocker = "不是以 Windows 服务方式运行，不能在线升级；请手动替换程序或先注册为服务";

class UpdateApiTest : public testing::ServedAppTest {
 protected:
  // The base class has to be set up before the application starts. Every test of this class
  // therefore begins with a running application.
  void SetUp() override {
    ServedAppTest::SetUp();
    start_app();
  }

  core::json::Value check() {
    const auto res = call("POST", "/api/update/check");
    EXPECT_EQ(res.status, 200) << res.body;
    return parsed(res);
  }
  // Both texts are pasted into the JSON unescaped, so a quote or backslash must come already
  // escaped. The manifest names no package, hence has_package is false after such a check.
  void publish_version(const std::string& version, const std::string& notes = "") {
    release_.publish(R"({"version":")" + version + R"(","notes":")" + notes + R"("})");
  }

  // The order of these members matters: address_ reads the URL from release_, so release_ must be
  // constructed first. Overriding http_proxy keeps a proxy set on the host from standing between
  // the check and the test's server.
  ReleaseServer release_;
  ScopedEnv address_{"VEXA_UPDATE_URL", release_.manifest_url().c_str()};
  ScopedEnv proxy_{"http_proxy", nullptr};
};

TEST_F(UpdateApiTest, AFreshConsoleStartShowsEveryKeyInOrder) {
  const auto res = call("GET", "/api/update");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("content-type"), "application/json");
  // The body is compared whole, including the order of its keys, the version and the platform.
  // Reading the state alone must not contact the release server.
  EXPECT_EQ(res.body, R"({"current":"0.2.0","platform":"linux-x86_64","latest":null,"available":false,)"
                      R"("notes":null,"pub_date":null,"has_package":false,"checked_at_ms":null,"checking":false,)"
                      R"("error":null,"can_apply":false,"blocker":")" +
                          std::string(kConsoleBlocker) +
                          R"(","installing":false,"stage":null,"last_update":null,"local":true})");
  EXPECT_EQ(release_.manifest_requests(), 0u);
}

TEST_F(UpdateApiTest, ACheckShowsTheRelease) {
  const auto state = check();
  EXPECT_EQ(at(state, "latest").as_string(), "0.3.0");
  EXPECT_TRUE(at(state, "available").as_bool());
  EXPECT_TRUE(at(state, "has_package").as_bool());
  EXPECT_EQ(at(state, "notes").as_string(), "修复");
  EXPECT_EQ(at(state, "pub_date").as_string(), "2026-12-01");
  EXPECT_TRUE(at(state, "error").is_null());
  EXPECT_FALSE(at(state, "checking").as_bool());
  EXPECT_FALSE(at(state, "checked_at_ms").is_null());
  // A single check costs two manifest requests here.
  EXPECT_EQ(release_.manifest_requests(), 2u);
}

TEST_F(UpdateApiTest, OnlyAHigherVersionIsAvailable) {
  struct Case {
    std::string version;
    bool available;
  };
  for (const Case& c : {Case{"0.2.1", true}, Case{"0.3.0-beta", true}, Case{"0.2.0.1", true}, Case{"0.2.0", false},
                        Case{"0.1.9", false}}) {
    publish_version(c.version, " \\t ");
    const auto state = check();
    EXPECT_EQ(at(state, "latest").as_string(), c.version);
    EXPECT_EQ(at(state, "available").as_bool(), c.available) << c.version;
    EXPECT_FALSE(at(state, "has_package").as_bool()) << c.version;
    EXPECT_TRUE(at(state, "notes").is_null()) << c.version;  // blank notes
  }
}

TEST_F(UpdateApiTest, AnUnreachableServerIsAnErrorIn200) {
  const std::string gone =
      "http://127.0.0.1:" + std::to_string(vexa::testing::unused_loopback_port()) + "/orvanta/latest.json";
  // The application is already running when the address changes, so this works only because the
  // variable is read at each check.
  ScopedEnv address("VEXA_UPDATE_URL", gone.c_str());
  const auto state = check();
  EXPECT_TRUE(at(state, "error").as_string().starts_with("连不上")) << at(state, "error").as_string();
  EXPECT_FALSE(at(state, "checking").as_bool());
  EXPECT_FALSE(at(state, "checked_at_ms").is_null());
}

TEST_F(UpdateApiTest, AFailedCheckKeepsTheLastRelease) {
  const auto good = check();
  // The times are in milliseconds. Without the pause both checks could get the same one, and the
  // comparison below demands a later one.
  std::this_thread::sleep_for(5ms);
  release_.http().on(std::string(testing::kManifestPath), vexa::testing::FakeAnswer{.status = 500});
  const auto failed = check();
  EXPECT_EQ(at(failed, "error").as_string(), release_.manifest_url() + " 返回 500 Internal Server Error");
  for (const char* key : {"latest", "available", "notes", "pub_date", "has_package"}) {
    EXPECT_EQ(at(failed, key), at(good, key)) << key;
  }
  EXPECT_GT(at(failed, "checked_at_ms").as_unsigned(), at(good, "checked_at_ms").as_unsigned());
  // The next good check clears the error.
  release_.publish(R"({"version":"0.4.0"})");
  EXPECT_TRUE(at(check(), "error").is_null());
}

TEST_F(UpdateApiTest, NoCheckWhileAnUpdateIsApplied) {
  // An install in progress is imitated by setting the flag and the status by hand. The check then
  // answers with the current state and sends no request.
  app_.state.update->busy().store(true);
  app_.state.update->change([](update::UpdateStatus& s) { s.installing = true; });
  const auto state = check();
  EXPECT_TRUE(at(state, "installing").as_bool());
  EXPECT_TRUE(at(state, "checked_at_ms").is_null());
  EXPECT_EQ(release_.manifest_requests(), 0u);
}

TEST_F(UpdateApiTest, LocalIsDecidedPerRequest) {
  // The requests differ only in the Host header, so it alone decides the answer.
  auto local_of = [this](const std::string& host) {
    testing::HttpTestClient client(server_->port());
    auto res = client.request("GET", "/api/update", {{"Host", host}});
    EXPECT_TRUE(res.has_value());
    return res ? at(parsed(*res), "local").as_bool() : false;
  };
  EXPECT_TRUE(local_of("127.0.0.1:8620"));
  EXPECT_FALSE(local_of("10.1.2.3:8620"));
  EXPECT_TRUE(local_of("localhost"));
}

// Only this machine may apply, and only a service run can; a refusal
// changes nothing.
TEST_F(UpdateApiTest, ApplyRefusesRemoteCallersAndConsoleRuns) {
  struct Case {
    std::string host;
    int status;
    std::string error;
  };
  // The caller is checked before the way the program runs: the remote host gets 403 although a
  // console run could not install either.
  const Case cases[] = {
      {"10.1.2.3:8620", 403, std::string(kUpdateApply)},
      {"127.0.0.1:8620", 400, std::string(kConsoleBlocker)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    testing::HttpTestClient client(server_->port());
    auto res = client.request("POST", "/api/update/apply", {{"Host", c.host}});
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(at(parsed(*res), "error").as_string(), c.error);
    const auto state = parsed(call("GET", "/api/update"));
    EXPECT_FALSE(at(state, "installing").as_bool());
    EXPECT_TRUE(at(state, "stage").is_null());
  }
  // A refusal must not leave the busy flag set, as a set flag goes with checks being skipped.
  EXPECT_FALSE(app_.state.update->busy().load());
  EXPECT_EQ(release_.manifest_requests(), 0u);
}

// The application is not started during setup, because the test has to write its record first.
class SeededUpdateApiTest : public testing::ServedAppTest {};

TEST_F(SeededUpdateApiTest, TheLastUpdateIsResolvedAtStart) {
  std::filesystem::create_directories(dir_ / "updates");
  // The directory must exist, since opening a stream does not create it. The temporary stream
  // closes at the end of the statement, so the record is complete before the start. The running
  // version is 0.2.0 and not the 0.3.0 recorded as the target, so pending turns into failed.
  std::ofstream(dir_ / "updates" / "last.json")
      << R"({"from":"0.1.0","to":"0.3.0","at":"2026-12-01 08:00:00","result":"pending"})";
  start_app();
  const auto res = call("GET", "/api/update");
  EXPECT_NE(
      res.body.find(R"("last_update":{"from":"0.1.0","to":"0.3.0","at":"2026-12-01 08:00:00","result":"failed"})"),
      std::string::npos)
      << res.body;
}

}  // namespace
}  // namespace vexa::server::api
