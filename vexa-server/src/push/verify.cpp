#include "vexa-server/src/push/verify.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/log.hpp"
#include "vexa-server/src/net/peer.hpp"
#include "vexa-server/src/push/nonce_file.hpp"
#include "vexa-server/src/push/receive_key.hpp"
#include "vexa-server/src/push/settings.hpp"
#include "vexa-server/src/push/signing.hpp"

namespace vexa::server::push {

namespace {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The failure bookkeeping of one caller address.
struct PeerFailures {
  Instant window_start;
  std::optional<Instant> locked_until;
  std::uint32_t failures = 0;
  std::list<std::string>::iterator order;  // its place in State::peer_order
};

core::Error refused(std::string message) { return core::Error(std::move(message), core::ErrorKind::kUnauthorized); }

core::Error malformed() { return refused("签名格式不对"); }

// A header's first value when it holds only visible ASCII and tabs (empty
// too); any other value counts as absent.
std::optional<std::string_view> readable(const net::Headers& headers, std::string_view name) {
  const auto value = headers.get(name);
  if (!value) return std::nullopt;
  const bool visible =
      std::all_of(value->begin(), value->end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
  return visible ? value : std::nullopt;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool well_formed_nonce(std::string_view nonce) {
  return nonce.size() >= kMinNonceChars && nonce.size() <= kMaxNonceChars &&
         std::all_of(nonce.begin(), nonce.end(), is_hex_digit);
}

// An optional "+" or "-", at least one digit and nothing else, within the
// range of a signed 64-bit number.
std::optional<std::int64_t> parse_time_stamp(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a "-" but no "+".
  const std::string_view number = text.starts_with('+') ? digits : text;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::uint64_t distance(std::int64_t a, std::int64_t b) {
  // Unsigned arithmetic wraps, and the true distance of two 64-bit values
  // always fits in 64 unsigned bits.
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The address the failures are booked on: the stamped peer address (an
// IPv4-mapped one as its IPv4 address), or 0.0.0.0 when the request carries
// none that reads.
std::string guard_address(const net::Headers& headers) {
  std::string address = net::canonical_peer_ip(net::peer_ip_text(headers));
  return address.empty() ? std::string("0.0.0.0") : address;
}

core::Error locked_error(Clock::duration remaining) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
  const auto minutes = std::max<std::int64_t>(1, (seconds + 59) / 60);
  return core::Error(fmt::format("口令错太多次，已锁定，{} 分钟后再试", minutes), core::ErrorKind::kLockedOut);
}

// The signature headers of one request, as received.
struct Signed {
  std::string_view ts;
  std::string_view nonce;
  std::string_view sig;
};

}  // namespace

// One accepted nonce: its acceptance on both clocks (the wall clock's for
// the file that outlives the process).
struct NonceEntry {
  Instant accepted;
  std::int64_t at;
  const std::string* nonce;
};

struct PeerGuard::State {
  // The nonces of accepted requests with their acceptance, and the same in
  // order of acceptance (oldest first), which is the order of sweeping. The
  // nonce file of the data directory holds the same list after each
  // acceptance, so that a restart keeps refusing them.
  std::unordered_map<std::string, Instant> nonces;
  std::deque<NonceEntry> nonce_order;
  std::unordered_map<std::string, PeerFailures> peers;
  // The addresses of `peers` by the start of their counting window, oldest first.
  std::list<std::string> peer_order;

  void sweep_nonces(Instant now) {
    while (!nonce_order.empty() && now - nonce_order.front().accepted >= kNonceMemory) {
      nonces.erase(nonces.find(*nonce_order.front().nonce));
      nonce_order.pop_front();
    }
  }

  void remember_nonce(std::string_view nonce, Instant accepted, std::int64_t at) {
    const auto [it, inserted] = nonces.emplace(std::string(nonce), accepted);
    if (inserted) nonce_order.push_back(NonceEntry{accepted, at, &it->first});
  }

  // The stored nonces still within the nonce memory, each placed back on the
  // monotonic clock as long ago as the wall clock says it was accepted (one
  // accepted "later" than now, after the wall clock went back, counts as
  // accepted now).
  void restore_nonces(std::vector<UsedNonce> stored, Instant now, std::int64_t now_unix) {
    const auto age_of = [now_unix](const UsedNonce& u) {
      return u.at >= now_unix ? std::uint64_t{0} : distance(now_unix, u.at);
    };
    std::erase_if(stored, [&](const UsedNonce& u) {
      return !well_formed_nonce(u.nonce) || age_of(u) >= static_cast<std::uint64_t>(kNonceMemory.count());
    });
    std::stable_sort(stored.begin(), stored.end(),
                     [&](const UsedNonce& a, const UsedNonce& b) { return age_of(a) > age_of(b); });
    for (const UsedNonce& u : stored) {
      remember_nonce(u.nonce, now - std::chrono::seconds(static_cast<std::int64_t>(age_of(u))), u.at);
    }
  }

  std::vector<UsedNonce> used_nonces() const {
    std::vector<UsedNonce> out;
    out.reserve(nonce_order.size());
    for (const NonceEntry& e : nonce_order) out.push_back(UsedNonce{*e.nonce, e.at});
    return out;
  }

  std::optional<Clock::duration> locked_for(const std::string& address, Instant now) const {
    const auto it = peers.find(address);
    if (it == peers.end() || !it->second.locked_until || *it->second.locked_until <= now) return std::nullopt;
    return *it->second.locked_until - now;
  }

  void forget_peer(const std::string& address) {
    const auto it = peers.find(address);
    if (it == peers.end()) return;
    peer_order.erase(it->second.order);
    peers.erase(it);
  }

  void forget_oldest_peer() {
    peers.erase(peer_order.front());
    peer_order.pop_front();
  }

  // Drops the records, oldest window first, that no longer change a
  // decision: a lock-out that has run out, or an unlocked window older than
  // the counting window (the next refusal would start a new one anyway).
  void prune_peers(Instant now) {
    while (!peer_order.empty()) {
      const PeerFailures& oldest = peers.at(peer_order.front());
      const bool stale = oldest.locked_until ? *oldest.locked_until <= now
                                             : now > oldest.window_start && now - oldest.window_start > kFailureWindow;
      if (!stale) return;
      forget_oldest_peer();
    }
  }

  // Counts one failure of `address`; with `may_lock`, reaching
  // kFailuresBeforeLockOut locks it out.
  void book_failure(const std::string& address, Instant now, std::size_t cap, bool may_lock = true) {
    prune_peers(now);
    auto it = peers.find(address);
    if (it == peers.end()) {
      while (!peer_order.empty() && peers.size() >= cap) forget_oldest_peer();
      it = peers.emplace(address, PeerFailures{now, std::nullopt, 0, {}}).first;
      it->second.order = peer_order.insert(peer_order.end(), address);
    }
    PeerFailures& record = it->second;
    const bool window_over = now > record.window_start && now - record.window_start > kFailureWindow;
    if (window_over || record.locked_until) {
      record.window_start = now;
      record.locked_until.reset();
      record.failures = 1;
      peer_order.splice(peer_order.end(), peer_order, record.order);
      return;
    }
    ++record.failures;
    if (may_lock) lock_if_due(address, now);
  }

  // Locks `address` out when the failures of its window, counted without
  // locking so far, have reached kFailuresBeforeLockOut.
  void lock_if_due(const std::string& address, Instant now) {
    const auto it = peers.find(address);
    if (it == peers.end()) return;
    PeerFailures& record = it->second;
    const bool window_over = now > record.window_start && now - record.window_start > kFailureWindow;
    if (window_over || record.locked_until || record.failures < kFailuresBeforeLockOut) return;
    record.locked_until = now + kLockOut;
    core::log::warn(kPushLog, "下发接收：{} 连续 {} 次核验失败，锁定 {} 分钟", address, record.failures,
                    std::chrono::duration_cast<std::chrono::minutes>(kLockOut).count());
  }
};

struct PeerGuard::InFlight {
  std::mutex mutex;
  std::size_t total = 0;                                    // guarded by mutex
  std::unordered_map<std::string, std::size_t> by_address;  // guarded by mutex; no zero counts

  bool take(const std::string& address) {
    const std::scoped_lock lock(mutex);
    const auto it = by_address.find(address);
    if (total >= kUnverifiedBodies || (it != by_address.end() && it->second >= kUnverifiedBodiesPerPeer)) return false;
    ++total;
    ++by_address[address];
    return true;
  }

  void give_back(const std::string& address) {
    const std::scoped_lock lock(mutex);
    const auto it = by_address.find(address);
    assert(it != by_address.end() && total > 0);  // only a place taken is given back
    --total;
    if (--it->second == 0) by_address.erase(it);
  }

  std::size_t count() {
    const std::scoped_lock lock(mutex);
    return total;
  }
};

namespace {

// One place taken in a PeerGuard::InFlight, given back when it goes.
template <typename InFlight>
struct Place {
  Place(std::shared_ptr<InFlight> in, std::string at) : in_flight(std::move(in)), address(std::move(at)) {}
  ~Place() { in_flight->give_back(address); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  const std::shared_ptr<InFlight> in_flight;
  const std::string address;
};

core::Error too_many_bodies() {
  return core::Error(fmt::format("同时在核验的下发请求太多（最多 {} 个，同一地址 {} 个），请稍后再试",
                                 kUnverifiedBodies, kUnverifiedBodiesPerPeer),
                     core::ErrorKind::kLockedOut);
}

}  // namespace

GuardClock GuardClock::system() {
  return GuardClock{
      [] { return Clock::now(); },
      [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      },
  };
}

namespace {

RefusalLog receive_log() {
  return [](const std::filesystem::path& data_dir, std::string_view ip, std::string_view action,
            std::string_view detail) { log_receive_refusal(data_dir, ip, action, detail); };
}

}  // namespace

PeerGuard::PeerGuard(GuardClock clock, std::size_t peer_cap, RefusalLog log)
    : clock_(std::move(clock)),
      peer_cap_(peer_cap),
      log_(log ? std::move(log) : receive_log()),
      in_flight_(std::make_shared<InFlight>()) {}
PeerGuard::~PeerGuard() = default;

namespace {

// The tests of a request that its head decides and that need no memory:
// headers present, nonce and time stamp well formed, the clock within the
// window.
core::Result<void> check_form(const std::optional<Signed>& headers, std::int64_t now_unix) {
  if (!headers) return core::fail(refused("缺少下发签名（要从另一台 VEXA 的「下发到其他机器」发起）"));
  if (!well_formed_nonce(headers->nonce)) return core::fail(malformed());
  const auto ts = parse_time_stamp(headers->ts);
  if (!ts) return core::fail(malformed());
  const std::uint64_t skew = distance(now_unix, *ts);
  if (skew > static_cast<std::uint64_t>(kClockWindow.count())) {
    return core::fail(
        refused(fmt::format("两台机器的时钟差了 {} 秒（超过 {} 秒），请先校准时间", skew, kClockWindow.count())));
  }
  return {};
}

core::Result<void> check_signature(const Signed& headers, std::string_view key, std::string_view target,
                                   std::string_view method, std::string_view body_digest) {
  const std::string expected = sign_request_digest(key, method, target, headers.ts, headers.nonce, body_digest);
  if (!core::constant_time_equal(lower_ascii(headers.sig), expected)) {
    return core::fail(refused("口令不对（或请求被改过）"));
  }
  return {};
}

std::optional<Signed> signature_headers(const net::Headers& headers) {
  const auto ts = readable(headers, kTsHeader);
  const auto nonce = readable(headers, kNonceHeader);
  const auto sig = readable(headers, kSigHeader);
  if (!ts || !nonce || !sig) return std::nullopt;
  return Signed{*ts, *nonce, *sig};
}

}  // namespace

core::Result<void> PeerGuard::verify(const std::filesystem::path& data_dir, const net::Headers& headers,
                                     std::string_view target, std::string_view method, std::string_view body,
                                     std::string_view action) {
  return verify_digest(data_dir, headers, target, method, core::sha256_hex(body), action);
}

core::Result<void> PeerGuard::verify_digest(const std::filesystem::path& data_dir, const net::Headers& headers,
                                            std::string_view target, std::string_view method,
                                            std::string_view body_digest, std::string_view action) {
  const Body body{target, method, body_digest};
  return check(data_dir, headers, &body, action);
}

core::Result<void> PeerGuard::verify_head(const std::filesystem::path& data_dir, const net::Headers& headers,
                                          std::string_view action) {
  return check(data_dir, headers, nullptr, action);
}

core::Result<BodyAdmission> PeerGuard::admit_body(const std::filesystem::path& data_dir, const net::Headers& headers,
                                                  std::string_view action) {
  BodyAdmission admission;
  if (auto passed = check(data_dir, headers, nullptr, action, &admission); !passed) {
    return core::fail(std::move(passed.error()));
  }
  return admission;
}

core::Result<void> PeerGuard::verify_admitted(const std::filesystem::path& data_dir, const net::Headers& headers,
                                              std::string_view target, std::string_view method,
                                              std::string_view body_digest, std::string_view action) {
  const Body body{target, method, body_digest, true};
  return check(data_dir, headers, &body, action);
}

core::Result<void> PeerGuard::check(const std::filesystem::path& data_dir, const net::Headers& headers,
                                    const Body* body, std::string_view action, BodyAdmission* admission) {
  const std::optional<Signed> signed_by = signature_headers(headers);
  const std::string address = guard_address(headers);
  core::Error refusal;
  {
    const std::scoped_lock lock(mutex_);
    const Instant now = clock_.monotonic();
    auto& slot = states_[data_dir];
    if (!slot) {
      slot = std::make_unique<State>();
      slot->restore_nonces(load_used_nonces(data_dir), now, clock_.unix_seconds());
    }
    State& state = *slot;
    if (const auto remaining = state.locked_for(address, now)) {
      refusal = locked_error(*remaining);
    } else {
      const ReceiveSettings settings = load_receive_settings(data_dir);
      if (!settings.enabled || !is_valid_key(settings.key)) {
        return core::fail("这台机器没有打开「接收下发」，请到它本机的设置页打开", core::ErrorKind::kForbidden);
      }
      auto checked = check_form(signed_by, clock_.unix_seconds());
      // Counted already: at its admission, or a refusal for being one too many.
      bool counted = body != nullptr && body->admitted;
      // The head alone passes here: nothing is spent or cleared until the
      // whole request is checked.
      if (checked && body == nullptr) {
        if (admission == nullptr) return {};
        counted = true;
        // The failures of bodies that never came are counted without
        // locking; the next admission locks when they have reached the limit.
        state.lock_if_due(address, now);
        if (const auto remaining = state.locked_for(address, now)) {
          checked = core::fail(locked_error(*remaining));
        } else if (!in_flight_->take(address)) {
          checked = core::fail(too_many_bodies());
        } else {
          state.book_failure(address, now, peer_cap_, false);
          *admission = std::make_shared<const Place<InFlight>>(in_flight_, address);
          return {};
        }
      }
      if (checked) checked = check_signature(*signed_by, settings.key, body->target, body->method, body->digest);
      if (checked) {
        state.sweep_nonces(now);
        if (!state.nonces.contains(std::string(signed_by->nonce))) {
          state.remember_nonce(signed_by->nonce, now, clock_.unix_seconds());
          // A nonce that the file does not hold would be accepted again
          // after a restart: without the save the request is not taken.
          auto saved = save_used_nonces(data_dir, state.used_nonces());
          if (!saved) {
            core::log::warn(kPushLog, "下发接收：记不下已用的请求编号：{}", saved.error().full());
            return core::fail(
                core::Error("记不下这个请求的编号（防重放），已拒绝，请稍后再试", core::ErrorKind::kInternal)
                    .caused_by(saved.error()));
          }
          state.forget_peer(address);
          return {};
        }
        checked = core::fail(refused("这个请求已经用过（重放），拒绝"));
      }
      refusal = std::move(checked.error());
      if (!counted) state.book_failure(address, now, peer_cap_);
      if (body != nullptr && body->admitted) state.lock_if_due(address, now);
    }
  }
  // The receive log takes the push files lock, never while the guard's is held.
  log_(data_dir, net::peer_ip_text(headers), action, refusal.message());
  return core::fail(std::move(refusal));
}

PeerGuard::Sizes PeerGuard::sizes(const std::filesystem::path& data_dir) const {
  const std::scoped_lock lock(mutex_);
  const auto it = states_.find(data_dir);
  if (it == states_.end()) return Sizes{0, 0, in_flight_->count()};
  return Sizes{it->second->nonces.size(), it->second->peers.size(), in_flight_->count()};
}

namespace {

PeerGuard& process_guard() {
  static PeerGuard guard;
  return guard;
}

}  // namespace

core::Result<void> verify_peer_request(const std::filesystem::path& data_dir, const net::Headers& headers,
                                       std::string_view target, std::string_view method, std::string_view body,
                                       std::string_view action) {
  return process_guard().verify(data_dir, headers, target, method, body, action);
}

core::Result<void> verify_peer_request_digest(const std::filesystem::path& data_dir, const net::Headers& headers,
                                              std::string_view target, std::string_view method,
                                              std::string_view body_digest, std::string_view action) {
  return process_guard().verify_digest(data_dir, headers, target, method, body_digest, action);
}

core::Result<void> verify_peer_head(const std::filesystem::path& data_dir, const net::Headers& headers,
                                    std::string_view action) {
  return process_guard().verify_head(data_dir, headers, action);
}

core::Result<BodyAdmission> admit_peer_body(const std::filesystem::path& data_dir, const net::Headers& headers,
                                            std::string_view action) {
  return process_guard().admit_body(data_dir, headers, action);
}

core::Result<void> verify_admitted_request(const std::filesystem::path& data_dir, const net::Headers& headers,
                                           std::string_view target, std::string_view method,
                                           std::string_view body_digest, std::string_view action) {
  return process_guard().verify_admitted(data_dir, headers, target, method, body_digest, action);
}

}  // namespace vexa::server::push
