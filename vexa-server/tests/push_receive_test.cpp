#include "vexa-server/src/push/receive.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <thread>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/json_writer.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-model/src/screen.hpp"
#include "vexa-model/src/tag_def.hpp"
#include "vexa-project/tests/project_fixture.hpp"
#include "vexa-server/src/backup/export.hpp"
#include "vexa-server/src/backup/snapshots.hpp"
#include "vexa-server/src/push/machine_name.hpp"
#include "vexa-server/src/push/send.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/signing.hpp"
#include "vexa-server/tests/backup_test_support.hpp"
#include "vexa-server/tests/served_app_fixture.hpp"
#include "vexa-server/tests/tags_fixture.hpp"

namespace vexa::server::push {
namespace {

namespace fs = std::filesystem;
using server::testing::ClientResponse;
using server::testing::HttpTestClient;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string tags_text(const std::vector<std::string>& names) {
  std::vector<model::TagDef> table;
  for (const std::string& n : names) table.push_back(server::testing::tag(n));
  return model::TagDef::write_pretty_list(table);
}

std::string text(const core::json::Value& v) {
  std::string out;
  core::json::TextWriter(out).value(v);
  return out;
}

std::string string_at(const core::json::Value& v, std::string_view key) {
  const core::json::Value* found = v.find(key);
  return found && found->kind() == core::json::Kind::kString ? found->as_string() : std::string();
}

// Server B on a free loopback port over the test's data directory, and the
// test as the sending server A.

// The bytes this process has caused to be written to files so far (dirtied
// pages count, also those of a file deleted before they reach the disk).
std::uint64_t bytes_written_to_files() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  ADD_FAILURE() << "no write_bytes in /proc/self/io";
  return 0;
}

// A blocking connection to 127.0.0.1:`port` from the loopback address
// `source`, every read and write bounded by a minute; -1 when it fails.
int connect_from(const std::string& source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status of the next answer head on `fd`; 0 when none comes.
int next_status(int fd) {
  std::string head;
  char c = 0;
  while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
  int status = 0;
  return std::sscanf(head.c_str(), "HTTP/1.1 %d", &status) == 1 ? status : 0;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class PushReceiveTest : public server::testing::ServedAppTest {
 protected:
  void SetUp() override {
    ServedAppTest::SetUp();
    run_collect_loop_ = true;
    project::testing::write_file(project() / "tags.json", tags_text({"OLD1"}));
    start_app();
  }

  // B's receive key after switching receiving on from B's own machine.
  std::string enable() {
    const ClientResponse on = call("PUT", "/api/push/receive", R"({"enabled":true})");
    EXPECT_EQ(on.status, 200) << on.body;
    return string_at(parsed(on), "key");
  }

  // A's project packed without data, as the sender packs it.
  std::string package_of_a() {
    const fs::path a = dir_ / "sender";
    project::testing::write_file(a / "project" / "tags.json", tags_text({"NEW1", "NEW2"}));
    project::testing::write_file(a / "project" / "screens" / "main" / "screen.json",
                                 model::screen_file_text(project::testing::screen("main")));
    auto path = backup::export_data_dir(a, backup::ExportOptions{false, false, backup::system_now});
    EXPECT_TRUE(path.has_value()) << path.error().full();
    std::ifstream in(*path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string url() const { return fmt::format("http://127.0.0.1:{}", server_->port()); }

  core::Result<core::json::Value> send(const std::string& key, const std::string& method, const std::string& path,
                                       std::string body = {}) {
    SignedCall c{url(), key, method, path, std::move(body), method == "GET" ? "" : "application/json"};
    return runtime_.block_on(send_signed(runtime_.outward(), std::move(c)));
  }

  // One request signed with `key` over the target as sent, read raw so that
  // the status shows.
  ClientResponse signed_raw(const std::string& key, const std::string& method, const std::string& target,
                            const std::string& body = {}, Pairs headers = {}) {
    const std::string ts = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const std::string nonce = fmt::format("{:032x}", ++nonces_);
    headers.emplace_back(std::string(kTsHeader), ts);
    headers.emplace_back(std::string(kNonceHeader), nonce);
    headers.emplace_back(std::string(kSigHeader), sign_request(key, method, target, ts, nonce, body));
    HttpTestClient client(server_->port(), request_timeout_);
    auto res = client.request(method, target, headers, body);
    EXPECT_TRUE(res.has_value()) << target;
    return res ? std::move(*res) : ClientResponse{};
  }

  std::vector<ReceiveEvent> events() const { return load_receive_settings(dir_).events; }
  // The refused requests that the log's summaries count, and the newest
  // summary.
  std::uint64_t refusals() const {
    std::uint64_t n = 0;
    for (const ReceiveEvent& e : events()) n += e.refused.value_or(0);
    return n;
  }
  ReceiveEvent latest_refusal() const {
    for (const ReceiveEvent& e : events()) {
      if (e.refused) return e;
    }
    return {};
  }

  std::vector<std::string> tag_names() { return testing::listed_push_tags(call("GET", "/api/tags").body); }

  // Hello, precheck and apply of A's package; the snapshot the apply took.
  std::string push_package(const std::string& key) {
    const auto checked = send(key, "POST", "/api/push/in/precheck?keep_comm=0&from=A%E6%9C%BA", package_of_a());
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
    if (!checked) return {};
    const auto applied =
        send(key, "POST", "/api/push/in/apply", fmt::format(R"({{"token":"{}"}})", string_at(*checked, "token")));
    EXPECT_TRUE(applied.has_value()) << applied.error().message();
    const core::json::Value* result = applied ? applied->find("result") : nullptr;
    return result ? string_at(*result, "preimport_snapshot") : std::string();
  }

  server::testing::BackupTestEnv env_;
  unsigned nonces_ = 0;
};

TEST_F(PushReceiveTest, APushedProjectIsAppliedThenUndoneAndTheUndoUndone) {
  const std::string key = enable();
  const auto hello = send(key, "GET", "/api/push/in/hello");
  ASSERT_TRUE(hello.has_value()) << hello.error().message();
  EXPECT_EQ(text(*hello), fmt::format(R"({{"name":"{}","ok":true,"summary":{{"alarm_rules":0,"equipments":0,)"
                                      R"("history_groups":1,"screens":0,"shifts":0,"tags":1}},"version":"0.2.0"}})",
                                      push::machine_name()));
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events()[0].action, "试连");
  EXPECT_TRUE(events()[0].ok);

  const auto checked = send(key, "POST", "/api/push/in/precheck?keep_comm=0&from=A%E6%9C%BA", package_of_a());
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_EQ(string_at(*checked, "source"), "A机（127.0.0.1）下发");
  EXPECT_EQ(string_at(*checked, "token").size(), 24u);
  EXPECT_EQ(tag_names(), std::vector<std::string>{"OLD1"}) << "a precheck changes nothing";

  const auto applied =
      send(key, "POST", "/api/push/in/apply", fmt::format(R"({{"token":"{}"}})", string_at(*checked, "token")));
  ASSERT_TRUE(applied.has_value()) << applied.error().message();
  const std::string snapshot = string_at(*applied->find("result"), "preimport_snapshot");
  EXPECT_TRUE(snapshot.ends_with("-preimport.vexa.zip")) << text(*applied);
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"NEW1", "NEW2"}));
  EXPECT_TRUE(fs::exists(dir_ / "backups" / snapshot));
  EXPECT_EQ(events()[0].from, "A机");
  EXPECT_EQ(events()[0].detail, "下发前备份 " + snapshot);

  const auto undone = send(key, "POST", "/api/push/in/undo", fmt::format(R"({{"snapshot":"{}"}})", snapshot));
  ASSERT_TRUE(undone.has_value()) << undone.error().message();
  EXPECT_EQ(tag_names(), std::vector<std::string>{"OLD1"});
  EXPECT_EQ(string_at(*undone->find("result"), "source"), "备份 " + snapshot);
  EXPECT_EQ(events()[0].detail, "还原到 " + snapshot);
  const std::string second = string_at(*undone->find("result"), "preimport_snapshot");
  ASSERT_NE(second, snapshot);

  const auto redone = send(key, "POST", "/api/push/in/undo", fmt::format(R"({{"snapshot":"{}"}})", second));
  ASSERT_TRUE(redone.has_value()) << redone.error().message();
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"NEW1", "NEW2"}));
}

