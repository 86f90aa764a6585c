#include "vexa-server/src/push/verify.hpp"

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-server/src/api/api_error.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/signing.hpp"

namespace vexa::server::push {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKey = "B5LC6YNE4GSA8ZUF";
constexpr std::string_view kTarget = "/api/push/in/apply";
constexpr std::string_view kBody = R"({"token":"t"})";
constexpr std::int64_t kStart = 1'800'000'000;

constexpr std::string_view kMissing = "缺少下发签名（要从另一台 VEXA 的「下发到其他机器」发起）";
constexpr std::string_view kMalformed = "签名格式不对";
constexpr std::string_view kWrongKey = "口令不对（或请求被改过）";
constexpr std::string_view kReplay = "这个请求已经用过（重放），拒绝";
constexpr std::string_view kDisabled = "这台机器没有打开「接收下发」，请到它本机的设置页打开";

// A clock that moves only when the test says so.
struct FakeTime {
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
  std::int64_t unix = kStart;

  void advance(std::chrono::seconds by) {
    mono += by;
    unix += by.count();
  }
};

// The headers of one request as a peer sends it.
struct Sent {
  std::string ts = std::to_string(kStart);
  std::string nonce = "00112233445566778899aabbccddeeff";
  std::string sig;  // empty: signed with the key over kTarget and kBody
  std::string ip = "192.0.2.7";
  std::string method = "POST";
  std::string target = std::string(kTarget);
  std::string body = std::string(kBody);
  bool with_sig = true;
};

class PushVerifyTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    receive(true);
  }

  void receive(bool enabled) {
    const auto lock = lock_push_files();
    ReceiveSettings settings = load_receive_settings(dir_);
    settings.enabled = enabled;
    settings.key = std::string(kKey);
    ASSERT_TRUE(save_receive_settings(dir_, settings));
  }

  GuardClock clock() {
    return GuardClock{[t = time_] { return t->mono; }, [t = time_] { return t->unix; }};
  }

  static net::Headers headers_of(const Sent& s) {
    net::Headers h;
    h.add(std::string(kTsHeader), s.ts);
    h.add(std::string(kNonceHeader), s.nonce);
    if (s.with_sig) {
      h.add(std::string(kSigHeader),
            s.sig.empty() ? sign_request(kKey, s.method, s.target, s.ts, s.nonce, s.body) : s.sig);
    }
    if (!s.ip.empty()) h.add(std::string(net::kPeerIpHeader), s.ip);
    return h;
  }

  // The status of the answer (200 for an accepted request) and its message.
  std::pair<int, std::string> check(const Sent& s, std::string_view action = "下发") {
    auto got = guard_.verify(dir_, headers_of(s), kTarget, "POST", kBody, action);
    if (got) return {200, ""};
    return {api::status_of(got.error().kind()), got.error().message()};
  }

  // A request with a fresh nonce, signed now.
  Sent fresh() {
    Sent s;
    s.ts = std::to_string(time_->unix);
    s.nonce = fmt::format("{:032x}", ++nonces_);
    return s;
  }

  std::size_t log_size() { return load_receive_settings(dir_).events.size(); }
  // The refused requests that the log's summaries count.
  std::uint64_t refusals() {
    std::uint64_t n = 0;
    for (const ReceiveEvent& e : load_receive_settings(dir_).events) n += e.refused.value_or(0);
    return n;
  }

  std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>();
  PeerGuard guard_{clock()};
  unsigned nonces_ = 0;
};

