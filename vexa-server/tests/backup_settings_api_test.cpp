/*
 * Drives the backup and log-clearing handlers directly, without a socket, and checks their answers
 * against the data folder. A caller is described by run mode, peer address and Host header, and
 * these decide which changes are allowed. Each call gets a newly built state, so what one request
 * leaves for the next lies in the data folder or in the shared folder launcher. Several tests rely
 * on this and send requests whose outcome depends on those before.
 */
#include "vexa-server/src/api/backup_settings_api.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_lock.hpp"
#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/json_value.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/settings.hpp"
#include "vexa-server/src/backup/settings_change.hpp"
#include "vexa-server/src/backup/snapshots.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/tests/fake_folder_launcher.hpp"

namespace vexa::server::api {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using project::testing::write_file;

// mode goes into the app state, while peer and host become request headers.
struct Caller {
  std::string name;
  std::string_view mode;
  std::string peer;
  std::string host;
};
const Caller kLocal{"local", "console", "127.0.0.1", "127.0.0.1:8620"};
// Differs from kLocal in the Host header alone: the peer is loopback in both, so a check of the
// peer address by itself would take this caller for a local one.
const Caller kRemote{"remote", "console", "127.0.0.1", "192.0.2.1:8620"};
const Caller kService{"local in service mode", "windows_service", "127.0.0.1", "127.0.0.1:8620"};

class BackupSettingsApiTest : public project::testing::StoreTest {
 protected:
  // The lock is new for each call as well, so it does not order one request after another; call()
  // does that by blocking until the handler has answered.
  net::AppState state(const Caller& caller) const {
    net::AppState s;
    s.data_dir = dir_;
    s.mode = caller.mode;
    s.blocking = runtime_.blocking();
    s.folders = launcher_;
    s.backup_lock = std::make_shared<core::AsyncMutex>(runtime_.executor());
    return s;
  }
  template <typename Handler>
  net::Response call(Handler handler, const std::string& method, const std::string& target, const Caller& caller,
                     std::string body = {}) {
    net::Request req = net::Request::make(method, target);
    req.headers.add(std::string(net::kPeerIpHeader), caller.peer);
    req.headers.add("host", caller.host);
    if (!body.empty()) req.headers.add("content-type", "application/json");
    req.body = std::move(body);
    return runtime_.block_on(handler(state(caller), std::move(req)));
  }
  net::Response put(const std::string& body, const Caller& caller = kLocal) {
    return call(put_config, "PUT", "/api/backup/config", caller, body);
  }
  // Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
  // that has a result. A body that does not parse yields an empty value.
  json::Value status(const Caller& caller = kLocal) {
    const net::Response res = call(get_status, "GET", "/api/backup/status", caller);
    EXPECT_EQ(res.status, 200) << res.body;
    auto v = json::parse_value(res.body);
    EXPECT_TRUE(v) << res.body;
    return v ? std::move(*v) : json::Value();
  }
  static std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* found = v.as_object().find(key);
    return found && found->kind() == json::Kind::kString ? found->as_string() : std::string("<none>");
  }

  // Mutable because state() is const but still takes handles from the runtime.
  mutable core::AsyncRuntime runtime_{1, 2};
  std::shared_ptr<server::testing::FakeFolderLauncher> launcher_ =
      std::make_shared<server::testing::FakeFolderLauncher>();
};

