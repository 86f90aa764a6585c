// The whole self-update with real processes: a copy of the server in a
// program folder of its own, run as a service (systemd's environment played
// by the test, systemctl by a script on PATH), applies the 0.3.0 build of
// the server from the loopback release server; the placed program then
// starts and resolves the pending record.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/hex_base64.hpp"
#include "vexa-core/src/json_reader.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/tests/publisher_test_keys.hpp"
#include "vexa-server/src/net/product.hpp"
#include "vexa-server/tests/http_test_client.hpp"
#include "vexa-server/tests/notify_socket.hpp"
#include "vexa-server/tests/update_packages.hpp"
#include "vexa-server/tests/update_release_server.hpp"

// Drives one update over HTTP and then checks the files it left. SetUp lays out the program copy,
// the systemctl script, the unit, the config and the signed release in one temporary folder, and
// start_service points the process at them through arguments and environment. The test posts the
// update, polls its state until calls.log shows the restart, then stops the old process and starts
// the replaced program itself, since the script restarts nothing. port_ ties the config file to
// the HTTP client.
extern char** environ;

namespace vexa::server::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records each call as "[arg][arg]..." in calls.log beside itself; `show`
// answers a running unit whose main pid a `restart` changes.
constexpr const char* kFakeSystemctl = R"SH(#!/bin/sh
d=$(dirname "$0")
line=""
for a in "$@"; do line="$line[$a]"; done
echo "$line" >> "$d/calls.log"
for a in "$@"; do
  case "$a" in
    show) printf 'MainPID=%s\nActiveState=active\nSubState=running\n' "$(cat "$d/pid" 2>/dev/null || echo 100)" ;;
    restart) echo 200 > "$d/pid" ;;
  esac
done
exit 0
)SH";