TEST(SigningTest, TheCanonicalTextAndItsMac) {
  EXPECT_EQ(
      canonical_text("get", "/api/push/in/hello", "1700000000", "ab", ""),
      "GET\n/api/push/in/hello\n1700000000\nab\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The key in any written form that normalises to the same key signs alike.
  const std::string sig = sign_request("b5lc-6yne-4gsa-8zuf", "GET", "/api/push/in/hello", "1", "ab", "");
  EXPECT_EQ(sig, sign_request(kKey, "get", "/api/push/in/hello", "1", "ab", ""));
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(sig, sign_request(kKey, "GET", "/api/push/in/hello", "1", "ab", "x"));
}

TEST_F(PushVerifyTest, AcceptsASignedRequestWithinTheClockWindow) {
  for (const std::int64_t skew : {0, 300, -300}) {
    Sent s = fresh();
    s.ts = std::to_string(kStart + skew);
    EXPECT_EQ(check(s).first, 200) << skew;
  }
  Sent late = fresh();
  late.ts = std::to_string(kStart - 301);
  EXPECT_EQ(check(late), std::make_pair(401, std::string("两台机器的时钟差了 301 秒（超过 300 秒），请先校准时间")));
  Sent early = fresh();
  early.ts = "-9223372036854775808";
  EXPECT_EQ(check(early).first, 401) << "the distance of the extremes does not overflow";
  EXPECT_EQ(refusals(), 2u) << "only the refusals are logged here";
  for (const ReceiveEvent& e : load_receive_settings(dir_).events) EXPECT_TRUE(e.refused.has_value());
}

TEST_F(PushVerifyTest, AGetHelloSignsTheEmptyBody) {
  Sent s = fresh();
  s.method = "GET";
  s.target = "/api/push/in/hello";
  s.body = "";
  EXPECT_TRUE(guard_.verify(dir_, headers_of(s), "/api/push/in/hello", "GET", "", "试连"));
}

TEST_F(PushVerifyTest, HeaderFormsAreCheckedBeforeTheSignature) {
  struct Case {
    std::string name;
    std::function<void(Sent&)> edit;
    int status;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"no signature", [](Sent& s) { s.with_sig = false; }, 401, kMissing},
      {"a non-ASCII time stamp", [](Sent& s) { s.ts = "１"; }, 401, kMissing},
      {"nonce of 15", [](Sent& s) { s.nonce = std::string(15, 'a'); }, 401, kMalformed},
      {"nonce of 65", [](Sent& s) { s.nonce = std::string(65, 'a'); }, 401, kMalformed},
      {"nonce with a g", [](Sent& s) { s.nonce = "0011223344556677g"; }, 401, kMalformed},
      {"nonce of 64 upper-case", [](Sent& s) { s.nonce = std::string(64, 'F'); }, 200, ""},
      {"nonce of 16", [](Sent& s) { s.nonce = std::string(16, '0'); }, 200, ""},
      {"empty time stamp", [](Sent& s) { s.ts = ""; }, 401, kMalformed},
      {"lone minus", [](Sent& s) { s.ts = "-"; }, 401, kMalformed},
      {"lone plus", [](Sent& s) { s.ts = "+"; }, 401, kMalformed},
      {"plus minus", [](Sent& s) { s.ts = "+-" + std::to_string(kStart); }, 401, kMalformed},
      {"time stamp out of range", [](Sent& s) { s.ts = "99999999999999999999"; }, 401, kMalformed},
      {"time stamp with a space", [](Sent& s) { s.ts = std::to_string(kStart) + " "; }, 401, kMalformed},
      {"a plus sign, signed as sent", [](Sent& s) { s.ts = "+" + std::to_string(kStart); }, 200, ""},
      {"upper-case signature",
       [](Sent& s) {
         s.sig = sign_request(kKey, s.method, s.target, s.ts, s.nonce, s.body);
         for (char& c : s.sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       200, ""},
      {"signature of 63",
       [](Sent& s) { s.sig = sign_request(kKey, s.method, s.target, s.ts, s.nonce, s.body).substr(0, 63); }, 401,
       kWrongKey},
      {"another key",
       [](Sent& s) { s.sig = sign_request("B5LC6YNE4GSA8ZUG", s.method, s.target, s.ts, s.nonce, s.body); }, 401,
       kWrongKey},
      {"a changed body", [](Sent& s) { s.body = "{}"; }, 401, kWrongKey},
      {"path without /api", [](Sent& s) { s.target = "/push/in/apply"; }, 401, kWrongKey},
      {"signed as GET", [](Sent& s) { s.method = "GET"; }, 401, kWrongKey},
  };
  for (const Case& c : cases) {
    Sent s = fresh();
    s.ip = "198.51.100." + std::to_string(nonces_);  // no case counts toward another's lock-out
    c.edit(s);
    EXPECT_EQ(check(s), std::make_pair(c.status, std::string(c.message))) << c.name;
  }
}

TEST_F(PushVerifyTest, AReplayIsRefusedAndCountedUntilTheNonceIsForgotten) {
  const Sent s = fresh();
  EXPECT_EQ(check(s).first, 200);
  EXPECT_EQ(check(s), std::make_pair(401, std::string(kReplay)));
  ASSERT_EQ(log_size(), 1u);
  EXPECT_EQ(load_receive_settings(dir_).events[0].detail, kReplay);
  EXPECT_FALSE(load_receive_settings(dir_).events[0].ok);
  EXPECT_EQ(guard_.sizes(dir_).peers, 1u) << "a replay counts as a failure";

  // A nonce is swept by the first accepted request 600 s after it; the same
  // nonce, signed anew within the clock window, is then accepted again.
  time_->advance(599s);
  Sent again = s;
  again.ts = std::to_string(time_->unix);
  EXPECT_EQ(check(again).first, 401);
  time_->advance(1s);
  EXPECT_EQ(check(fresh()).first, 200);
  EXPECT_EQ(guard_.sizes(dir_).nonces, 1u);
  EXPECT_EQ(check(again).first, 200) << "the nonce was forgotten";
  EXPECT_EQ(check(s).second, "两台机器的时钟差了 600 秒（超过 300 秒），请先校准时间");
}

// A restart of the receiving server: a guard of its own over the same data
// directory, whose monotonic clock starts anew while the wall clock goes on.
TEST_F(PushVerifyTest, ARestartKeepsRefusingTheNoncesOfTheWindow) {
  const Sent old = fresh();
  EXPECT_EQ(check(old).first, 200);
  time_->advance(400s);
  const Sent recent = fresh();
  EXPECT_EQ(check(recent).first, 200);

  time_->advance(250s);
  auto restarted = std::make_shared<FakeTime>(FakeTime{std::chrono::steady_clock::time_point(1h), time_->unix});
  PeerGuard after_restart{GuardClock{[restarted] { return restarted->mono; }, [restarted] { return restarted->unix; }}};
  const auto again = [&](const Sent& s) {
    auto got = after_restart.verify(dir_, headers_of(s), kTarget, "POST", kBody, "下发");
    return got ? std::string() : got.error().message();
  };
  EXPECT_EQ(again(recent), kReplay) << "captured 250 s before the restart, still within the clock window";
  EXPECT_EQ(after_restart.sizes(dir_).nonces, 1u) << "the nonce accepted 650 s ago is forgotten";

  // The restored nonce is forgotten 600 s after its first acceptance, on
  // the new process's clock.
  restarted->mono += 349s;
  restarted->unix += 349;
  Sent resigned = recent;
  resigned.ts = std::to_string(restarted->unix);
  EXPECT_EQ(again(resigned), kReplay);
  restarted->mono += 1s;
  restarted->unix += 1;
  resigned.ts = std::to_string(restarted->unix);
  EXPECT_EQ(again(resigned), "") << "the nonce was forgotten";
}

TEST_F(PushVerifyTest, ARequestWhoseNonceCannotBeKeptIsRefused) {
  // A folder where the nonce file belongs: the save fails.
  std::filesystem::create_directories(dir_ / "push-nonces.json" / "x");
  const Sent s = fresh();
  EXPECT_EQ(check(s), std::make_pair(500, std::string("记不下这个请求的编号（防重放），已拒绝，请稍后再试")));
  EXPECT_EQ(guard_.sizes(dir_).peers, 0u) << "not counted toward a lock-out";
  EXPECT_EQ(log_size(), 0u);
  std::filesystem::remove_all(dir_ / "push-nonces.json");
  EXPECT_EQ(check(fresh()).first, 200);
}

TEST_F(PushVerifyTest, FiveFailuresLockTheAddressOutForTenMinutes) {
  Sent wrong = fresh();
  wrong.sig = std::string(64, '0');
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(check(wrong), std::make_pair(401, std::string(kWrongKey))) << i;
  EXPECT_EQ(check(fresh()).first, 200) << "four failures, then a success, which clears the count";
  EXPECT_EQ(guard_.sizes(dir_).peers, 0u);

  for (int i = 1; i <= 5; ++i) EXPECT_EQ(check(wrong), std::make_pair(401, std::string(kWrongKey))) << i;
  EXPECT_EQ(check(fresh()), std::make_pair(429, std::string("口令错太多次，已锁定，10 分钟后再试")));
  Sent other = fresh();
  other.ip = "192.0.2.8";
  EXPECT_EQ(check(other).first, 200) << "another address is not locked";

  time_->advance(541s);
  EXPECT_EQ(check(fresh()).second, "口令错太多次，已锁定，1 分钟后再试");
  receive(false);
  EXPECT_EQ(check(fresh()).first, 429) << "a lock-out holds while receiving is off";
  receive(true);
  time_->advance(59s);
  EXPECT_EQ(check(fresh()).first, 200);

  // After the lock-out the next failure starts a new count.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(check(wrong).first, 401) << i;
  EXPECT_EQ(check(fresh()).first, 429);
  time_->advance(600s);
  EXPECT_EQ(check(wrong).first, 401);
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(check(wrong).first, 401) << i;
  EXPECT_EQ(check(fresh()).first, 200) << "four failures of the new window do not lock";
}

TEST_F(PushVerifyTest, TheHeadIsCheckedAsTheWholeRequestUpToItsSignature) {
  const auto head = [&](const Sent& s) -> std::pair<int, std::string> {
    auto got = guard_.verify_head(dir_, headers_of(s), "预检");
    if (got) return {200, ""};
    return {api::status_of(got.error().kind()), got.error().message()};
  };
  const Sent s = fresh();
  EXPECT_EQ(head(s).first, 200);
  EXPECT_EQ(check(s).first, 200) << "a passed head spends no nonce";
  Sent wrong = fresh();
  wrong.sig = std::string(64, '0');
  EXPECT_EQ(head(wrong).first, 200) << "the signature needs the body";

  Sent unsigned_request = fresh();
  unsigned_request.with_sig = false;
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(head(unsigned_request), std::make_pair(401, std::string(kMissing))) << i;
  EXPECT_EQ(head(fresh()).first, 200);
  EXPECT_EQ(check(wrong).first, 401) << "a passed head cleared no count: the fifth failure";
  EXPECT_EQ(head(fresh()), std::make_pair(429, std::string("口令错太多次，已锁定，10 分钟后再试")));
  EXPECT_EQ(refusals(), 6u);
  const std::vector<ReceiveEvent> events = load_receive_settings(dir_).events;  // newest first
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].action, "预检") << "a summary shows its latest refusal";
  EXPECT_EQ(events[0].detail, "口令错太多次，已锁定，10 分钟后再试");

  receive(false);
  Sent other = fresh();
  other.ip = "192.0.2.8";
  EXPECT_EQ(head(other), std::make_pair(403, std::string(kDisabled)));
}

