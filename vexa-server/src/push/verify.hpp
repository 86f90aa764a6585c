#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-server/src/net/http_message.hpp"

// The receiving side of requests between servers: the check that every
// receiving endpoint runs first, before it reads anything of the request.
namespace vexa::server::push {

inline constexpr std::chrono::seconds kClockWindow{300};
inline constexpr std::chrono::seconds kNonceMemory{600};
inline constexpr std::size_t kMinNonceChars = 16;
inline constexpr std::size_t kMaxNonceChars = 64;
inline constexpr std::uint32_t kFailuresBeforeLockOut = 5;
inline constexpr std::chrono::seconds kFailureWindow{600};
inline constexpr std::chrono::seconds kLockOut{600};
// The most addresses whose failures are remembered per data directory; past
// it the address whose counting window began first is forgotten, so that
// unsigned requests from many addresses cost a bounded amount.
inline constexpr std::size_t kPeerTableCap = 4096;
// The most bodies admitted before their signature could be checked that may
// be on their way in at once, in all and per caller address: each costs its
// size on disk until it is verified.
inline constexpr std::size_t kUnverifiedBodies = 2;
inline constexpr std::size_t kUnverifiedBodiesPerPeer = 1;

// The place of one admitted body among those in flight (PeerGuard::admit_body);
// given back when the last copy goes.
using BodyAdmission = std::shared_ptr<const void>;

// The clocks of the check: a monotonic one for nonce memory and lock-outs,
// and the wall clock (UTC seconds since the Unix epoch) for the time stamps.
struct GuardClock {
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<std::int64_t()> unix_seconds;

  static GuardClock system();
};

// Where a refusal is written: the data directory, the caller's address as
// text ("未知" when none), the action word and the refusal's message.
using RefusalLog = std::function<void(const std::filesystem::path& data_dir, std::string_view ip,
                                      std::string_view action, std::string_view detail)>;

// The memory of the check per data directory: used nonces, also kept in the
// data directory's nonce file (read on the first check of a directory, so a
// restart keeps refusing a replay), and the failures and lock-outs per
// caller address, in memory only (a restart forgets them). Thread-safe: one
// lock serialises the checks.
class PeerGuard {
 public:
  // `log` empty: the receive log of push-receive.json (log_receive_event).
  explicit PeerGuard(GuardClock clock = GuardClock::system(), std::size_t peer_cap = kPeerTableCap,
                     RefusalLog log = {});
  ~PeerGuard();
  PeerGuard(const PeerGuard&) = delete;
  PeerGuard& operator=(const PeerGuard&) = delete;