TEST_F(PushReceiveTest, TheReportShowsTheSenderNoGatewayPasswordOfB) {
  project::testing::write_file(
      project() / "collect.json",
      R"({"mode":"zentra","zentra_url":"http://user:pw@127.0.0.1:1","poll_interval_ms":1000})");
  const std::string key = enable();
  const auto checked = send(key, "POST", "/api/push/in/precheck?keep_comm=0&from=A", package_of_a());
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  const std::string report = text(*checked);
  EXPECT_NE(report.find("http://user:***@127.0.0.1:1"), std::string::npos) << report;
  EXPECT_EQ(report.find("user:pw@"), std::string::npos) << report;
}

TEST_F(PushReceiveTest, RefusedRequestsAnswerTheirStatusAndLogAsTheyShould) {
  const std::string key = enable();
  const fs::path manual = dir_ / "backups" / "project-20260101-120000-manual.vexa.zip";
  project::testing::write_file(manual, package_of_a());
  struct Case {
    std::string name, method, target, body;
    int status;
    std::string error;   // the answer's body contains it
    std::string detail;  // the newest log entry's detail; "-" for no entry
  };
  const std::vector<Case> cases = {
      {"keep_comm not a number", "POST", "/api/push/in/precheck?keep_comm=true", "x", 400,
       "Failed to deserialize query string", "-"},
      {"apply body without token", "POST", "/api/push/in/apply", "{}", 400, R"(请求体要 {\"token\": …})", "-"},
      {"apply token of another type", "POST", "/api/push/in/apply", R"({"token":5})", 400, "请求体要", "-"},
      {"apply of an unknown token", "POST", "/api/push/in/apply", R"({"token":"nope"})", 400,
       "预检已过期或不存在，请重新选择工程包", "预检已过期或不存在，请重新选择工程包"},
      {"undo body without snapshot", "POST", "/api/push/in/undo", "[]", 400, "请求体要", "-"},
      {"undo of a manual snapshot", "POST", "/api/push/in/undo",
       R"({"snapshot":"project-20260101-120000-manual.vexa.zip"})", 400, "只能用下发前的自动备份撤销", "备份名不对"},
      {"undo with a folder part", "POST", "/api/push/in/undo",
       R"({"snapshot":"x/project-20260101-120000-preimport.vexa.zip"})", 400, "只能用下发前的自动备份撤销",
       "备份名不对"},
      {"undo of a missing snapshot", "POST", "/api/push/in/undo",
       R"({"snapshot":"project-20260101-120000-preimport.vexa.zip"})", 400,
       "找不到备份 project-20260101-120000-preimport.vexa.zip: ", "找不到备份"},
      {"a package that is no zip", "POST", "/api/push/in/precheck?from=A", "not a zip", 400, "", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = events().size();
    const ClientResponse res = signed_raw(key, c.method, c.target, c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_NE(res.body.find(c.error), std::string::npos) << res.body;
    if (c.detail == "-") {
      EXPECT_EQ(events().size(), before);
    } else {
      ASSERT_EQ(events().size(), before + 1);
      EXPECT_FALSE(events()[0].ok);
      if (c.detail != "?") {
        EXPECT_TRUE(events()[0].detail.starts_with(c.detail)) << events()[0].detail;
      }
    }
  }
}

std::string unix_now_text(std::chrono::seconds offset = {}) {
  const auto now = std::chrono::system_clock::now().time_since_epoch() + offset;
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// What the head of a precheck decides is answered before its body, counted
// toward the lock-out and logged as ever: a sender that waits for "100
// Continue" gets the refusal and never sends its 400 MiB.
TEST_F(PushReceiveTest, APrecheckRefusedByItsHeadIsAnsweredBeforeItsBody) {
  enable();
  const std::string nonce = std::string(kNonceHeader) + ": 0123456789abcdef0123456789abcdef\r\n";
  const std::string sig = std::string(kSigHeader) + ": " + std::string(64, '0') + "\r\n";
  // Appended, not added: g++ 12 at -O3 takes `string&& + const char*` here
  // for a write out of bounds (-Warray-bounds).
  const auto ts = [](const std::string& value) {
    std::string line(kTsHeader);
    line.append(": ").append(value).append("\r\n");
    return line;
  };
  struct Case {
    std::string name, headers;
    int status;
    std::string error;  // in the answer and the newest log entry
  };
  const Case cases[] = {
      {"no signature", "", 401, "缺少下发签名"},
      {"a short nonce", ts(unix_now_text()) + std::string(kNonceHeader) + ": 0123\r\n" + sig, 401, "签名格式不对"},
      {"a time stamp with letters", ts("12a4") + nonce + sig, 401, "签名格式不对"},
      {"a clock an hour off", ts(unix_now_text(std::chrono::hours(-1))) + nonce + sig, 401, "两台机器的时钟差了"},
      {"the fifth failure", "", 401, "缺少下发签名"},
      {"locked out", ts(unix_now_text()) + nonce + sig, 429, "口令错太多次，已锁定"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = refusals();
    HttpTestClient client(server_->port(), request_timeout_);
    const auto res =
        client.raw(fmt::format("POST /api/push/in/precheck?keep_comm=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n{}"
                               "Content-Length: 419430400\r\nExpect: 100-continue\r\n\r\n",
                               c.headers));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_NE(res->body.find(c.error), std::string::npos) << res->body;
    ASSERT_EQ(refusals(), before + 1);
    EXPECT_EQ(latest_refusal().action, "预检");
    EXPECT_NE(latest_refusal().detail.find(c.error), std::string::npos) << latest_refusal().detail;
  }
}

TEST_F(PushReceiveTest, APackageKeptOnDiskIsVerifiedAndCheckedWhereItLies) {
  net::HttpServerOptions on_disk;
  on_disk.spool_threshold = 0;
  on_disk.spool_dir = dir_;
  server_ = std::make_unique<server::testing::TestServer>(net::Router(*app_.router), on_disk);
  const std::string key = enable();
  const std::string package = package_of_a();
  const ClientResponse checked = signed_raw(key, "POST", "/api/push/in/precheck?from=A", package);
  EXPECT_EQ(checked.status, 200) << checked.body;
  EXPECT_EQ(string_at(parsed(checked), "source"), "A（127.0.0.1）下发");

  // Signed for the package, sent with one byte changed.
  const std::string target = "/api/push/in/precheck?from=A";
  const std::string ts = unix_now_text();
  const std::string nonce(32, 'c');
  std::string changed = package;
  changed[changed.size() / 2] ^= 1;
  HttpTestClient client(server_->port(), request_timeout_);
  const auto forged = client.request("POST", target,
                                     {{std::string(kTsHeader), ts},
                                      {std::string(kNonceHeader), nonce},
                                      {std::string(kSigHeader), sign_request(key, "POST", target, ts, nonce, package)}},
                                     changed);
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 401);
  EXPECT_EQ(forged->body, R"({"error":"口令不对（或请求被改过）"})");
}

// Eight senders at once, each from its own address, each with well-formed
// but forged signature headers and a body of 400 MiB: two bodies are taken
// in and refused once their signature is checked, the other six are refused
// before a byte of theirs is read.
TEST_F(PushReceiveTest, ForgedPrechecksFromManyAddressesWriteAtMostTwoBodies) {
  net::HttpServerOptions on_disk;
  on_disk.spool_threshold = 0;
  on_disk.spool_dir = dir_ / "spool";
  fs::create_directories(on_disk.spool_dir);
  server_ = std::make_unique<server::testing::TestServer>(net::Router(*app_.router), on_disk);
  enable();
  constexpr std::uint64_t kBody = 400ull << 20;
  constexpr std::uint64_t kAllowed = 1ull << 30;
  constexpr int kSenders = 8;
  const std::uint16_t port = server_->port();
  const std::uint64_t written_before = bytes_written_to_files();
  // A sender stops once the server has written past the bound, so that a
  // receiver without it costs this test little more than the bound.
  std::atomic<bool> over{false};
  std::latch heads_answered(kSenders);
  std::vector<int> first(kSenders), last(kSenders);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      const int fd = connect_from(fmt::format("127.0.0.{}", i + 2), port);
      const std::string head = fmt::format(
          "POST /api/push/in/precheck?keep_comm=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n{}: {}\r\n{}: {:032x}\r\n{}: {}\r\n"
          "Content-Length: {}\r\nExpect: 100-continue\r\n\r\n",
          kTsHeader, unix_now_text(), kNonceHeader, i + 1, kSigHeader, std::string(64, '0'), kBody);
      first[i] = fd >= 0 && send_all(fd, head) ? next_status(fd) : 0;
      heads_answered.arrive_and_wait();
      if (first[i] == 100) {
        const std::string piece(1 << 20, '\0');
        bool sent = true;
        for (std::uint64_t at = 0; sent && at < kBody && !over; at += piece.size()) {
          sent = send_all(fd, piece);
          if ((at >> 20) % 16 == 0 && bytes_written_to_files() - written_before > kAllowed) over = true;
        }
        last[i] = sent && !over ? next_status(fd) : 0;
      }
      if (fd >= 0) ::close(fd);
    });
  }
  for (std::thread& t : senders) t.join();
  const std::uint64_t written = bytes_written_to_files() - written_before;

  EXPECT_FALSE(over.load()) << "the server wrote past 1 GiB";
  EXPECT_LE(written, kAllowed);
  EXPECT_GE(written, 2 * kBody * 9 / 10) << "the two admitted bodies are on disk while they are checked";
  EXPECT_EQ(std::count(first.begin(), first.end(), 100), 2);
  EXPECT_EQ(std::count(first.begin(), first.end(), 429), kSenders - 2);
  EXPECT_EQ(std::count(last.begin(), last.end(), 401), 2) << "the admitted ones refused for their signature";
  EXPECT_TRUE(server_->connections_reach_zero());
  EXPECT_TRUE(fs::is_empty(on_disk.spool_dir)) << "no body kept";
  EXPECT_NE(latest_refusal().detail.find("口令不对"), std::string::npos) << latest_refusal().detail;
}

TEST_F(PushReceiveTest, ABadBodyLeavesTheTokenUsable) {
  const std::string key = enable();
  const auto checked = send(key, "POST", "/api/push/in/precheck", package_of_a());
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_EQ(string_at(*checked, "source"), "127.0.0.1 下发");
  EXPECT_EQ(signed_raw(key, "POST", "/api/push/in/apply", "{}").status, 400);
  const ClientResponse applied =
      signed_raw(key, "POST", "/api/push/in/apply", fmt::format(R"({{"token":"{}"}})", string_at(*checked, "token")));
  EXPECT_EQ(applied.status, 200) << applied.body;
  EXPECT_EQ(events()[0].from, "127.0.0.1") << "without a name the sender is logged by its address";
}

TEST_F(PushReceiveTest, AWrongKeyIsRefusedThenTheCallerLockedOut) {
  enable();
  const std::string wrong = "AAAA-AAAA-AAAA-AAAA";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(signed_raw(wrong, "GET", "/api/push/in/hello").status, 401) << i;
  const ClientResponse locked = signed_raw(wrong, "GET", "/api/push/in/hello");
  EXPECT_EQ(locked.status, 429) << locked.body;
}

TEST_F(PushReceiveTest, ReceivingOffRefusesWithoutALogEntry) {
  const ClientResponse res = signed_raw("AAAA-AAAA-AAAA-AAAA", "GET", "/api/push/in/hello");
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, R"({"error":"这台机器没有打开「接收下发」，请到它本机的设置页打开"})");
  EXPECT_TRUE(events().empty());
}