TEST_F(PushVerifyTest, FailuresOlderThanTheWindowStartANewCount) {
  Sent wrong = fresh();
  wrong.sig = std::string(64, '0');
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(check(wrong).first, 401);
  time_->advance(600s);
  wrong.ts = std::to_string(time_->unix);
  EXPECT_EQ(check(wrong).first, 401) << "600 s exactly is still the same window: the 5th";
  EXPECT_EQ(check(fresh()).first, 429);

  const Sent late_ip = [this] {
    Sent s = fresh();
    s.ip = "192.0.2.9";
    s.sig = std::string(64, '0');
    return s;
  }();
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(check(late_ip).first, 401);
  time_->advance(601s);
  Sent after = late_ip;
  after.ts = std::to_string(time_->unix);
  EXPECT_EQ(check(after).first, 401);
  Sent good = fresh();
  good.ip = late_ip.ip;
  EXPECT_EQ(check(good).first, 200) << "the failure after the window counted as the first of a new one";
}

TEST_F(PushVerifyTest, ReceivingOffAnswers403WithoutALogEntry) {
  receive(false);
  EXPECT_EQ(check(fresh()), std::make_pair(403, std::string(kDisabled)));
  Sent unsigned_request = fresh();
  unsigned_request.with_sig = false;
  EXPECT_EQ(check(unsigned_request).first, 403);
  EXPECT_EQ(log_size(), 0u);
  EXPECT_EQ(guard_.sizes(dir_).peers, 0u) << "nothing counted";

  // Without a valid key receiving counts as off.
  {
    const auto lock = lock_push_files();
    ASSERT_TRUE(save_receive_settings(dir_, ReceiveSettings{true, "SHORT", "", {}}));
  }
  EXPECT_EQ(check(fresh()).first, 403);
}