  // Checks one signed request: `target` the request target as the client
  // sent it (path with its "/api" prefix, and query), `method` the
  // endpoint's method, `body` the whole body as received, `action` the
  // endpoint's action word for the receive log. In this order: an address
  // locked out (kLockedOut, "口令错太多次，已锁定，{} 分钟后再试"); receiving
  // off or no valid key in push-receive.json (kForbidden, "这台机器没有打开「接收
  // 下发」，请到它本机的设置页打开"); then, each counted toward the lock-out
  // (kUnauthorized): a signature header missing, a malformed nonce or time
  // stamp, a clock difference over 300 s, a wrong signature (compared in
  // constant time), a nonce used within the last 600 s. Five counted failures
  // within 600 s lock the address out for 600 s; a success clears its count
  // and remembers the nonce, which is saved to the nonce file before the
  // request is taken (a failed save refuses it, kInternal "记不下这个请求的编号
  // （防重放），已拒绝，请稍后再试", counted toward nothing). Every refusal but
  // kForbidden and that one is written to the receive log (after the check's
  // lock is released). Blocking (reads push-receive.json, writes the nonce
  // file): the blocking pool.
  core::Result<void> verify(const std::filesystem::path& data_dir, const net::Headers& headers, std::string_view target,
                            std::string_view method, std::string_view body, std::string_view action);
  // verify() of a body known by its digest (sha256_hex of its bytes), for a
  // body read in pieces instead of held whole.
  core::Result<void> verify_digest(const std::filesystem::path& data_dir, const net::Headers& headers,
                                   std::string_view target, std::string_view method, std::string_view body_digest,
                                   std::string_view action);
  // The tests of verify() that the head decides, run before a byte of the
  // body is read, in the same order and with the same refusals, counting
  // and logging: the lock-out, receiving off, a signature header missing, a
  // malformed nonce or time stamp, a clock difference over 300 s. A pass
  // spends no nonce and clears no count: the request must still pass
  // verify() once its body is in. Blocking: the blocking pool.
  core::Result<void> verify_head(const std::filesystem::path& data_dir, const net::Headers& headers,
                                 std::string_view action);
  // verify_head() for a request whose large body is read next, which then
  // takes a place among the unverified bodies: with kUnverifiedBodies in
  // flight, or kUnverifiedBodiesPerPeer from the caller's address, it is
  // refused (kLockedOut "同时在核验的下发请求太多（最多 {} 个，同一地址 {} 个），请稍后再试",
  // logged, counted toward nothing). An admitted request counts as a failure
  // of its address from its start, so that one whose body never comes counts
  // too; such counts lock the address out only at its next admission, so
  // that a fifth request that turns out signed still comes in. Its
  // verify_admitted() clears the count on success and counts nothing more on
  // failure (which locks when the count has reached the limit). Blocking:
  // the blocking pool.
  core::Result<BodyAdmission> admit_body(const std::filesystem::path& data_dir, const net::Headers& headers,
                                         std::string_view action);
  // verify_digest() of a request that admit_body() admitted.
  core::Result<void> verify_admitted(const std::filesystem::path& data_dir, const net::Headers& headers,
                                     std::string_view target, std::string_view method, std::string_view body_digest,
                                     std::string_view action);

  // What the memory of `data_dir` holds now.
  struct Sizes {
    std::size_t nonces = 0;
    std::size_t peers = 0;
    std::size_t unverified_bodies = 0;
  };
  Sizes sizes(const std::filesystem::path& data_dir) const;

 private:
  struct State;
  struct InFlight;
  // What verify() checks beyond the head.
  struct Body {
    std::string_view target;
    std::string_view method;
    std::string_view digest;
    bool admitted = false;  // its failure counted at admit_body()
  };
  // verify_digest() with `body`, verify_head() without; with `admission`
  // (and no body) admit_body(), which sets it.
  core::Result<void> check(const std::filesystem::path& data_dir, const net::Headers& headers, const Body* body,
                           std::string_view action, BodyAdmission* admission = nullptr);

  // Constant after construction.
  const GuardClock clock_;
  const std::size_t peer_cap_;
  const RefusalLog log_;

  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::unique_ptr<State>> states_;  // guarded by mutex_; never shrinks
  // The admitted bodies, shared with the admissions that outlive a check.
  const std::shared_ptr<InFlight> in_flight_;
};

// PeerGuard::verify() on the one process-wide guard with the system clocks.
core::Result<void> verify_peer_request(const std::filesystem::path& data_dir, const net::Headers& headers,
                                       std::string_view target, std::string_view method, std::string_view body,
                                       std::string_view action);
// PeerGuard::verify_digest() and verify_head() on the same guard.
core::Result<void> verify_peer_request_digest(const std::filesystem::path& data_dir, const net::Headers& headers,
                                              std::string_view target, std::string_view method,
                                              std::string_view body_digest, std::string_view action);
core::Result<void> verify_peer_head(const std::filesystem::path& data_dir, const net::Headers& headers,
                                    std::string_view action);
// PeerGuard::admit_body() and verify_admitted() on the same guard.
core::Result<BodyAdmission> admit_peer_body(const std::filesystem::path& data_dir, const net::Headers& headers,
                                            std::string_view action);
core::Result<void> verify_admitted_request(const std::filesystem::path& data_dir, const net::Headers& headers,
                                           std::string_view target, std::string_view method,
                                           std::string_view body_digest, std::string_view action);

}  // namespace vexa::server::push