TEST_F(BackupSettingsApiTest, TheBodyIsCheckedAndStored) {
  struct Case {
    std::string body;
    int status;
    std::string stored_time;  // when accepted
  };
  // A body of the right shape with a bad value gets 400; one that does not fit the settings type,
  // such as a negative keep or an empty last, gets 422. Fields left out fall back to their
  // defaults and not to the stored values: after 23:30 was stored, a body with only keep brings
  // the time back to 00:00. Both dir values are relative paths on a POSIX system.
  const std::vector<Case> cases = {
      {R"({"enabled":true,"time":"7:5","keep":7})", 200, "07:05"},
      {R"({"time":" 23:30 "})", 200, "23:30"},
      {R"({"time":"24:00"})", 400, ""},
      {R"({"time":"23:60"})", 400, ""},
      {R"({"time":"abc"})", 400, ""},
      {R"({"time":"23:30:00"})", 400, ""},
      {R"({"keep":0})", 400, ""},
      {R"({"keep":91})", 400, ""},
      {R"({"keep":1})", 200, "00:00"},
      {R"({"keep":90})", 200, "00:00"},
      {R"({"dir":"backups"})", 400, ""},
      {R"({"dir":"D:\\VEXA-Backup"})", 400, ""},
      {R"({"keep":-1})", 422, ""},
      {R"({"last":{}})", 422, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const net::Response res = put(c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.status == 200) {
      EXPECT_EQ(backup::load_settings(dir_).time, c.stored_time);
    }
  }
  EXPECT_EQ(put(R"({"time":"24:00"})").body, R"({"error":"备份时间格式应为 HH:MM（例如 00:00、23:30）"})");
  EXPECT_EQ(put(R"({"keep":0})").body, R"({"error":"保留份数应在 1 到 90 之间"})");
}

TEST_F(BackupSettingsApiTest, TheAnswerAndTheStoredLastRun) {
  backup::BackupSettings stored;
  // The request below sends a last that is well formed but different, so only a handler that keeps
  // the stored one can give the expected answer.
  stored.last = backup::LastRun{"2026-01-01T00:00:00+08:00", true, "ok", "a.vexa.zip", 1, std::nullopt};
  ASSERT_TRUE(backup::save_settings(dir_, stored));
  const net::Response res =
      put(R"({"enabled":false,"time":"7:5","keep":3,"last":{"at":"x","ok":false,"message":"m"}})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body,
            R"({"enabled":false,"time":"07:05","keep":3,"dir":null,"last":{"at":"2026-01-01T00:00:00+08:00","ok":true,)"
            R"("message":"ok","file":"a.vexa.zip","attempts":1,"last_auto_ok_date":null}})");
  EXPECT_EQ(backup::load_settings(dir_).last, stored.last) << "the body's last is ignored";
}

// The order matters. Both refusals come while no dir is stored, then the local caller stores one,
// and the same body passes for the others because it no longer changes anything. A refusal must
// also come before the folder is created.
TEST_F(BackupSettingsApiTest, OnlyAChangedDirIsLocalOnly) {
  const std::string dir = (dir_ / "elsewhere").string();
  const std::string with_dir = R"({"dir":")" + dir + R"("})";
  EXPECT_EQ(put(with_dir, kRemote).status, 403) << "a change from another machine";
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(put(with_dir, kService).status, 403) << "a change in service mode";
  ASSERT_EQ(put(with_dir, kLocal).status, 200);
  EXPECT_TRUE(fs::is_directory(dir)) << "the new folder is created";
  EXPECT_EQ(put(with_dir, kRemote).status, 200) << "the same dir from another machine";
  EXPECT_EQ(put(with_dir, kService).status, 200);
  const net::Response reset = put(R"({"keep":7})", kRemote);
  EXPECT_EQ(reset.status, 403) << "a body without dir resets it, which is a change";
  EXPECT_EQ(reset.body, R"({"error":"修改备份目录只能在服务端本机上操作（会在服务端主机上建目录或弹窗口）。"})");
  EXPECT_EQ(put(R"({"keep":7})", kLocal).status, 200);
  EXPECT_FALSE(backup::load_settings(dir_).dir.has_value());
}

// Each body is compared with the stored settings, not with the defaults. Keep 29 is refused
// because 30 is stored by then, and keep 1 with the schedule off passes from another machine once
// a local caller has stored exactly that.
TEST_F(BackupSettingsApiTest, KeepingFewerOrSwitchingTheScheduleOffIsLocalOnly) {
  struct Case {
    const char* body;
    const Caller& caller;
    int status;
  };
  // In order, each on what the ones before stored (keep 7 and on at first).
  const Case cases[] = {
      {R"({"keep":3})", kRemote, 403},
      {R"({"enabled":false})", kRemote, 403},
      {R"({"keep":30})", kRemote, 200},
      {R"({"time":"02:00"})", kRemote, 403},  // keep left out is 7: fewer than 30
      {R"({"keep":29})", kService, 403},
      {R"({"keep":30,"time":"03:00"})", kRemote, 200},
      {R"({"keep":1,"enabled":false})", kLocal, 200},
      {R"({"keep":1,"enabled":false})", kRemote, 200},
      {R"({"keep":2,"enabled":true})", kRemote, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} from {}", c.body, c.caller.name));
    // Read before the request, so that a refusal can be shown to have left keep and enabled
    // untouched.
    const backup::BackupSettings before = backup::load_settings(dir_);
    const net::Response res = put(c.body, c.caller);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.status == 403) {
      EXPECT_EQ(res.body, R"({"error":"减少定时备份的保留份数或关闭定时备份只能在服务端本机上操作。"})");
      EXPECT_EQ(backup::load_settings(dir_).keep, before.keep);
      EXPECT_EQ(backup::load_settings(dir_).enabled, before.enabled);
    }
  }
  EXPECT_EQ(backup::load_settings(dir_).keep, 2u);
}