TEST_F(PushReceiveTest, ASenderNameWithLineBreaksIsStoredAsSentAndLoggedEscaped) {
  const std::string key = enable();
  const ClientResponse res = signed_raw(key, "POST", "/api/push/in/precheck?from=A%0D%0Afake%20line", "not a zip");
  EXPECT_EQ(res.status, 400);
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events()[0].from, "A\r\nfake line");
  bool seen = false;
  for (const std::string& line : env_.log().warnings()) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    seen = seen || line.find(R"(A\x0d\x0afake line)") != std::string::npos;
  }
  EXPECT_TRUE(seen);
}

TEST_F(PushReceiveTest, ReceiveSettingsShowTheKeyOnlyToTheServersOwnMachine) {
  const std::string key = enable();
  EXPECT_TRUE(std::regex_match(key, std::regex("[A-Z2-9]{4}(-[A-Z2-9]{4}){3}"))) << key;
  const Pairs remote{{"host", "192.0.2.1:8620"}};
  HttpTestClient client(server_->port(), request_timeout_);
  const auto seen = client.request("GET", "/api/push/receive", remote);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->body, fmt::format(R"({{"enabled":true,"local":false,"machine":"{}"}})", push::machine_name()));

  Pairs remote_json = remote;
  remote_json.emplace_back("content-type", "application/json");
  const auto put =
      HttpTestClient(server_->port()).request("PUT", "/api/push/receive", remote_json, R"({"enabled":false})");
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->status, 403);
  EXPECT_EQ(put->body, R"({"error":"打开或关闭接收下发只能在服务所在电脑上操作"})");
  const auto rotate = HttpTestClient(server_->port()).request("POST", "/api/push/receive/rotate", remote);
  ASSERT_TRUE(rotate.has_value());
  EXPECT_EQ(rotate->status, 403);
  EXPECT_EQ(rotate->body, R"({"error":"更换接收口令只能在服务所在电脑上操作"})");
  EXPECT_EQ(string_at(parsed(call("GET", "/api/push/receive")), "key"), key) << "refusals change nothing";

  const ClientResponse rotated = call("POST", "/api/push/receive/rotate");
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  const std::string fresh = string_at(parsed(rotated), "key");
  EXPECT_TRUE(std::regex_match(fresh, std::regex("[A-Z2-9]{4}(-[A-Z2-9]{4}){3}"))) << fresh;
  EXPECT_NE(fresh, key);
  EXPECT_EQ(signed_raw(key, "GET", "/api/push/in/hello").status, 401);
  EXPECT_EQ(signed_raw(fresh, "GET", "/api/push/in/hello").status, 200);
}