TEST_F(PushVerifyTest, RefusalsAreLoggedWithTheCallerAndTheAction) {
  Sent s = fresh();
  s.with_sig = false;
  s.ip = "::ffff:192.0.2.10";
  EXPECT_EQ(check(s, "预检").first, 401);
  Sent no_ip = fresh();
  no_ip.with_sig = false;
  no_ip.ip = "";
  EXPECT_EQ(check(no_ip, "撤销").first, 401);
  const auto events = load_receive_settings(dir_).events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].ip, "::ffff:192.0.2.10");
  EXPECT_EQ(events[1].action, "预检");
  EXPECT_EQ(events[1].detail, kMissing);
  EXPECT_EQ(events[1].from, "");
  EXPECT_EQ(events[0].ip, "未知");
  EXPECT_EQ(events[0].action, "撤销");
}

// 400 requests with a wrong signature, from one address and from forty: the
// entries of verified requests stay as they were, and the refusals are
// summaries of their address and minute, bounded in number.
TEST_F(PushVerifyTest, BadSignaturesNeverPushOutTheVerifiedEntries) {
  struct Case {
    const char* name;
    int addresses;
  };
  for (const Case c : {Case{"one address", 1}, Case{"forty addresses", 40}}) {
    SCOPED_TRACE(c.name);
    {
      const auto lock = lock_push_files();
      ASSERT_TRUE(save_receive_settings(dir_, ReceiveSettings{true, std::string(kKey), "", {}}));
    }
    log_receive_event(dir_, "192.0.2.1", "A机", "下发", true, "下发前备份 a.zip");
    log_receive_event(dir_, "192.0.2.1", "", "撤销", true, "还原到 a.zip");
    const std::vector<ReceiveEvent> verified = load_receive_settings(dir_).events;
    Sent wrong = fresh();
    wrong.sig = std::string(64, '0');
    for (int i = 0; i < 400; ++i) {
      wrong.ip = fmt::format("203.0.113.{}", i % c.addresses);
      EXPECT_NE(check(wrong).first, 200);
    }
    std::vector<ReceiveEvent> kept;
    std::uint64_t refused = 0;
    std::size_t summaries = 0;
    for (const ReceiveEvent& e : load_receive_settings(dir_).events) {
      if (!e.refused) {
        kept.push_back(e);
        continue;
      }
      refused += *e.refused;
      ++summaries;
      EXPECT_FALSE(e.ok);
    }
    EXPECT_EQ(kept, verified);
    EXPECT_LE(summaries, kRefusalSummaries);
    // One address: one summary a minute, two when the run crossed a minute.
    if (c.addresses == 1) {
      EXPECT_EQ(refused, 400u);
      EXPECT_LE(summaries, 2u);
    }
  }
}