// Ten manual runs exceed the default keep of 7, so the older snapshot would be gone if both kinds
// were counted together when old ones are removed.
TEST_F(BackupSettingsApiTest, ManualRunsFromAnyCallerLeaveTheSnapshotBeforeADeletion) {
  write_file(project() / "tags.json", "[]");
  auto before_deletion = backup::deletion_steps()->snapshot(dir_);
  // Two layers are checked: the call succeeded, and it produced a name. The double dereference
  // below needs both.
  ASSERT_TRUE(before_deletion && *before_deletion);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(call(run_now, "POST", "/api/backup/run", kRemote).status, 200);
  }
  EXPECT_TRUE(fs::exists(dir_ / "backups" / **before_deletion));
}

TEST_F(BackupSettingsApiTest, ADirInsideTheProgramFolderIsRefused) {
  const auto program = backup::program_folder();
  ASSERT_TRUE(program);
  // The folder itself, a child of it, and a path with a ".." step that still ends inside it, at y.
  // The sibling folder accepted afterwards shows that sharing a parent is no reason for refusal.
  for (const fs::path& dir : {*program, *program / "backups", *program / "x" / ".." / "y"}) {
    auto checked =
        backup::checked_settings(backup::BackupSettings{true, "00:00", 7, dir.string(), std::nullopt}, program);
    ASSERT_FALSE(checked) << dir;
    EXPECT_EQ(checked.error().message(), "备份目录不能放在程序安装目录里（升级或卸载程序会一起删掉），请换一个目录");
  }
  EXPECT_TRUE(backup::checked_settings(
      backup::BackupSettings{true, "00:00", 7, (program->parent_path() / "elsewhere").string(), std::nullopt},
      program));
}

TEST_F(BackupSettingsApiTest, FreshStatusShowsTheDefaultsAndCreatesNothing) {
  const json::Value s = status();
  EXPECT_EQ(text_of(s, "backup_dir"), (dir_ / "backups").string());
  EXPECT_TRUE(s.as_object().find("default_dir")->as_bool());
  // The keys stand in name order here, unlike in the raw answer to a PUT, which begins with
  // enabled.
  EXPECT_EQ(json::to_compact(*s.as_object().find("settings")),
            R"({"dir":null,"enabled":true,"keep":7,"last":null,"time":"00:00"})");
  EXPECT_TRUE(s.as_object().find("snapshots")->as_array().empty());
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
  const json::Value* storage = s.as_object().find("storage");
  ASSERT_NE(storage, nullptr);
  std::vector<std::string> keys;
  for (const auto& m : storage->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"alarms_bytes", "backups_bytes", "disk_free_bytes", "disk_total_bytes",
                                            "history_bytes", "logs_bytes", "oee_bytes"}));
  EXPECT_TRUE(storage->as_object().find("disk_total_bytes")->is_number());

  // Saved directly, past the checks of the PUT handler. A blank dir resolves to the default
  // folder, yet default_dir is false: the flag tells whether a dir is stored, not where the
  // backups end up.
  ASSERT_TRUE(backup::save_settings(dir_, backup::BackupSettings{true, "00:00", 7, "   ", std::nullopt}));
  const json::Value blank = status();
  EXPECT_EQ(text_of(blank, "backup_dir"), (dir_ / "backups").string());
  EXPECT_FALSE(blank.as_object().find("default_dir")->as_bool());
}

TEST_F(BackupSettingsApiTest, ADamagedManifestGivesANullSummary) {
  // The kind is still known because the file name carries it; only the summary needs the contents.
  // One unreadable package must not fail the whole listing.
  write_file(dir_ / "backups" / "project-20260101-080000-manual.vexa.zip", "not a package");
  const json::Value s = status();
  const auto& listed = s.as_object().find("snapshots")->as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].as_object().find("summary")->is_null());
  EXPECT_EQ(text_of(listed[0], "kind"), "manual");
}