// Binds to port 0, so the kernel picks an unused loopback port, and reads the choice back with
// getsockname. The socket is closed before the return because the server has to bind the same port
// itself. The result is in host byte order, ready to be printed into the config.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class UpdateProcessTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    program_ = dir_ / "program" / "orvanta";
    ctl_ = dir_ / "ctl";
    notify_.emplace(dir_ / "n.sock");
    fs::create_directories(program_.parent_path());
    // The update renames and replaces the program it runs from, so it works on a copy; the build
    // output stays as it was and serves as the expected content later.
    fs::copy_file(VEXA_ORVANTA_BIN, program_);
    fs::create_directories(ctl_);
    std::ofstream(ctl_ / "systemctl") << kFakeSystemctl;
    // A lookup through PATH runs only files with the execute bit, which a file written by ofstream
    // does not have.
    fs::permissions(ctl_ / "systemctl", fs::perms::owner_all);
    fs::create_directories(dir_ / "units");
    std::ofstream(dir_ / "units" / "Orvanta.service") << "[Service]\n";
    port_ = free_port();
    // The program trusts the test release key as an operator's own key, in
    // any tree (the release tree's built-in key is the publisher's).
    const std::string release_key =
        core::hex_encode(*core::ed25519_public_key(*core::hex_decode(vexa::testing::kTestReleaseSeed)));
    std::ofstream(dir_ / "config.toml") << fmt::format(
        "listen = \"127.0.0.1:{}\"\ndata_dir = \"data\"\nrelease_keys = [\"{}\"]\n", port_, release_key);
    const std::string package = testing::next_release_package();
    // The digest and the size come from the very bytes served below, and publish signs the
    // finished text, so the manifest must be built after the package. The relative url
    // "orvanta.zip" belongs to the manifest's folder, hence the path /orvanta/orvanta.zip. Doubled
    // braces are literal ones for fmt.
    release_.publish(fmt::format(R"({{"schema":1,"version":"0.3.0","platforms":{{"{}":{{"url":"orvanta.zip",)"
                                 R"("sha256":"{}","size":{}}}}}}})",
                                 kPlatform, core::sha256_hex(package), package.size()));
    release_.http().on("/orvanta/orvanta.zip", vexa::testing::FakeAnswer{.body = package});
  }
  void TearDown() override {
    for (const pid_t pid : running_) stop(pid);
    TempDirTest::TearDown();
  }

  // `program` service run, as systemd would start it.
  pid_t start_service(const fs::path& program) {
    std::vector<std::string> args = {
        program.string(), "service", "run", "--service-name", "Orvanta", "--config", (dir_ / "config.toml").string()};
    std::vector<std::string> env = {"INVOCATION_ID=0123456789abcdef", "NOTIFY_SOCKET=" + notify_->path().string(),
                                    "VEXA_UPDATE_URL=" + release_.manifest_url(),
                                    "VEXA_SYSTEMD_UNIT_DIR=" + (dir_ / "units").string()};
    // The rest of the environment is inherited, except for names that the test sets itself: an
    // inherited VEXA_UPDATE_URL, for instance, must not stand beside the one above. PATH=/usr/bin
    // becomes PATH=<ctl>:/usr/bin, so the script is found before a real systemctl.
    for (char** e = environ; *e; ++e) {
      const std::string_view kv(*e);
      if (kv.starts_with("PATH=")) env.push_back(fmt::format("PATH={}:{}", ctl_.string(), kv.substr(5)));
      else if (!kv.starts_with("VEXA_") && !kv.starts_with("NOTIFY_SOCKET=") && !kv.starts_with("INVOCATION_ID=") &&
               !kv.starts_with("http_proxy=")) {
        env.emplace_back(kv);
      }
    }
    const pid_t pid = testing::spawn_with_environment(std::move(args), std::move(env));
    running_.insert(pid);
    EXPECT_TRUE(notify_->wait_for("READY=1", 60s));
    return pid;
  }
  // SIGTERM, then the exit code (-1 when it had to be killed).
  int stop(pid_t pid) {
    running_.erase(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    // 1500 polls of 20 ms give the process about 30 seconds to end by itself. With WNOHANG,
    // waitpid returns 0 while it still runs and the pid once it has been reaped.
    for (int i = 0; i < 1500; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  // GET reads the update state; another method goes to the apply path. The HTTP status is left in
  // last_status_, which changes only when an answer arrived. A missing or unparsable answer fails
  // the test and yields an empty value, so callers can go on.
  core::json::Value call(const std::string& method) {
    testing::HttpTestClient client(port_, 20s);
    auto res = client.request(method, method == "GET" ? "/api/update" : "/api/update/apply", {}, "");
    EXPECT_TRUE(res.has_value());
    if (!res) return {};
    last_status_ = res->status;
    auto v = core::json::parse_value(res->body);
    EXPECT_TRUE(v.has_value()) << res->body;
    return v ? std::move(*v) : core::json::Value();
  }
  static std::string text(const core::json::Value& v, std::string_view key) {
    const core::json::Value* m = v.find(key);
    return m && m->kind() == core::json::Kind::kString ? std::string(m->as_string()) : std::string("<none>");
  }
  // Counts the places in calls.log where these three arguments follow one another. Options before
  // or after them do not matter, but another unit or a restart without --no-block is not counted.
  std::size_t restart_jobs() const {
    const std::string calls = read(ctl_ / "calls.log");
    std::size_t n = 0;
    for (std::size_t at = 0; (at = calls.find("[--no-block][restart][Orvanta.service]", at)) != std::string::npos;
         ++at) {
      ++n;
    }
    return n;
  }

  // Set in SetUp(), once the test's folder is known.
  fs::path program_, ctl_;
  std::uint16_t port_ = 0;
  testing::ReleaseServer release_{64 << 20};
  // Optional because its path lies in the test's folder, which is not known when the fixture is
  // constructed.
  std::optional<testing::NotifySocket> notify_;
  std::set<pid_t> running_;
  int last_status_ = 0;
};

TEST_F(UpdateProcessTest, AServiceUpdatesItselfAndTheNewProgramResolvesTheRecord) {
  const pid_t old_process = start_service(program_);
  const core::json::Value accepted = call("POST");
  ASSERT_EQ(last_status_, 202);
  EXPECT_EQ(text(accepted, "stage"), "准备升级");

  std::vector<std::string> stages{"准备升级"};
  // Up to 3000 rounds with 50 ms pauses, so at least 150 seconds before giving up. A stage shorter
  // than a round may go unseen, which is why only the order of the seen stages is checked.
  for (int i = 0; i < 3000 && restart_jobs() == 0; ++i) {
    const core::json::Value state = call("GET");
    const std::string stage = text(state, "stage");
    ASSERT_EQ(text(state, "error"), "<none>");
    if (stage != stages.back()) stages.push_back(stage);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(restart_jobs(), 1u) << read(ctl_ / "calls.log");
  // Each stage that was seen came in order; the last one stays.
  const std::vector<std::string> order{"准备升级",       "核对新版清单",   "下载新版",
                                       "解开并试跑新版", "升级前备份工程", "替换程序，马上重启"};
  EXPECT_EQ(text(call("GET"), "stage"), "替换程序，马上重启");
  // The position only moves forward. Seen stages 0, 2 and 5 match in turn; stage 1 seen after
  // stage 2 would run the search to the end of the list and fail.
  std::size_t at = 0;
  for (const std::string& s : stages) {
    while (at < order.size() && order[at] != s) ++at;
    EXPECT_LT(at, order.size()) << s;
  }

  // The old process still runs from this file: a rename on Linux does not disturb a running
  // program.
  EXPECT_EQ(core::read_file(program_.parent_path() / "orvanta.exe.old"), core::read_file(VEXA_ORVANTA_BIN));
  EXPECT_EQ(core::read_file(program_), core::read_file(VEXA_ORVANTA_NEXT_BIN));
  EXPECT_EQ(read(program_.parent_path() / "NOTICE.txt"), "0.3.0\n");
  bool preupdate = false;
  for (const auto& e : fs::directory_iterator(dir_ / "data" / "backups")) {
    preupdate = preupdate || e.path().filename().string().find("preupdate") != std::string::npos;
  }
  EXPECT_TRUE(preupdate);
  // The old process is still up with its restart pending, and a second update is refused in that
  // state.
  call("POST");
  EXPECT_EQ(last_status_, 409);

  // The test takes systemd's part here. The old process has to be gone first, since both use the
  // same port and data folder.
  EXPECT_EQ(stop(old_process), 0);
  const pid_t new_process = start_service(program_);
  const core::json::Value after = call("GET");
  EXPECT_EQ(text(after, "current"), "0.3.0");
  const core::json::Value* last = after.find("last_update");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(text(*last, "result"), "ok");
  EXPECT_EQ(text(*last, "from"), "0.2.0");
  EXPECT_EQ(stop(new_process), 0);
}

}  // namespace
}  // namespace vexa::server::net
