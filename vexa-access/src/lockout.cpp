#include "vexa-access/src/lockout.hpp"

#include <algorithm>

namespace vexa::access {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::size_t kPruneAbove = 10'000;

std::string name_key(std::string_view name) { return "n:" + std::string(name); }
std::string address_key(std::string_view address) { return "a:" + std::string(address); }

}  // namespace

std::int64_t Lockout::minutes_left(std::int64_t until_ms, std::int64_t now_ms) {
  return std::max<std::int64_t>(1, (until_ms - now_ms + kMinuteMs - 1) / kMinuteMs);
}

std::optional<std::int64_t> Lockout::refused(Entry& e, std::int64_t now_ms, const AccessSettings& limits) const {
  if (e.locked_until_ms > now_ms) return minutes_left(e.locked_until_ms, now_ms);
  if (now_ms - e.window_start_ms >= static_cast<std::int64_t>(limits.lockout_window_minutes) * kMinuteMs) {
    e.window_start_ms = now_ms;
    e.failures = 0;
  }
  // Attempts still being checked count as failures until they end.
  if (e.failures + e.pending >= limits.lockout_failures) {
    return static_cast<std::int64_t>(limits.lockout_minutes);
  }
  return std::nullopt;
}

std::optional<std::int64_t> Lockout::begin(std::string_view name, std::string_view address, std::int64_t now_ms,
                                           const AccessSettings& limits) {
  std::lock_guard lock(mutex_);
  prune(now_ms, limits);
  Entry& by_name = entries_[name_key(name)];
  Entry& by_address = entries_[address_key(address)];
  auto a = refused(by_name, now_ms, limits);
  auto b = refused(by_address, now_ms, limits);
  if (a || b) return std::max(a.value_or(0), b.value_or(0));
  ++by_name.pending;
  ++by_address.pending;
  return std::nullopt;
}

std::optional<std::int64_t> Lockout::fail(Entry& e, std::int64_t now_ms, const AccessSettings& limits) {
  if (e.failures == 0) e.window_start_ms = now_ms;
  ++e.failures;
  if (e.failures < limits.lockout_failures) return std::nullopt;
  const std::uint64_t shift = std::min<std::uint64_t>(e.locks, 20);
  const std::uint64_t minutes = std::min(limits.lockout_minutes << shift, limits.lockout_max_minutes);
  e.locked_until_ms = now_ms + static_cast<std::int64_t>(minutes) * kMinuteMs;
  ++e.locks;
  e.failures = 0;
  return static_cast<std::int64_t>(minutes);
}

std::optional<std::int64_t> Lockout::finish(std::string_view name, std::string_view address, bool succeeded,
                                            std::int64_t now_ms, const AccessSettings& limits) {
  std::lock_guard lock(mutex_);
  Entry& by_name = entries_[name_key(name)];
  Entry& by_address = entries_[address_key(address)];
  by_name.pending -= std::min<std::uint64_t>(by_name.pending, 1);
  by_address.pending -= std::min<std::uint64_t>(by_address.pending, 1);
  if (succeeded) {
    by_name = Entry{};
    by_address = Entry{};
    return std::nullopt;
  }
  auto a = fail(by_name, now_ms, limits);
  auto b = fail(by_address, now_ms, limits);
  if (a || b) return std::max(a.value_or(0), b.value_or(0));
  return std::nullopt;
}

void Lockout::prune(std::int64_t now_ms, const AccessSettings& limits) {
  if (entries_.size() < kPruneAbove) return;
  const std::int64_t window = static_cast<std::int64_t>(limits.lockout_window_minutes) * kMinuteMs;
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& e = item.second;
    return e.pending == 0 && e.locked_until_ms <= now_ms && now_ms - e.window_start_ms >= window;
  });
}

}  // namespace vexa::access