TEST_F(BackupSettingsApiTest, TheLocalityFlagsOfTheStatus) {
  struct Case {
    Caller caller;
    bool local;
    bool import_local;
  };
  // Service mode clears local but not import_local, so the two flags cannot be merged into one.
  for (const Case& c : {Case{kRemote, false, false}, Case{kLocal, true, true}, Case{kService, false, true}}) {
    SCOPED_TRACE(c.caller.name);
    const json::Value s = status(c.caller);
    EXPECT_EQ(s.as_object().find("local")->as_bool(), c.local);
    EXPECT_EQ(s.as_object().find("import_local")->as_bool(), c.import_local);
  }
}

TEST_F(BackupSettingsApiTest, ClearLogsKeepsTodayOtherNamesAndFolders) {
  // No logs folder has been written yet, and that counts as nothing to delete rather than as an
  // error.
  const net::Response none = call(clear_logs, "POST", "/api/system/clear-logs", kRemote);
  EXPECT_EQ(none.body, R"({"deleted":0,"freed_bytes":0})");
  const std::string today = "vexa-" + core::format_local(std::chrono::system_clock::now(), "%Y-%m-%d") + ".log";
  const fs::path logs = dir_ / "logs";
  write_file(logs / "vexa-2020-01-01.log", "12345");
  write_file(logs / "vexa-2020-01-02.log", "123");
  write_file(logs / today, "today");
  write_file(logs / "vexa-2020-01-03.LOG", "upper");
  write_file(logs / "other.log", "other");
  // This folder's own name fits the pattern of a log file, so it survives only if folders are
  // skipped.
  write_file(logs / "vexa-sub.log" / "inner.log", "inside");
  const net::Response res = call(clear_logs, "POST", "/api/system/clear-logs", kRemote);
  // Only the two old logs go: 5 + 3 = 8 bytes. The upper-case .LOG stays, so the suffix is matched
  // by case.
  EXPECT_EQ(res.body, R"({"deleted":2,"freed_bytes":8})");
  for (const std::string& kept :
       {today, std::string("vexa-2020-01-03.LOG"), std::string("other.log"), std::string("vexa-sub.log/inner.log")}) {
    EXPECT_TRUE(fs::exists(logs / kept)) << kept;
  }
  EXPECT_FALSE(fs::exists(logs / "vexa-2020-01-01.log"));
}

TEST_F(BackupSettingsApiTest, OpenDirIsLocalOnlyAndOpensTheBackupFolder) {
  const net::Response far = call(open_backup_dir, "POST", "/api/backup/open-dir", kRemote);
  EXPECT_EQ(far.status, 403);
  EXPECT_EQ(far.body, R"({"error":"打开备份目录只能在服务端本机上操作（会在服务端主机上建目录或弹窗口）。"})");
  // The refusal has to come before any effect on the host: nothing is opened and no folder
  // appears.
  EXPECT_TRUE(launcher_->opened().empty());
  EXPECT_FALSE(fs::exists(dir_ / "backups"));
  const net::Response near = call(open_backup_dir, "POST", "/api/backup/open-dir", kLocal);
  EXPECT_EQ(near.status, 200) << near.body;
  EXPECT_EQ(near.body, R"({"ok":true,"path":")" + (dir_ / "backups").string() + "\"}");
  EXPECT_EQ(launcher_->opened(), std::vector<fs::path>{dir_ / "backups"});
}

TEST_F(BackupSettingsApiTest, AManualRunWritesASnapshotAndAnswersIt) {
  write_file(project() / "tags.json", "[]");
  const net::Response res = call(run_now, "POST", "/api/backup/run", kRemote);
  ASSERT_EQ(res.status, 200) << res.body;
  auto v = json::parse_value(res.body);
  ASSERT_TRUE(v);
  EXPECT_TRUE(text_of(*v, "file").ends_with("-manual.vexa.zip")) << res.body;
  // The raw text is searched, which also fixes the order of the fields: screens and tags open the
  // summary, and unchanged closes the answer.
  EXPECT_NE(res.body.find(R"("summary":{"screens":0,"tags":0,)"), std::string::npos) << res.body;
  EXPECT_TRUE(res.body.ends_with(R"("unchanged":false})")) << res.body;
  EXPECT_TRUE(fs::exists(dir_ / "backups" / text_of(*v, "file")));
}

}  // namespace
}  // namespace vexa::server::api