TEST_F(PushReceiveTest, TheLocalViewListsTheLogAndABadBodyChangesNothing) {
  const std::string key = enable();
  ASSERT_EQ(signed_raw(key, "GET", "/api/push/in/hello").status, 200);
  const ClientResponse view = call("GET", "/api/push/receive");
  const std::string at = events()[0].at;
  EXPECT_EQ(view.body, fmt::format(R"({{"enabled":true,"events":[{{"action":"试连","at":"{}","detail":"","from":"",)"
                                   R"("ip":"127.0.0.1","ok":true}}],"key":"{}","key_created_at":"{}","local":true,)"
                                   R"("machine":"{}"}})",
                                   at, key, load_receive_settings(dir_).key_created_at, push::machine_name()));
  for (const char* body : {R"({"enabled":"yes"})", "{}"}) {
    EXPECT_EQ(call("PUT", "/api/push/receive", body).status, 422) << body;
  }
  EXPECT_TRUE(load_receive_settings(dir_).enabled);
}

TEST(PushSourceLabelTest, TheSendersNameGoesIntoTheLabelAndComesBackOut) {
  struct Case {
    std::string from, label, back;
  };
  const std::string sixty(60, 'n');
  const std::vector<Case> cases = {
      {"A机", "A机（10.0.0.2）下发", "A机"},
      {"", "10.0.0.2 下发", "10.0.0.2"},
      {sixty + "0123456789", sixty + "（10.0.0.2）下发", sixty},
      {"站（一）", "站（一）（10.0.0.2）下发", "站"},
      {" 厂下发下发", " 厂下发下发（10.0.0.2）下发", "厂"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(source_label(c.from, "10.0.0.2"), c.label) << c.from;
    EXPECT_EQ(sender_from_source(c.label), c.back) << c.label;
  }
}

TEST(PushLogEscapeTest, ControlCharactersBecomeEscapes) {
  EXPECT_EQ(log_escaped("a\r\nb\tc\x7f"), R"(a\x0d\x0ab\x09c\x7f)");
  EXPECT_EQ(log_escaped("上海 站"), "上海 站");
}

}  // namespace
}  // namespace vexa::server::push