TEST_F(PushVerifyTest, TheKeyIsReadAnewForEveryCheck) {
  EXPECT_EQ(check(fresh()).first, 200);
  ASSERT_TRUE(rotate_receive_key(dir_).has_value());
  EXPECT_EQ(check(fresh()), std::make_pair(401, std::string(kWrongKey)));
}

TEST_F(PushVerifyTest, AFloodOfUnsignedRequestsStaysWithinTheCaps) {
  // 100,000 unsigned requests from 10,000 addresses, with receiving on.
  constexpr std::size_t kCap = 1000;
  std::size_t logged = 0;
  PeerGuard guard{clock(), kCap, [&logged](const auto&, auto, auto, auto) { ++logged; }};
  Sent s = fresh();
  s.with_sig = false;
  std::size_t most = 0;
  for (int round = 0; round < 10; ++round) {
    for (int a = 0; a < 10'000; ++a) {
      net::Headers h = headers_of(s);
      h.set(std::string(net::kPeerIpHeader), fmt::format("2001:db8::{:x}", a));
      ASSERT_FALSE(guard.verify(dir_, h, kTarget, "POST", kBody, "下发"));
      most = std::max(most, guard.sizes(dir_).peers);
    }
    time_->advance(1s);
  }
  EXPECT_EQ(most, kCap);
  EXPECT_EQ(guard.sizes(dir_).nonces, 0u) << "refused requests add no nonce";
  EXPECT_EQ(logged, 100'000u);
}

TEST_F(PushVerifyTest, OldFailureRecordsArePrunedAsNewOnesCome) {
  Sent wrong = fresh();
  wrong.sig = std::string(64, '0');
  for (int a = 0; a < 50; ++a) {
    wrong.ip = "203.0.113." + std::to_string(a);
    EXPECT_EQ(check(wrong).first, 401);
  }
  EXPECT_EQ(guard_.sizes(dir_).peers, 50u);
  time_->advance(601s);
  wrong.ts = std::to_string(time_->unix);
  wrong.ip = "203.0.113.200";
  EXPECT_EQ(check(wrong).first, 401);
  EXPECT_EQ(guard_.sizes(dir_).peers, 1u);
}

TEST_F(PushVerifyTest, EachDataDirectoryHasItsOwnMemory) {
  const std::filesystem::path other = dir_ / "other";
  {
    const auto lock = lock_push_files();
    ASSERT_TRUE(save_receive_settings(other, ReceiveSettings{true, std::string(kKey), "", {}}));
  }
  const Sent s = fresh();
  EXPECT_EQ(check(s).first, 200);
  EXPECT_TRUE(guard_.verify(other, headers_of(s), kTarget, "POST", kBody, "下发"));
  EXPECT_EQ(check(s).first, 401);
}

// A precheck's body is written where it arrives before its signature can be
// checked: only a few such bodies may be on their way in at once.
TEST_F(PushVerifyTest, UnverifiedBodiesAreAdmittedTwoInAllAndOnePerAddress) {
  const auto from = [&](std::string ip) {
    Sent s = fresh();
    s.ip = std::move(ip);
    return guard_.admit_body(dir_, headers_of(s), "预检");
  };
  const std::string busy = "同时在核验的下发请求太多（最多 2 个，同一地址 1 个），请稍后再试";
  auto first = from("192.0.2.1");
  ASSERT_TRUE(first);
  const auto same_address = from("192.0.2.1");
  ASSERT_FALSE(same_address);
  EXPECT_EQ(api::status_of(same_address.error().kind()), 429);
  EXPECT_EQ(same_address.error().message(), busy);
  auto second = from("192.0.2.2");
  ASSERT_TRUE(second);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(from("192.0.2.3").error().message(), busy) << "a third address, try " << i;
  EXPECT_EQ(guard_.sizes(dir_).unverified_bodies, 2u);
  EXPECT_EQ(refusals(), 7u) << "each refusal is logged";

  first.value().reset();
  EXPECT_EQ(guard_.sizes(dir_).unverified_bodies, 1u);
  const auto third = from("192.0.2.3");
  EXPECT_TRUE(third) << "the place given back; refusals for being busy counted toward no lock-out";
  const auto unsigned_head = [&] {
    Sent s = fresh();
    s.ip = "192.0.2.4";
    s.with_sig = false;
    return guard_.admit_body(dir_, headers_of(s), "预检");
  };
  second.value().reset();
  EXPECT_EQ(unsigned_head().error().message(), kMissing) << "the head's own tests come first";
  EXPECT_EQ(guard_.sizes(dir_).unverified_bodies, 1u) << "a refused head takes no place";
}

// A body that never arrives, or whose signature is wrong, counts toward the
// lock-out from its admission; its verification counts it no second time.
TEST_F(PushVerifyTest, AnAdmittedBodyCountsAgainstItsAddressFromItsStart) {
  const std::string locked = "口令错太多次，已锁定，10 分钟后再试";
  const auto admitted = [&](const Sent& s) { return guard_.admit_body(dir_, headers_of(s), "预检"); };
  const auto verified = [&](const Sent& s) -> std::pair<int, std::string> {
    auto got = guard_.verify_admitted(dir_, headers_of(s), kTarget, "POST", core::sha256_hex(s.body), "预检");
    if (got) return {200, ""};
    return {api::status_of(got.error().kind()), got.error().message()};
  };
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(admitted(fresh())) << "dropped before its body came, " << i;
  const auto sixth = admitted(fresh());
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().message(), locked);
  EXPECT_EQ(check(fresh()).second, locked) << "the address is locked out for every request";
  EXPECT_EQ(guard_.sizes(dir_).unverified_bodies, 0u);

  // Another address: two wrong bodies and two that never came are four
  // failures; a fifth body that is signed clears them.
  Sent wrong = fresh();
  wrong.ip = "192.0.2.8";
  wrong.sig = std::string(64, '0');
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(admitted(wrong));
    EXPECT_EQ(verified(wrong), std::make_pair(401, std::string(kWrongKey))) << i;
  }
  for (int i = 3; i <= 4; ++i) ASSERT_TRUE(admitted(wrong)) << i;
  Sent right = fresh();
  right.ip = wrong.ip;
  ASSERT_TRUE(admitted(right));
  EXPECT_EQ(verified(right).first, 200);
  EXPECT_EQ(guard_.sizes(dir_).peers, 1u) << "only the locked address is remembered";

  // Five wrong bodies: the fifth verification locks.
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(admitted(wrong)) << i;
    EXPECT_EQ(verified(wrong).first, 401) << i;
  }
  Sent later = fresh();
  later.ip = wrong.ip;
  EXPECT_EQ(check(later).second, locked) << "locked for every request at once";
}

}  // namespace
}  // namespace vexa::server::push
